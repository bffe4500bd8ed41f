// The shape of one recognised instruction form, and the compile-time builder
// that the group tables use to write their lines close to the opcode map.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zendrik/instruction.h"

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

// The facts a group states beside a line's text, as further pieces of Line:
// where control goes (a Flow), that a block instruction repeats, the (nn)
// operand's use of memory, and a restart's fixed address.
struct Repeats {};
inline constexpr Repeats kRepeats{};
struct Memory {
  Access access;
  std::uint8_t width;
};
inline constexpr Memory kReadByte{Access::kRead, 1};
inline constexpr Memory kWriteByte{Access::kWrite, 1};
inline constexpr Memory kReadWord{Access::kRead, 2};
inline constexpr Memory kWriteWord{Access::kWrite, 2};
struct Restart {
  std::uint8_t target;
};

// A line text with up to two operand slots, as the group builders write it.
// Slots hold roles; a word takes both slots (high half, then low half).
struct Template {
  enum class Slot : std::uint8_t { kByte, kWordHigh, kWordLow, kDisplacement };

  std::array<char, kTextCapacity> text{};
  std::uint8_t size = 0;
  std::uint8_t slots = 0;
  std::array<std::uint8_t, 2> at{};  // where each slot's byte text is inserted
  std::array<Slot, 2> slot{};
  Flow flow = Flow::kContinues;
  bool repeats = false;
  Memory memory{Access::kNone, 0};
  std::uint8_t restart = 0;  // RST's address

  constexpr void Append(Flow f) { flow = f; }
  constexpr void Append(Repeats) { repeats = true; }
  constexpr void Append(Memory m) { memory = m; }
  constexpr void Append(Restart r) {
    flow = Flow::kRestart;
    restart = r.target;
  }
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
    if (part.flow != Flow::kContinues || part.repeats || part.memory.access != Access::kNone)
      throw "facts belong to the whole line";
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

// Joins literal pieces, operand roles, register names and facts into one
// template.
template <typename... Piece>
constexpr Template Line(const Piece&... pieces) {
  Template t;
  (t.Append(pieces), ...);
  return t;
}

// A recognised form as the decoding step uses it: the line's image, its
// length in bytes, where its operand byte texts go and which byte texts
// (2 to 4) they are.
//
// The image is the whole line up to its hex comment, with a placeholder in
// each operand slot, followed by the comment's start (TAB TAB ";"). A line is
// written by copying the image in one fixed-size move, then moving each
// operand's two characters into its slot, then (with the comment) the eight
// characters of the window after the comment's start, and CR LF at the line's
// end: the same moves for every form, so the loop has no branch per form.
// Moves past the line's end are harmless, because the output keeps spare room
// and the next line is written over them.
inline constexpr std::size_t kImageCapacity = 32;
inline constexpr std::string_view kCommentMark = "\t\t;";

// What a table entry stands for.
enum class Kind : std::uint8_t {
  kForm,      // a recognised form
  kUnknown,   // no form: the first byte text is an unknown opcode
  kRedirect,  // a prefix: the entry is selected in another group's table
};

// The groups' tables, for the prefixes' redirects.
enum class Group : std::uint8_t { kUnprefixed, kCb, kEd, kIx, kIy, kIxBits, kIyBits };

// What a form's operand bytes say: where control goes, as a displacement from
// the next instruction (JR, DJNZ) or as a word (JP, CALL), or which memory an
// (nn) operand names. A restart's fixed address needs no operand.
// A word that is none of these is an immediate value (LD HL,nn), which only
// the user can say is an address.
enum class Target : std::uint8_t { kNone, kRelative, kAbsolute, kAddress, kImmediate };

struct alignas(64) Form {
  std::array<char, kImageCapacity> image{};
  std::uint8_t size = 0;    // characters of the line before its comment
  std::uint8_t length = 0;  // bytes; 0 marks "no entry" while a group is built
  std::uint8_t operands = 0;
  std::array<std::uint8_t, 2> at{};    // where each operand slot begins in the image
  std::array<std::uint8_t, 2> from{};  // byte text number: 2 = B2, 3 = B3, 4 = B4
  // Keyed by the number its selecting byte text stands for (the bit columns),
  // so either case matches; every other entry is keyed by exact upper-case text.
  bool numeric = false;

  // Filled in by Finish for the whole-window loop.
  Kind kind = Kind::kUnknown;
  std::uint8_t end = 0;                // where CR LF goes in a line with the comment
  std::uint8_t advance = 0;            // characters consumed: two per byte
  std::array<std::uint8_t, 2> put{};   // each operand move's place in the line
  std::array<std::uint8_t, 2> take{};  // each operand move's first character in the window
  Group next{};                        // for a redirect: the group that selects the entry
  std::uint8_t keyAt = 0;              // and the first character of its key in the window

  // The instruction's facts, from its template: all but those its operand
  // bytes give, which `target` and `address` say how to find. An unknown
  // opcode's are those of Instruction{}.
  Instruction facts{};
  Target target = Target::kNone;
  std::uint8_t address = 0;  // byte number of the target's or (nn)'s first operand byte

  constexpr bool Present() const { return length != 0; }
  constexpr std::string_view Text() const { return {image.data(), size}; }
};

using FormTable = std::array<Form, 256>;

// A group's entry for a byte value, as the byte decoder needs it: the form's
// facts and how its operand bytes complete them, or where a prefix leads.
// A quarter of a Form, so the hot group's entries share few cache lines.
struct ByteFacts {
  Instruction facts{};
  Target target = Target::kNone;
  std::uint8_t address = 1;   // as Form::address, 1 where the form has no operand
  Group next{};               // a prefix's group,
  std::uint8_t redirect = 0;  // and the byte (1-based) that selects its entry; 0 for none
};
using FactsTable = std::array<ByteFacts, 256>;

// Gives a template's slots their byte texts. Operands follow the opcode bytes
// in encoding order: the displacement first, then an immediate byte or the
// low and high bytes of a word. `first` is the byte number (1-based) of the
// first operand byte; the length covers the opcode and operand bytes unless a
// group fixes it (the indexed bit forms put their opcode after the operand).
constexpr Form Place(const Template& t, int first, int fixedLength = 0) {
  Form f;
  f.operands = t.slots;
  // The image: the text with two placeholder characters in each slot.
  std::size_t size = 0;
  std::size_t from = 0;
  auto copy = [&](std::size_t to) {
    for (; from < to; ++from) f.image[size++] = t.text[from];
  };
  for (std::uint8_t i = 0; i < t.slots; ++i) {
    copy(t.at[i]);
    f.at[i] = static_cast<std::uint8_t>(size);
    f.image[size++] = '?';
    f.image[size++] = '?';
  }
  copy(t.size);
  if (size + kCommentMark.size() > kImageCapacity) throw "line too long for its image";
  f.size = static_cast<std::uint8_t>(size);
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

  // The facts. A jump or call names its target by its one operand: a word,
  // or a byte counted from the next instruction; (nn) is the word.
  f.facts.length = f.length;
  f.facts.status = Status::kInstruction;
  f.facts.flow = t.flow;
  f.facts.repeats = t.repeats;
  f.facts.memory_access = t.memory.access;
  f.facts.memory_width = t.memory.width;
  const bool word = t.Uses(Template::Slot::kWordLow);
  std::uint8_t operand = t.slots != 0 ? f.from[0] : 0;  // the word's low byte, or the byte
  for (std::uint8_t i = 0; i < t.slots; ++i)
    if (t.slot[i] == Template::Slot::kWordLow) operand = f.from[i];
  switch (t.flow) {
    case Flow::kJump:
    case Flow::kConditionalJump:
    case Flow::kCall:
    case Flow::kConditionalCall:
      if (t.slots == 0 || (!word && t.slot[0] != Template::Slot::kByte))
        throw "a jump or call without its target";
      f.target = word ? Target::kAbsolute : Target::kRelative;
      f.address = operand;
      break;
    case Flow::kRestart:
      f.facts.has_target = true;
      f.facts.target = t.restart;
      break;
    default:
      break;
  }
  if (t.memory.access != Access::kNone) {
    if (!word || f.target != Target::kNone) throw "a memory operand that is not (nn)";
    f.target = Target::kAddress;
    f.address = operand;
  } else if (word && f.target == Target::kNone) {
    f.target = Target::kImmediate;
    f.address = operand;
  }
  return f;
}

// Fills in the moves of a placed form (after any change to its image), and
// the comment's start after its text.
constexpr Form Finish(Form f) {
  for (std::size_t i = 0; i < kCommentMark.size(); ++i) f.image[f.size + i] = kCommentMark[i];
  f.kind = Kind::kForm;
  f.end = static_cast<std::uint8_t>(f.size + kCommentMark.size() + 2 * f.length);
  f.advance = static_cast<std::uint8_t>(2 * f.length);
  for (std::uint8_t i = 0; i < 2; ++i) {
    // A move that the form does not use lands where the window's characters
    // go next, or past the line's end without the comment.
    const bool used = i < f.operands;
    f.put[i] = static_cast<std::uint8_t>(used ? f.at[i] : f.size + kCommentMark.size());
    f.take[i] = static_cast<std::uint8_t>(used ? 2 * (f.from[i] - 1) : 0);
  }
  return f;
}

// The unknown-opcode line: the first byte text in both places, no comment.
inline constexpr std::string_view kUnknownStart = " .db $";
inline constexpr std::string_view kUnknownMiddle = "   ;Unknown opcode: ";

constexpr Form UnknownForm() {
  Form f;
  std::size_t size = 0;
  auto put = [&](std::string_view piece) {
    for (char c : piece) f.image[size++] = c;
  };
  put(kUnknownStart);
  f.at[0] = static_cast<std::uint8_t>(size);
  put("??");
  put(kUnknownMiddle);
  f.at[1] = static_cast<std::uint8_t>(size);
  put("??");
  f.size = static_cast<std::uint8_t>(size);
  f.length = 1;
  f.operands = 2;
  f.from = {1, 1};
  f.kind = Kind::kUnknown;
  f.end = f.size;
  f.advance = 2;
  f.put = f.at;
  f.take = {0, 0};
  return f;
}

// A prefix's entry: the form is selected in `group` by the byte text whose
// number (1-based) is `byte`.
constexpr Form Redirect(Group group, int byte) {
  Form f = UnknownForm();
  f.kind = Kind::kRedirect;
  f.next = group;
  f.keyAt = static_cast<std::uint8_t>(2 * (byte - 1));
  return f;
}

// A group's facts by byte value, from its forms by byte value.
constexpr FactsTable FactsByByte(const FormTable& forms) {
  FactsTable table;
  for (std::size_t v = 0; v < 256; ++v) {
    const Form& f = forms[v];
    // Every field set here: GCC 12 has been seen to leave the default member
    // initializers out of the second such table built in one file.
    table[v].facts = Instruction{.length = 1, .status = Status::kUnknown};
    table[v].target = Target::kNone;
    table[v].address = 1;
    table[v].next = Group::kUnprefixed;
    table[v].redirect = 0;
    if (f.kind == Kind::kRedirect) {
      table[v].next = f.next;
      table[v].redirect = static_cast<std::uint8_t>(f.keyAt / 2 + 1);
    } else if (f.Present()) {
      table[v].facts = f.facts;
      table[v].target = f.target;
      // In a whole window the operand is there: a jump or call has its target.
      table[v].facts.has_target =
          f.facts.has_target || f.target == Target::kRelative || f.target == Target::kAbsolute;
      // Without an operand the first two bytes are read and masked off.
      table[v].address = f.address != 0 ? f.address : 1;
    }
  }
  return table;
}

// A table keyed by what a two-character byte text stands for: 0-255 for two
// upper-case hexadecimal digits (the exact keys), 256 + the value for two
// digits with a lower-case one among them (the bit columns' numbers), and
// kNotByte for any other text.
inline constexpr std::size_t kNotByte = 512;
inline constexpr std::size_t kKeyCount = kNotByte + 1;
using KeyTable = std::array<Form, kKeyCount>;

// What a character stands for in a byte text: an upper-case hexadecimal
// digit, a lower-case one (a-f), or neither.
inline constexpr int kNotDigit = -1;
constexpr int DigitValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return kNotDigit;
}

// The key of the byte text made of the characters `first` and `second`.
constexpr std::size_t ByteTextKey(int first, int second) {
  const int high = DigitValue(first);
  const int low = DigitValue(second);
  if (high == kNotDigit || low == kNotDigit) return kNotByte;
  const bool upper = first < 'a' && second < 'a';
  return static_cast<std::size_t>(high * 16 + low) + (upper ? 0 : 256);
}

// A group's table by key, from its forms by byte value. Every key without a
// form selects the unknown-opcode line.
constexpr KeyTable Keyed(const FormTable& forms) {
  KeyTable table{};
  const Form unknown = UnknownForm();
  for (auto& entry : table) entry = unknown;
  for (std::size_t v = 0; v < 256; ++v) {
    const Form& f = forms[v];
    if (f.kind == Kind::kRedirect) {
      table[v] = f;
    } else if (f.Present()) {
      table[v] = Finish(f);
      if (f.numeric) table[256 + v] = table[v];
    }
  }
  return table;
}

}  // namespace zendrik
