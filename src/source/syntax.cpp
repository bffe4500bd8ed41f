// One instruction in an assembler's syntax, rewritten from the listing's own
// line for its bytes: the mnemonic and registers in lower case, numbers in
// the dialect's spelling, displacements signed, addresses through names,
// relative jumps from the instruction's own address, and the indexed
// register-copy forms in the order the assemblers take them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "source/forms.h"
#include "zendrik/instruction.h"

namespace zendrik::source {
namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";

// The value of upper-case hexadecimal digits, or -1.
int HexValue(std::string_view digits) {
  int value = 0;
  for (const char c : digits) {
    int digit = -1;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return digits.empty() ? -1 : value;
}

bool IsHex(std::string_view digits) {
  return HexValue(digits) >= 0;
}

void AppendLower(std::string& out, std::string_view text) {
  for (const char c : text) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// An address operand: its name, or a number.
void AppendAddress(std::string& out, Dialect dialect, const Namer& name, std::uint16_t address) {
  if (!name(address, out)) AppendHex(out, dialect, address, 4);
}

// The undocumented shift that sets bit 0, as each assembler spells it.
std::string_view ShiftOneName(Dialect dialect) {
  return dialect == Dialect::kPasmo ? "sll" : "sli";
}

}  // namespace

void AppendDecimal(std::string& out, int value) {
  if (value < 0) {
    out += '-';
    value = -value;
  }
  std::array<char, 12> digits{};
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n != 0) out += digits[--n];
}

void AppendHex(std::string& out, Dialect dialect, unsigned value, int digits) {
  // GNU as: 0x12; z80asm and pasmo: 012h (a leading digit keeps it a number).
  if (dialect == Dialect::kGas)
    out += "0x";
  else
    out += '0';
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out += kHexDigits[(value >> shift) & 0xF];
  if (dialect != Dialect::kGas) out += 'h';
}

FormKey KeyOf(std::span<const std::uint8_t> bytes) {
  auto at = [&bytes](std::size_t i) -> std::uint8_t { return i < bytes.size() ? bytes[i] : 0; };
  switch (at(0)) {
    case 0xCB:
      return {FormGroup::kCb, at(1)};
    case 0xED:
      return {FormGroup::kEd, at(1)};
    case 0xDD:
      return at(1) == 0xCB ? FormKey{FormGroup::kIxBits, at(3)} : FormKey{FormGroup::kIx, at(1)};
    case 0xFD:
      return at(1) == 0xCB ? FormKey{FormGroup::kIyBits, at(3)} : FormKey{FormGroup::kIy, at(1)};
    default:
      return {FormGroup::kMain, at(0)};
  }
}

std::string_view GroupName(FormGroup group) {
  constexpr std::array<std::string_view, kGroupCount> kNames{"",   "CB",      "ED",     "DD",
                                                             "FD", "DD CB d", "FD CB d"};
  return kNames[static_cast<std::size_t>(group)];
}

bool AppendInstruction(std::string& out, std::span<const std::uint8_t> bytes, std::uint16_t address,
                       Dialect dialect, const Namer& name, bool immediateIsAddress) {
  return AppendInstruction(out, bytes, Decode(bytes, address), address, dialect, name,
                           immediateIsAddress);
}

bool AppendInstruction(std::string& out, std::span<const std::uint8_t> bytes,
                       const Instruction& facts, std::uint16_t address, Dialect dialect,
                       const Namer& name, bool immediateIsAddress) {
  if (facts.status != Status::kInstruction) return false;
  const LineText line = TextOf(bytes, false);
  std::string_view text = line.view();
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);

  // The mnemonic, then up to three operands separated by commas.
  std::size_t gap = 0;
  while (gap < text.size() && text[gap] != ' ' && text[gap] != '\t') ++gap;
  if (gap == text.size()) gap = std::string_view::npos;
  const std::string_view mnemonic = text.substr(0, gap);
  std::array<std::string_view, 3> operands{};
  std::size_t count = 0;
  if (gap != std::string_view::npos) {
    std::string_view rest = text.substr(gap + 1);
    while (count < operands.size()) {
      std::size_t comma = 0;
      while (comma < rest.size() && rest[comma] != ',') ++comma;
      if (comma == rest.size()) comma = std::string_view::npos;
      operands[count++] = rest.substr(0, comma);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }

  const bool relative = mnemonic == "JR" || mnemonic == "DJNZ";
  const bool absolute = mnemonic == "JP" || mnemonic == "CALL";
  const bool bitOperation = mnemonic == "BIT" || mnemonic == "RES" || mnemonic == "SET";

  // The indexed register-copy forms: the listing names the register first,
  // the assemblers last (`rlc (ix+5),b`, `res 2,(iy-44),h`).
  const FormKey key = KeyOf(bytes);
  if (key.group == FormGroup::kIxBits || key.group == FormGroup::kIyBits) {
    const bool copies = count == 3 || (count == 2 && !bitOperation);
    if (copies && (key.opcode & 7) != 6) {
      const std::string_view reg = operands[0];
      for (std::size_t i = 1; i < count; ++i) operands[i - 1] = operands[i];
      operands[count - 1] = reg;
    }
  }

  const std::size_t start = out.size();
  if (mnemonic == "SL1")
    out += ShiftOneName(dialect);
  else
    AppendLower(out, mnemonic);

  for (std::size_t i = 0; i < count; ++i) {
    out += i == 0 ? ' ' : ',';
    const std::string_view op = operands[i];
    if ((op.starts_with("(IX+$") || op.starts_with("(IY+$")) && op.size() == 8) {
      // (IX+d): d signed, in decimal.
      const int d = HexValue(op.substr(5, 2));
      if (d < 0) {
        out.resize(start);
        return false;
      }
      AppendLower(out, op.substr(0, 3));
      const int value = d < 0x80 ? d : d - 0x100;
      if (value >= 0) out += '+';
      AppendDecimal(out, value);
      out += ')';
    } else if (op.starts_with("($") && op.ends_with(")") && IsHex(op.substr(2, op.size() - 3))) {
      const std::string_view digits = op.substr(2, op.size() - 3);
      out += '(';
      if (digits.size() == 4)
        AppendAddress(out, dialect, name, static_cast<std::uint16_t>(HexValue(digits)));
      else
        AppendHex(out, dialect, static_cast<unsigned>(HexValue(digits)), 2);  // a port
      out += ')';
    } else if (op.starts_with("$") && IsHex(op.substr(1))) {
      const int value = HexValue(op.substr(1));
      if (relative) {
        // The displacement counts from the next instruction; the source
        // counts from this one.
        const int distance = facts.length + (value < 0x80 ? value : value - 0x100);
        const int target = address + distance;
        if (!name(facts.target, out)) {
          // pasmo counts `$-n` below 0000h (or `$+n` past FFFFh) as out of range.
          if (dialect == Dialect::kPasmo && (target < 0 || target > 0xFFFF)) {
            out.resize(start);
            return false;
          }
          out += '$';
          if (distance > 0) out += '+';
          if (distance != 0) AppendDecimal(out, distance);
        }
      } else if (bitOperation) {
        AppendDecimal(out, value);
      } else if (op.size() == 5 && (absolute || immediateIsAddress)) {
        AppendAddress(out, dialect, name, static_cast<std::uint16_t>(value));
      } else {
        AppendHex(out, dialect, static_cast<unsigned>(value), static_cast<int>(op.size() - 1));
      }
    } else if (bitOperation && op.size() == 2 && IsHex(op)) {
      AppendDecimal(out, HexValue(op));  // the indexed forms' bit number
    } else if (mnemonic == "RST" && op.size() == 3 && op.back() == 'H') {
      AppendHex(out, dialect, static_cast<unsigned>(HexValue(op.substr(0, 2))), 2);
    } else {
      AppendLower(out, op);  // registers, conditions, IM's mode, OUT (C),0
    }
  }
  return true;
}

}  // namespace zendrik::source
