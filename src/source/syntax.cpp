// One instruction in an assembler's syntax, rewritten from the listing's own
// line for its bytes: the mnemonic and registers in lower case, numbers in
// the dialect's spelling, displacements signed, addresses through names,
// relative jumps from the instruction's own address, and the indexed
// register-copy forms in the order the assemblers take them.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "decoder/form.h"
#include "decoder/tables.h"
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
  // Spelled in a small buffer and appended at once: data lines call this for
  // every byte.
  char text[8];
  std::size_t n = 0;
  text[n++] = '0';
  if (dialect == Dialect::kGas) text[n++] = 'x';
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    text[n++] = kHexDigits[(value >> shift) & 0xF];
  if (dialect != Dialect::kGas) text[n++] = 'h';
  out.append(text, n);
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

namespace {

// A form's line, parsed once from the decoder's table entry (its text with
// a placeholder in each operand slot, and the byte each slot shows): the
// mnemonic and the operands, each a fixed text or a slot to fill.
struct Operand {
  enum class Kind : std::uint8_t {
    kText,          // a register, condition, bit number, mode: as written
    kDisplacement,  // (IX+d): `text` holds "(ix" or "(iy"
    kMemory,        // (nn)
    kPort,          // (n)
    kWord,          // nn: a target of JP and CALL (`address`) or an immediate
    kByte,          // n
    kRelative,      // e of JR and DJNZ
    kRestart,       // RST's address, in `value`
  };
  Kind kind = Kind::kText;
  std::uint8_t byte = 0;  // the slot's byte (1-based): the low byte of a word
  bool address = false;   // a word that is always an address (JP, CALL)
  std::uint8_t value = 0;
  std::array<char, 8> text{};
  std::uint8_t size = 0;
  std::string_view Text() const { return {text.data(), size}; }
};

struct Shape {
  bool valid = false;
  bool shiftOne = false;  // SL1, which each assembler spells its own way
  std::array<char, 8> mnemonic{};
  std::uint8_t mnemonicSize = 0;
  std::array<Operand, 3> operands{};
  std::uint8_t count = 0;
};

void SetText(Operand& o, std::string_view text) {
  o.size = static_cast<std::uint8_t>(std::min(text.size(), o.text.size()));
  for (std::size_t i = 0; i < o.size; ++i) {
    const char c = text[i];
    o.text[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
}

// Parses the listing line of a form: `image` with "??" in each slot.
Shape ShapeOf(const Form& form, FormGroup group, std::uint8_t opcode) {
  Shape shape;
  if (form.kind != Kind::kForm) return shape;
  const std::string_view image = form.Text();
  // The byte shown at each position of the image, 0 where no slot is.
  std::array<std::uint8_t, kImageCapacity> byteAt{};
  for (std::uint8_t i = 0; i < form.operands; ++i) {
    byteAt[form.at[i]] = form.from[i];
    byteAt[form.at[i] + 1u] = form.from[i];
  }
  std::size_t at = 0;
  while (at < image.size() && image[at] == ' ') ++at;
  const std::size_t mnemonicStart = at;
  while (at < image.size() && image[at] != ' ' && image[at] != '\t') ++at;
  const std::string_view mnemonic = image.substr(mnemonicStart, at - mnemonicStart);
  if (mnemonic.size() > shape.mnemonic.size()) return shape;
  shape.shiftOne = mnemonic == "SL1";
  for (std::size_t i = 0; i < mnemonic.size(); ++i) {
    const char c = mnemonic[i];
    shape.mnemonic[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  shape.mnemonicSize = static_cast<std::uint8_t>(mnemonic.size());
  const bool relative = mnemonic == "JR" || mnemonic == "DJNZ";
  const bool absolute = mnemonic == "JP" || mnemonic == "CALL";
  const bool bitOperation = mnemonic == "BIT" || mnemonic == "RES" || mnemonic == "SET";

  while (at < image.size() && shape.count < shape.operands.size()) {
    const std::size_t begin = at + 1;  // after the gap or the comma
    std::size_t stop = begin;
    while (stop < image.size() && image[stop] != ',') ++stop;
    const std::string_view op = image.substr(begin, stop - begin);
    Operand& o = shape.operands[shape.count++];
    const std::size_t slot = op.find('?');
    // The low byte of a word is its second slot.
    const std::uint8_t byte =
        slot == std::string_view::npos ? 0 : byteAt[begin + op.find_last_of('?')];
    const bool word = slot != std::string_view::npos && op.find("????") != std::string_view::npos;
    if (slot == std::string_view::npos) {
      if (bitOperation && (op.size() == 2 || (op.size() == 3 && op[0] == '$')) &&
          op.back() >= '0' && op.back() <= '7') {
        SetText(o, op.substr(op.size() - 1));  // a bit number: "$03" or "03"
      } else if (mnemonic == "RST" && op.size() == 3 && op.back() == 'H') {
        o.kind = Operand::Kind::kRestart;
        o.value = static_cast<std::uint8_t>(HexValue(op.substr(0, 2)));
      } else {
        SetText(o, op);
      }
    } else if (op.starts_with("(IX+$") || op.starts_with("(IY+$")) {
      o.kind = Operand::Kind::kDisplacement;
      SetText(o, op.substr(0, 3));
    } else if (op.starts_with("($")) {
      o.kind = word ? Operand::Kind::kMemory : Operand::Kind::kPort;
    } else if (word) {
      o.kind = Operand::Kind::kWord;
      o.address = absolute;
    } else {
      o.kind = relative ? Operand::Kind::kRelative : Operand::Kind::kByte;
    }
    o.byte = byte;
    at = stop;
  }

  // The indexed register-copy forms: the listing names the register first,
  // the assemblers last (`rlc (ix+5),b`, `res 2,(iy-44),h`).
  if ((group == FormGroup::kIxBits || group == FormGroup::kIyBits) && (opcode & 7) != 6 &&
      shape.count >= 2 && (shape.count == 3 || !bitOperation)) {
    const Operand reg = shape.operands[0];
    for (std::size_t i = 1; i < shape.count; ++i) shape.operands[i - 1] = shape.operands[i];
    shape.operands[shape.count - 1u] = reg;
  }
  shape.valid = true;
  return shape;
}

using Shapes = std::array<Shape, std::size_t{kGroupCount} * 256>;

const Shapes& AllShapes() {
  static const Shapes shapes = [] {
    Shapes all{};
    for (int g = 0; g < kGroupCount; ++g) {
      const KeyTable& table = TableOf(static_cast<Group>(g));
      for (std::size_t op = 0; op < 256; ++op) {
        all[static_cast<std::size_t>(g) * 256 + op] =
            ShapeOf(table[op], static_cast<FormGroup>(g), static_cast<std::uint8_t>(op));
      }
    }
    return all;
  }();
  return shapes;
}

}  // namespace

bool AppendInstruction(std::string& out, std::span<const std::uint8_t> bytes,
                       const Instruction& facts, std::uint16_t address, Dialect dialect,
                       const Namer& name, bool immediateIsAddress) {
  if (facts.status != Status::kInstruction || bytes.size() < facts.length) return false;
  const FormKey key = KeyOf(bytes);
  const Shape& shape =
      AllShapes()[static_cast<std::size_t>(key.group) * 256 + std::size_t{key.opcode}];
  if (!shape.valid) return false;
  auto byteAt = [&bytes](std::uint8_t n) -> unsigned {
    return n >= 1 && n <= bytes.size() ? bytes[n - 1u] : 0u;
  };
  auto wordAt = [&](std::uint8_t n) {
    return static_cast<std::uint16_t>(byteAt(n) | byteAt(static_cast<std::uint8_t>(n + 1)) << 8);
  };

  const std::size_t start = out.size();
  if (shape.shiftOne)
    out += ShiftOneName(dialect);
  else
    out.append(shape.mnemonic.data(), shape.mnemonicSize);
  for (std::size_t i = 0; i < shape.count; ++i) {
    out += i == 0 ? ' ' : ',';
    const Operand& o = shape.operands[i];
    switch (o.kind) {
      case Operand::Kind::kText:
        out += o.Text();
        break;
      case Operand::Kind::kDisplacement: {
        // (IX+d): d signed, in decimal.
        const auto d = static_cast<int>(byteAt(o.byte));
        const int value = d < 0x80 ? d : d - 0x100;
        out += o.Text();
        if (value >= 0) out += '+';
        AppendDecimal(out, value);
        out += ')';
        break;
      }
      case Operand::Kind::kMemory:
        out += '(';
        AppendAddress(out, dialect, name, wordAt(o.byte));
        out += ')';
        break;
      case Operand::Kind::kPort:
        out += '(';
        AppendHex(out, dialect, byteAt(o.byte), 2);
        out += ')';
        break;
      case Operand::Kind::kWord:
        if (o.address || immediateIsAddress)
          AppendAddress(out, dialect, name, wordAt(o.byte));
        else
          AppendHex(out, dialect, wordAt(o.byte), 4);
        break;
      case Operand::Kind::kByte:
        AppendHex(out, dialect, byteAt(o.byte), 2);
        break;
      case Operand::Kind::kRestart:
        AppendHex(out, dialect, o.value, 2);
        break;
      case Operand::Kind::kRelative: {
        // The displacement counts from the next instruction; the source
        // counts from this one.
        const auto e = static_cast<int>(byteAt(o.byte));
        const int distance = facts.length + (e < 0x80 ? e : e - 0x100);
        const int target = address + distance;
        if (name(static_cast<std::uint16_t>(target), out)) break;
        // pasmo counts `$-n` below 0000h (or `$+n` past FFFFh) as out of range.
        if (dialect == Dialect::kPasmo && (target < 0 || target > 0xFFFF)) {
          out.resize(start);
          return false;
        }
        out += '$';
        if (distance > 0) out += '+';
        if (distance != 0) AppendDecimal(out, distance);
        break;
      }
    }
  }
  return true;
}

}  // namespace zendrik::source
