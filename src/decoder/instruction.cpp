// The decoder's public answer: an instruction's facts and its listing line,
// from bytes or from hex text, through the same tables as the listing.
#include "zendrik/instruction.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "bit_field.h"
#include "decode_step.h"
#include "tables.h"

namespace zendrik {
namespace {

// The facts of `form`, a Form or a ByteFacts of a group's table (an unknown
// opcode's included), when `available` bytes were given. `byteAt(n)` gives the value
// of byte n (1-based) or -1 where it is missing or not a byte.
template <typename Entry, typename ByteAt>
inline Instruction FactsOf(const Entry& form, std::size_t available, std::uint16_t address,
                           ByteAt byteAt) {
  Instruction i = form.facts;
  if (i.length > available) i.status = Status::kCutShort;
  if (form.target == Target::kNone || form.target == Target::kImmediate) return i;
  const int low = byteAt(form.address);
  const int high = byteAt(form.address + 1);
  switch (form.target) {
    case Target::kNone:
    case Target::kImmediate:
      break;
    case Target::kRelative:
      i.has_target = low >= 0;
      if (low >= 0) {
        const int displacement = low < 0x80 ? low : low - 0x100;
        i.target = static_cast<std::uint16_t>(address + i.length + displacement);
      }
      break;
    case Target::kAbsolute:
      i.has_target = low >= 0 && high >= 0;
      if (i.has_target) {
        i.target = static_cast<std::uint16_t>(low | high << 8);
      }
      break;
    case Target::kAddress:
      if (low >= 0 && high >= 0) {
        i.memory_address = static_cast<std::uint16_t>(low | high << 8);
      } else {
        i.memory_access = Access::kNone;
        i.memory_width = 0;
      }
      break;
  }
  return i;
}

const Form kUnknown = UnknownForm();

// Where the operand's facts lie in an Instruction read as a 64-bit word and a
// 32-bit word (little-endian).
static_assert(std::endian::native == std::endian::little && sizeof(Instruction) == 12);
static_assert(offsetof(Instruction, target) == 6 && offsetof(Instruction, memory_address) == 10);
constexpr int kTargetBit = 48;
constexpr int kMemoryAddressBit = 16;

// Each group's facts by byte value, in the order of Group.
constexpr std::array<const FactsTable*, 7> kFactsByGroup{
    &kUnprefixedFacts, &kCbFacts, &kEdFacts, &kIxFacts, &kIyFacts, &kIxBitFacts, &kIyBitFacts};

// The facts of the instruction at `b`, with a whole window (four bytes)
// there: every byte is its own exact key, as its upper-case hex text would
// be, and the operand bytes complete the facts without a branch on the form.
inline Instruction DecodeWindow(const std::uint8_t* b, std::uint16_t address) {
  const ByteFacts* e = &kUnprefixedFacts[b[0]];
  while (e->redirect != 0)
    [[unlikely]] e = &(*kFactsByGroup[static_cast<std::size_t>(e->next)])[b[e->redirect - 1]];
  const Instruction& f = e->facts;
  // Most instructions name no address: their facts are the entry's own.
  if (e->target == Target::kNone || e->target == Target::kImmediate) return f;
  const unsigned at = e->address - 1u;  // at most 2: the operand lies within the window
  const unsigned low = b[at];
  const unsigned word = low | unsigned{b[at + 1]} << 8;
  const unsigned relative = address + f.length + low - (low & 0x80u) * 2;
  // All ones where the operand is of that kind, else nothing.
  const unsigned isRelative = 0u - unsigned{e->target == Target::kRelative};
  const unsigned isAbsolute = 0u - unsigned{e->target == Target::kAbsolute};
  const unsigned isAddress = 0u - unsigned{e->target == Target::kAddress};
  // The operand's part goes into the entry's facts as two machine words:
  // patched field by field, the facts would be written to memory in pieces
  // and read back whole, which stalls every step on the one before.
  std::uint64_t head;
  std::uint32_t tail;
  std::memcpy(&head, &f, sizeof head);
  std::memcpy(&tail, reinterpret_cast<const char*>(&f) + sizeof head, sizeof tail);
  const std::uint64_t target = ((relative & isRelative) | (word & isAbsolute)) & 0xFFFF;
  head |= target << kTargetBit;
  tail |= (word & isAddress) << kMemoryAddressBit;
  Instruction i;
  std::memcpy(static_cast<void*>(&i), &head, sizeof head);
  std::memcpy(reinterpret_cast<char*>(&i) + sizeof head, &tail, sizeof tail);
  return i;
}

Instruction DecodeEnd(std::span<const std::uint8_t> bytes, std::uint16_t address);

}  // namespace

Instruction Decode(std::span<const std::uint8_t> bytes, std::uint16_t address) {
  if (bytes.size() >= kMaxLength) [[likely]]
    return DecodeWindow(bytes.data(), address);
  return DecodeEnd(bytes, address);
}

std::size_t DecodeSequence(std::span<const std::uint8_t> bytes, std::uint16_t address,
                           std::span<Instruction> out) {
  const std::uint8_t* at = bytes.data();
  const std::uint8_t* const end = at + bytes.size();
  Instruction* to = out.data();
  Instruction* const toEnd = to + out.size();
  // Runs of steps that surely have a whole window each, as the listing's
  // loop runs them: a step takes at most kMaxLength bytes.
  for (;;) {
    const auto left = static_cast<std::size_t>(end - at);
    const auto room = static_cast<std::size_t>(toEnd - to);
    if (left < kMaxLength || room == 0) break;
    for (std::size_t steps = std::min((left - kMaxLength) / kMaxLength + 1, room); steps != 0;
         --steps) {
      const Instruction i = DecodeWindow(at, address);
      *to++ = i;  // stored, not read back: the next step needs only the length
      at += i.length;
      address = static_cast<std::uint16_t>(address + i.length);
    }
  }
  for (; to != toEnd && at < end; ++to) {
    const Instruction i = DecodeEnd({at, end}, address);
    *to = i;
    at += std::min<std::size_t>(i.length, static_cast<std::size_t>(end - at));
    address = static_cast<std::uint16_t>(address + i.length);
  }
  return static_cast<std::size_t>(to - out.data());
}

namespace {

// The last bytes, fewer than a window.
Instruction DecodeEnd(std::span<const std::uint8_t> bytes, std::uint16_t address) {
  const std::uint8_t* const b = bytes.data();
  if (bytes.empty()) return Instruction{.length = 0};
  // The end of the bytes: a prefix whose selecting byte is missing selects
  // nothing, so its first byte is an unknown opcode.
  auto byteAt = [&bytes](int n) {
    const auto at = static_cast<std::size_t>(n - 1);
    return at < bytes.size() ? int{bytes[at]} : -1;
  };
  const ByteFacts* e = &kUnprefixedFacts[b[0]];
  while (e->redirect != 0) {
    const int key = byteAt(e->redirect);
    if (key < 0) return Instruction{};
    e = &(*kFactsByGroup[static_cast<std::size_t>(e->next)])[static_cast<std::size_t>(key)];
  }
  return FactsOf(*e, bytes.size(), address, byteAt);
}

}  // namespace

std::optional<std::uint16_t> ImmediateWord(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  const ByteFacts* e = &kUnprefixedFacts[bytes[0]];
  while (e->redirect != 0) {
    if (e->redirect > bytes.size()) return std::nullopt;
    e = &(*kFactsByGroup[static_cast<std::size_t>(e->next)])[bytes[e->redirect - 1u]];
  }
  if (e->target != Target::kImmediate || e->address + 1u > bytes.size()) return std::nullopt;
  return static_cast<std::uint16_t>(bytes[e->address - 1u] | bytes[e->address] << 8);
}

Instruction DecodeText(std::string_view text, std::uint16_t address) {
  if (text.empty()) return Instruction{.length = 0};
  const ByteWindow window = FillWindow(text);
  const std::string_view texts[] = {window.B1, window.B2, window.B3, window.B4};
  const Form* f = Lookup(window);
  return FactsOf(f != nullptr ? *f : kUnknown, text.size() / 2, address, [&texts](int n) {
    const std::string_view t = n >= 1 && n <= 4 ? texts[n - 1] : std::string_view{};
    if (t.size() != 2) return -1;
    const int high = DigitValue(t[0]), low = DigitValue(t[1]);
    return high == kNotDigit || low == kNotDigit ? -1 : high * 16 + low;
  });
}
LineText TextOfText(std::string_view text, bool withHex) {
  LineText line;
  if (text.empty()) return line;
  static_assert(kMaxLineSize <= std::tuple_size_v<decltype(line.chars)>);
  const StepResult step = DecodeStep(text.substr(0, kWindowSize), withHex, line.chars.data());
  line.size = static_cast<std::uint8_t>(step.out - line.chars.data() - kLineEnd.size());
  return line;
}

LineText TextOf(std::span<const std::uint8_t> bytes, bool withHex) {
  std::array<char, kWindowSize> hex{};
  const std::size_t count = std::min(bytes.size(), kMaxLength);
  for (std::size_t i = 0; i < count; ++i) std::memcpy(&hex[2 * i], kHexByte[bytes[i]].data(), 2);
  return TextOfText({hex.data(), 2 * count}, withHex);
}

}  // namespace zendrik
