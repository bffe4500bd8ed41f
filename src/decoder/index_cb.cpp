// The DD CB d op and FD CB d op forms: rotates and shifts on (IX+d), with the
// register-copy forms that also name a register, and the bit instructions.
// All take four bytes; the opcode comes after the displacement.
#include <string_view>

#include "bit_field.h"
#include "naming.h"
#include "tables.h"

namespace zendrik {
namespace {

constexpr FormTable Build(std::string_view memory) {
  const Template operand = Line(memory, Role::kDisplacement, ")");
  auto place = [](const Template& t) { return Place(t, 3, 4); };
  FormTable forms{};

  // Rotates and shifts, 00-3F: operation in bits 5-3; column 6 is the memory
  // operand alone, every other column also copies the result to a register.
  for (int op = 0; op < 8; ++op) {
    for (int r = 0; r < 8; ++r) {
      forms[8 * op + r] =
          place(r == kMemory ? Line(" ", kRotate[op], " ", operand)
                             : Line(" ", kRotate[op], " ", kRegister[r], ",", operand));
    }
  }

  // Bit instructions, keyed by the number the fourth byte stands for. BIT has
  // only its memory column; RES and SET have every column, the register named
  // first. Bit numbers are written without "$" here.
  for (int value = 0x40; value < 0x100; ++value) {
    const std::string_view text = HexByteText(static_cast<std::uint8_t>(value));
    for (int operation = 1; operation < 4; ++operation) {
      for (int r = 0; r < 8; ++r) {
        if (operation == 1 && r != kMemory) continue;
        const std::string_view base = HexByteText(static_cast<std::uint8_t>(0x40 * operation + r));
        if (!BitFieldMatch(text, base)) continue;
        const std::string_view bit = BitNumberText(text, base);
        const std::string_view name = kBitOperation[operation];
        forms[value] =
            place(r == kMemory ? Line(" ", name, " ", bit, ",", operand)
                               : Line(" ", name, " ", kRegister[r], ",", bit, ",", operand));
        forms[value].numeric = true;
      }
    }
  }
  return forms;
}

constexpr FormTable kIxByByte = Build("(IX+$");
constexpr FormTable kIyByByte = Build("(IY+$");

}  // namespace

constinit const KeyTable kIxBitForms = Keyed(kIxByByte);
constinit const KeyTable kIyBitForms = Keyed(kIyByByte);
constinit const FactsTable kIxBitFacts = FactsByByte(kIxByByte);
constinit const FactsTable kIyBitFacts = FactsByByte(kIyByByte);

}  // namespace zendrik
