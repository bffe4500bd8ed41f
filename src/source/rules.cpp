// Which forms each dialect writes as bytes. Decided by assembling every form
// of the decoder in each dialect and comparing the bytes (the dialect test in
// tests/dialects/ does it again and prints these rules when they are wrong):
// a form is here when its assembler refuses it or assembles it differently.
#include <array>
#include <cstddef>
#include <span>

#include "source/forms.h"

namespace zendrik::source {
namespace {

using G = FormGroup;

// GNU as (-march=z180+full) takes every form.
constexpr std::array<BytesRule, 0> kGasRules{};

// z80asm 1.8: no Z180 forms (IN0, OUT0, TST, TSTIO, MLT, SLP, OTIM, OTDM,
// OTIMR, OTDMR); INC, DEC, LD A, and arithmetic with an index register's
// half refused (it reads IXH as a symbol); the indexed register-copy forms
// assembled without their register.
constexpr std::array kZ80asmRules{
    BytesRule{G::kEd, 0x00, 0x3F, 0x13},     BytesRule{G::kEd, 0x48, 0x6F, 0x10},
    BytesRule{G::kEd, 0x70, 0x7F, 0x50},     BytesRule{G::kEd, 0x80, 0x9F, 0x08},
    BytesRule{G::kIx, 0x20, 0x2F, 0x30},     BytesRule{G::kIx, 0x78, 0xBF, 0x30},
    BytesRule{G::kIy, 0x20, 0x2F, 0x30},     BytesRule{G::kIy, 0x78, 0xBF, 0x30},
    BytesRule{G::kIxBits, 0x00, 0xFF, 0xBF}, BytesRule{G::kIyBits, 0x00, 0xFF, 0xBF},
};

// pasmo 0.5.3: no Z180 forms (some taken for labels: no bytes at all), no
// IN F,(C) and OUT (C),0, no indexed register-copy forms.
constexpr std::array kPasmoRules{
    BytesRule{G::kEd, 0x00, 0x3F, 0x13},     BytesRule{G::kEd, 0x48, 0x6F, 0x10},
    BytesRule{G::kEd, 0x70, 0x77, 0x53},     BytesRule{G::kEd, 0x78, 0x7F, 0x10},
    BytesRule{G::kEd, 0x80, 0x9F, 0x08},     BytesRule{G::kIxBits, 0x00, 0xFF, 0xBF},
    BytesRule{G::kIyBits, 0x00, 0xFF, 0xBF},
};

}  // namespace

std::span<const BytesRule> BytesRules(Dialect dialect) {
  switch (dialect) {
    case Dialect::kGas:
      return kGasRules;
    case Dialect::kZ80asm:
      return kZ80asmRules;
    case Dialect::kPasmo:
      return kPasmoRules;
  }
  return {};
}

bool WritesAsBytes(Dialect dialect, FormKey key) {
  for (const BytesRule& rule : BytesRules(dialect)) {
    if (rule.group == key.group && key.opcode >= rule.first && key.opcode <= rule.last &&
        (rule.columns >> (key.opcode & 7) & 1) != 0)
      return true;
  }
  return false;
}

}  // namespace zendrik::source
