// The unprefixed opcode map, written once as the Z80 encodes it: each family
// is a rule over the naming tables, the irregular opcodes are single rows.
//
// The map is built for a choice of names for HL and its parts, because the
// DD and FD groups are this same map with HL read as IX or IY, H and L as the
// halves, and (HL) as the indexed operand (IX+d); see index.cpp.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "bit_field.h"
#include "form.h"
#include "naming.h"

namespace zendrik {

struct HlNames {
  std::string_view pair;    // "HL", "IX", "IY"
  std::string_view high;    // "H", "IXH", "IYH"
  std::string_view low;     // "L", "IXL", "IYL"
  std::string_view memory;  // "(HL)", or "(IX+$" before the displacement
  bool indexed;             // memory operand carries a displacement and ")"
};

inline constexpr HlNames kHl{"HL", "H", "L", "(HL)", false};

using TemplateMap = std::array<std::optional<Template>, 256>;

class MainMapBuilder {
 public:
  explicit constexpr MainMapBuilder(const HlNames& names) : n_(names) {}

  // Register r; `other` is the instruction's other register field, if any:
  // an instruction that names the memory operand keeps H and L plain.
  constexpr Template Reg(int r, int other = -1) const {
    const bool plain = other == kMemory;
    switch (r) {
      case 4:
        return Line(plain ? kRegister[4] : n_.high);
      case 5:
        return Line(plain ? kRegister[5] : n_.low);
      case kMemory:
        return n_.indexed ? Line(n_.memory, Role::kDisplacement, ")") : Line(n_.memory);
      default:
        return Line(kRegister[r]);
    }
  }
  constexpr std::string_view Pair(int p) const { return p == kHlPair ? n_.pair : kPair[p]; }
  constexpr std::string_view StackPair(int p) const {
    return p == kHlPair ? n_.pair : kStackPair[p];
  }

  constexpr TemplateMap Build() const {
    TemplateMap m{};
    constexpr auto kByte = Role::kByte;
    constexpr auto kWord = Role::kWord;
    const std::string_view hl = n_.pair;

    // x = 0: loads, increments and the accumulator rotates
    m[0x00] = Line(" NOP");
    m[0x08] = Line(" EX AF,AF'");
    m[0x10] = Line(" DJNZ $", kByte, Flow::kConditionalJump);
    m[0x18] = Line(" JR $", kByte, Flow::kJump);
    for (int c = 0; c < 4; ++c)
      m[0x20 + 8 * c] = Line(" JR ", kCondition[c], ",$", kByte, Flow::kConditionalJump);
    for (int p = 0; p < 4; ++p) {
      m[0x01 + 16 * p] = Line(" LD ", Pair(p), ",$", kWord);
      m[0x03 + 16 * p] = Line(" INC ", Pair(p));
      m[0x09 + 16 * p] = Line(" ADD ", hl, ",", Pair(p));
      m[0x0B + 16 * p] = Line(" DEC ", Pair(p));
    }
    m[0x02] = Line(" LD (BC),A");
    m[0x0A] = Line(" LD A,(BC)");
    m[0x12] = Line(" LD (DE),A");
    m[0x1A] = Line(" LD A,(DE)");
    m[0x22] = Line(" LD ($", kWord, "),", hl, kWriteWord);
    m[0x2A] = Line(" LD ", hl, ",($", kWord, ")", kReadWord);
    m[0x32] = Line(" LD ($", kWord, "),A", kWriteByte);
    m[0x3A] = Line(" LD A,($", kWord, ")", kReadByte);
    for (int r = 0; r < 8; ++r) {
      m[0x04 + 8 * r] = Line(" INC ", Reg(r));
      m[0x05 + 8 * r] = Line(" DEC ", Reg(r));
      m[0x06 + 8 * r] = Line(" LD ", Reg(r), ",$", kByte);
    }
    constexpr std::array<std::string_view, 8> kAccumulator{" RLCA", " RRCA", " RLA", " RRA",
                                                           " DAA",  " CPL",  " SCF", " CCF"};
    for (int y = 0; y < 8; ++y) m[0x07 + 8 * y] = Line(kAccumulator[y]);

    // x = 1: register to register loads; LD (HL),(HL) is HALT
    for (int d = 0; d < 8; ++d)
      for (int s = 0; s < 8; ++s) m[0x40 + 8 * d + s] = Line(" LD ", Reg(d, s), ",", Reg(s, d));
    m[0x76] = Line(" HALT", Flow::kHalt);

    // x = 2: arithmetic and logic on a register
    for (int a = 0; a < 8; ++a)
      for (int r = 0; r < 8; ++r) m[0x80 + 8 * a + r] = Line(kArithmetic[a], Reg(r));

    // x = 3: returns, jumps, calls, the stack, restarts and the odd ones
    for (int c = 0; c < 8; ++c) {
      m[0xC0 + 8 * c] = Line(" RET ", kCondition[c], Flow::kConditionalReturn);
      m[0xC2 + 8 * c] = Line(" JP ", kCondition[c], ",$", kWord, Flow::kConditionalJump);
      m[0xC4 + 8 * c] = Line(" CALL ", kCondition[c], ",$", kWord, Flow::kConditionalCall);
    }
    for (int p = 0; p < 4; ++p) {
      m[0xC1 + 16 * p] = Line(" POP ", StackPair(p));
      m[0xC5 + 16 * p] = Line(" PUSH ", StackPair(p));
    }
    for (int a = 0; a < 8; ++a) m[0xC6 + 8 * a] = Line(kArithmetic[a], "$", kByte);
    for (int k = 0; k < 8; ++k) {
      // The restart address belongs to the instruction: "H", no "$".
      const auto target = static_cast<std::uint8_t>(8 * k);
      m[0xC7 + 8 * k] = Line(" RST ", HexByteText(target), "H", Restart{target});
    }
    m[0xC3] = Line(" JP $", kWord, Flow::kJump);
    m[0xC9] = Line(" RET", Flow::kReturn);
    m[0xCD] = Line(" CALL $", kWord, Flow::kCall);
    m[0xD3] = Line(" OUT ($", kByte, "),A");
    m[0xD9] = Line(" EXX");
    m[0xDB] = Line(" IN A,($", kByte, ")");
    m[0xE3] = Line(" EX (SP),", hl);
    m[0xE9] = Line(" JP (", hl, ")", Flow::kIndirectJump);
    m[0xEB] = Line(" EX DE,", hl);
    m[0xF3] = Line(" DI");
    m[0xF9] = Line(" LD SP,", hl);
    m[0xFB] = Line(" EI");
    // CB, DD, ED and FD are prefixes: no entry here.
    return m;
  }

 private:
  HlNames n_;
};

}  // namespace zendrik
