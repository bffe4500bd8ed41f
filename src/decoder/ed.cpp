// The ED group: the Z80's sixteen-bit loads through memory, port I/O through
// C, sixteen-bit arithmetic with carry, block instructions and the odd ones,
// with the instructions the Z180 adds in the same group.
#include <array>
#include <optional>
#include <string_view>

#include "naming.h"
#include "tables.h"

namespace zendrik {
namespace {

constexpr FormTable Build() {
  std::array<std::optional<Template>, 256> m{};
  constexpr auto kByte = Role::kByte;
  constexpr auto kWord = Role::kWord;

  // Z180 IN0 r,(n) at 8r and OUT0 (n),r at 8r+1; r = 6 has no form.
  for (int r = 0; r < 8; ++r) {
    if (r == kMemory) continue;
    m[8 * r] = Line(" IN0 ", kRegister[r], ",($", kByte, ")");
    m[8 * r + 1] = Line(" OUT0 ($", kByte, "),", kRegister[r]);
  }
  // Z180 TST r at 8r+4, every register including (HL); TST n and TSTIO n.
  for (int r = 0; r < 8; ++r) m[8 * r + 4] = Line(" TST ", kRegister[r]);
  m[0x64] = Line(" TST $", kByte);
  m[0x74] = Line(" TSTIO $", kByte);

  // IN r,(C) at 40h + 8r and OUT (C),r at 41h + 8r; r = 6 reads only the
  // flags and writes a zero.
  for (int r = 0; r < 8; ++r) {
    m[0x40 + 8 * r] = Line(" IN ", r == kMemory ? "F" : kRegister[r], ",(C)");
    m[0x41 + 8 * r] = Line(" OUT (C),", r == kMemory ? "0" : kRegister[r]);
  }

  // Pair field p at 10h steps.
  for (int p = 0; p < 4; ++p) {
    m[0x42 + 16 * p] = Line(" SBC HL,", kPair[p]);
    m[0x4A + 16 * p] = Line(" ADC HL,", kPair[p]);
    m[0x4C + 16 * p] = Line(" MLT ", kPair[p]);  // Z180; wins over the Z80's second NEG
    // Loads through memory, with a TAB after LD. HL has the shorter
    // unprefixed forms, so 63 and 6B are left unknown.
    if (p == kHlPair) continue;
    m[0x43 + 16 * p] = Line(" LD\t($", kWord, "),", kPair[p], kWriteWord);
    m[0x4B + 16 * p] = Line(" LD\t", kPair[p], ",($", kWord, ")", kReadWord);
  }

  // The single instructions. The Z80's second encodings of NEG, RETN, IM and
  // its no-operations are not listed; where one shares an opcode with a Z180
  // instruction (4C, 5C, 64, 6C, 74, 76, 7C) the Z180 instruction stands.
  m[0x44] = Line(" NEG");
  m[0x45] = Line(" RETN", Flow::kReturn);
  m[0x4D] = Line(" RETI", Flow::kReturn);
  m[0x46] = Line(" IM 0");
  m[0x56] = Line(" IM 1");
  m[0x5E] = Line(" IM 2");
  m[0x47] = Line(" LD I,A");
  m[0x4F] = Line(" LD R,A");
  m[0x57] = Line(" LD A,I");
  m[0x5F] = Line(" LD A,R");
  m[0x67] = Line(" RRD");
  m[0x6F] = Line(" RLD");
  m[0x76] = Line(" SLP");  // Z180

  // Block instructions: A0h + 10h x repeat + 8 x decrement + kind.
  // The repeating outputs are written OTIR and OTDR.
  constexpr std::array<std::string_view, 4> kKind{"LD", "CP", "IN", "OUT"};
  constexpr std::array<std::string_view, 4> kRepeatKind{"LD", "CP", "IN", "OT"};
  for (int repeat = 0; repeat < 2; ++repeat) {
    for (int decrement = 0; decrement < 2; ++decrement) {
      const std::string_view step = decrement ? "D" : "I";
      const std::string_view again = repeat ? "R" : "";
      for (int kind = 0; kind < 4; ++kind) {
        const std::string_view name = (repeat ? kRepeatKind : kKind)[kind];
        m[0xA0 + 16 * repeat + 8 * decrement + kind] =
            repeat ? Line(" ", name, step, again, kRepeats) : Line(" ", name, step, again);
      }
      // Z180 OTIM, OTDM, OTIMR, OTDMR: 83h + 10h x repeat + 8 x decrement.
      m[0x83 + 16 * repeat + 8 * decrement] =
          repeat ? Line(" OT", step, "M", again, kRepeats) : Line(" OT", step, "M", again);
    }
  }

  FormTable forms{};
  for (int op = 0; op < 256; ++op)
    if (m[op]) forms[op] = Place(*m[op], 3);  // operands start after the opcode byte
  return forms;
}

constexpr FormTable kForms = Build();

}  // namespace

constinit const KeyTable kEdForms = Keyed(kForms);
constinit const FactsTable kEdFacts = FactsByByte(kForms);

}  // namespace zendrik
