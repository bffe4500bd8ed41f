// The CB group: rotates and shifts (second byte 00-3F) and the bit test,
// reset and set instructions (40-FF) on the eight register operands.
#include "bit_field.h"
#include "naming.h"
#include "tables.h"

namespace zendrik {
namespace {

constexpr FormTable Build() {
  FormTable forms{};
  // Rotates and shifts: operation in bits 5-3, register in bits 2-0.
  for (int op = 0; op < 8; ++op)
    for (int r = 0; r < 8; ++r)
      forms[8 * op + r] = Place(Line(" ", kRotate[op], " ", kRegister[r]), 3);

  // Bit instructions: one column per operation and register, starting at its
  // bit-0 opcode; a second byte belongs to the column it lies in, and its
  // distance from the column's start gives the bit number.
  for (int value = 0x40; value < 0x100; ++value) {
    const std::string_view text = HexByteText(static_cast<std::uint8_t>(value));
    for (int operation = 1; operation < 4; ++operation) {
      for (int r = 0; r < 8; ++r) {
        const std::string_view base = HexByteText(static_cast<std::uint8_t>(0x40 * operation + r));
        if (!BitFieldMatch(text, base)) continue;
        forms[value] = Place(
            Line(" ", kBitOperation[operation], " $", BitNumberText(text, base), ",", kRegister[r]),
            3);
        forms[value].numeric = true;
      }
    }
  }
  return forms;
}

constexpr FormTable kForms = Build();

}  // namespace

constinit const KeyTable kCbForms = Keyed(kForms);
constinit const FactsTable kCbFacts = FactsByByte(kForms);

}  // namespace zendrik
