// The shape of one recognised instruction form, and the compile-time builder
// that the group tables use to write their lines close to the opcode map.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zendrik {

// What an operand slot of a line holds, named by its role in the instruction.
// The role decides which byte text of the window fills the slot once the
// group says where its operands start (see Place below).
enum class Role : std::uint8_t {
  kByte,          // an immediate byte, port number or relative displacement
  kWord,          // a sixteen-bit value, written high byte first
  kDisplacement,  // the d of an indexed operand (IX+d)
};

inline constexpr std::size_t kTextCapacity = 32;

// A line text with up to two operand slots, as the group builders write it.
// Slots hold roles; a word takes both slots (high half, then low half).
struct Template {
  enum class Slot : std::uint8_t { kByte, kWordHigh, kWordLow, kDisplacement };

  std::array<char, kTextCapacity> text{};
  std::uint8_t size = 0;
  std::uint8_t slots = 0;
  std::array<std::uint8_t, 2> at{};  // where each slot's byte text is inserted
  std::array<Slot, 2> slot{};

  constexpr void Append(std::string_view piece) {
    if (size + piece.size() > kTextCapacity) throw "line text too long";
    for (char c : piece) text[size++] = c;
  }
  constexpr void Append(Slot s) {
    if (slots == 2) throw "more than two operand slots";
    at[slots] = size;
    slot[slots++] = s;
  }
  constexpr void Append(Role role) {
    switch (role) {
      case Role::kByte:
        Append(Slot::kByte);
        break;
      case Role::kWord:
        Append(Slot::kWordHigh);
        Append(Slot::kWordLow);
        break;
      case Role::kDisplacement:
        Append(Slot::kDisplacement);
        break;
    }
  }
  constexpr void Append(const Template& part) {
    for (std::uint8_t i = 0; i < part.slots; ++i) {
      if (slots == 2) throw "more than two operand slots";
      at[slots] = static_cast<std::uint8_t>(size + part.at[i]);
      slot[slots++] = part.slot[i];
    }
    Append(std::string_view(part.text.data(), part.size));
  }

  constexpr std::string_view Text() const { return {text.data(), size}; }
  constexpr bool Uses(Slot s) const {
    for (std::uint8_t i = 0; i < slots; ++i)
      if (slot[i] == s) return true;
    return false;
  }

  friend constexpr bool operator==(const Template& a, const Template& b) {
    if (a.Text() != b.Text() || a.slots != b.slots) return false;
    for (std::uint8_t i = 0; i < a.slots; ++i)
      if (a.at[i] != b.at[i] || a.slot[i] != b.slot[i]) return false;
    return true;
  }
};

// Joins literal pieces, operand roles and register names into one template.
template <typename... Piece>
constexpr Template Line(const Piece&... pieces) {
  Template t;
  (t.Append(pieces), ...);
  return t;
}

// A recognised form as the decoding step uses it: the line text without its
// operands, the byte texts (2 to 4) that go into its slots, and its length.
// A length of 0 marks "no entry".
//
// The text sits in a block wider than any line, so the step can copy it in
// fixed-size moves: the piece before the first slot in one move of
// kTextCapacity characters, each later piece in one of kPieceCapacity.
inline constexpr std::size_t kPieceCapacity = 16;

struct Form {
  std::array<char, kTextCapacity + kPieceCapacity> text{};
  std::uint8_t size = 0;
  std::uint8_t length = 0;
  std::uint8_t operands = 0;
  std::array<std::uint8_t, 2> at{};
  std::array<std::uint8_t, 2> from{};  // byte text number: 2 = B2, 3 = B3, 4 = B4
  // Keyed by the number its selecting byte text stands for (the bit columns),
  // so either case matches; every other entry is keyed by exact upper-case text.
  bool numeric = false;

  constexpr bool Present() const { return length != 0; }
  constexpr std::string_view Text() const { return {text.data(), size}; }
};

using FormTable = std::array<Form, 256>;

// Gives a template's slots their byte texts. Operands follow the opcode bytes
// in encoding order: the displacement first, then an immediate byte or the
// low and high bytes of a word. `first` is the byte number (1-based) of the
// first operand byte; the length covers the opcode and operand bytes unless a
// group fixes it (the indexed bit forms put their opcode after the operand).
constexpr Form Place(const Template& t, int first, int fixedLength = 0) {
  Form f;
  for (std::size_t i = 0; i < t.size; ++i) f.text[i] = t.text[i];
  f.size = t.size;
  f.operands = t.slots;
  f.at = t.at;
  int next = first;
  if (t.Uses(Template::Slot::kDisplacement)) ++next;
  const int immediate = next;
  for (std::uint8_t i = 0; i < t.slots; ++i) {
    switch (t.slot[i]) {
      case Template::Slot::kDisplacement:
        f.from[i] = static_cast<std::uint8_t>(first);
        break;
      case Template::Slot::kByte:
      case Template::Slot::kWordLow:
        f.from[i] = static_cast<std::uint8_t>(immediate);
        if (next == immediate) next = immediate + 1;
        break;
      case Template::Slot::kWordHigh:
        f.from[i] = static_cast<std::uint8_t>(immediate + 1);
        next = immediate + 2;
        break;
    }
  }
  f.length = static_cast<std::uint8_t>(fixedLength != 0 ? fixedLength : next - 1);
  if (f.length > 4) throw "form longer than four bytes";
  for (std::uint8_t i = 0; i < t.slots; ++i) {
    const int piece = (i + 1 < t.slots ? t.at[i + 1] : t.size) - t.at[i];
    if (piece > static_cast<int>(kPieceCapacity)) throw "text after an operand too long";
  }
  return f;
}

}  // namespace zendrik
