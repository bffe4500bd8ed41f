// The decoder's public answer: an instruction's facts and its listing line,
// from bytes or from hex text, through the same tables as the listing.
#include "zendrik/instruction.h"

#include <algorithm>
#include <cstring>

#include "bit_field.h"
#include "decode_step.h"
#include "tables.h"

namespace zendrik {
namespace {

// The facts of `form` (nullptr: an unknown opcode). `byteAt(n)` gives the
// value of byte n (1-based) or -1 where it is missing or not a byte.
template <typename ByteAt>
Instruction FactsOf(const Form* form, std::size_t available, std::uint16_t address, ByteAt byteAt) {
  Instruction i;
  if (form == nullptr) return i;
  i.length = form->length;
  i.status = form->length > available ? Status::kCutShort : Status::kInstruction;
  i.flow = form->flow;
  i.repeats = form->repeats;
  const int low = byteAt(form->address);
  const int high = byteAt(form->address + 1);
  const bool word = low >= 0 && high >= 0;
  switch (form->target) {
    case Target::kNone:
      break;
    case Target::kRelative:
      if (low >= 0) {
        i.has_target = true;
        const int displacement = low < 0x80 ? low : low - 0x100;
        i.target = static_cast<std::uint16_t>(address + form->length + displacement);
      }
      break;
    case Target::kAbsolute:
      if (word) {
        i.has_target = true;
        i.target = static_cast<std::uint16_t>(low | high << 8);
      }
      break;
    case Target::kFixed:
      i.has_target = true;
      i.target = form->address;
      break;
  }
  if (form->memory.access != Access::kNone && word) {
    i.memory_access = form->memory.access;
    i.memory_width = form->memory.width;
    i.memory_address = static_cast<std::uint16_t>(low | high << 8);
  }
  return i;
}

// The form that bytes select, as their upper-case hex text would: a byte is
// its own exact key, and a missing byte selects nothing.
const Form* LookupBytes(std::span<const std::uint8_t> bytes) {
  auto key = [&bytes](std::size_t at) -> std::size_t {
    return at < bytes.size() ? bytes[at] : kNotByte;
  };
  const Form* f = &kUnprefixedForms[key(0)];
  while (f->kind == Kind::kRedirect) f = &TableOf(f->next)[key(f->keyAt / 2u)];
  return f->kind == Kind::kForm ? f : nullptr;
}

}  // namespace

Instruction Decode(std::span<const std::uint8_t> bytes, std::uint16_t address) {
  if (bytes.empty()) return Instruction{.length = 0};
  return FactsOf(LookupBytes(bytes), bytes.size(), address, [&bytes](int n) {
    const auto at = static_cast<std::size_t>(n - 1);
    return at < bytes.size() ? int{bytes[at]} : -1;
  });
}

Instruction DecodeText(std::string_view text, std::uint16_t address) {
  if (text.empty()) return Instruction{.length = 0};
  const ByteWindow window = FillWindow(text);
  const std::string_view texts[] = {window.B1, window.B2, window.B3, window.B4};
  return FactsOf(Lookup(window), text.size() / 2, address, [&texts](int n) {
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
