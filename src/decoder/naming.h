// The naming tables of the Z80 encoding, shared by every group: what the
// three-bit register field, the two-bit pair fields, the condition field and
// the arithmetic-logic field of an opcode name.
#pragma once

#include <array>
#include <string_view>

namespace zendrik {

// Register field r (bits 5-3 or 2-0): register order B, C, D, E, H, L, (HL), A.
inline constexpr int kMemory = 6;  // the r value that names (HL)
inline constexpr std::array<std::string_view, 8> kRegister{"B", "C", "D",    "E",
                                                           "H", "L", "(HL)", "A"};

// Pair field p (bits 5-4) of the loads, increments and sixteen-bit arithmetic.
inline constexpr int kHlPair = 2;  // the p value that names HL
inline constexpr std::array<std::string_view, 4> kPair{"BC", "DE", "HL", "SP"};

// Pair field of PUSH and POP.
inline constexpr std::array<std::string_view, 4> kStackPair{"BC", "DE", "HL", "AF"};

// Condition field c (bits 5-3); JR uses only the first four.
inline constexpr std::array<std::string_view, 8> kCondition{"NZ", "Z",  "NC", "C",
                                                            "PO", "PE", "P",  "M"};

// Arithmetic-logic field (bits 5-3), with the line's leading space and, for
// ADD, ADC and SBC, the accumulator operand.
inline constexpr std::array<std::string_view, 8> kArithmetic{
    " ADD A,", " ADC A,", " SUB ", " SBC A,", " AND ", " XOR ", " OR ", " CP "};

// Rotate and shift field (bits 5-3) of the CB and indexed CB groups. Row 6 is
// the undocumented shift that fills bit 0 with a one.
inline constexpr std::array<std::string_view, 8> kRotate{"RLC", "RRC", "RL",  "RR",
                                                         "SLA", "SRA", "SL1", "SRL"};

// Bit operations by the top two bits of the CB opcode (1 BIT, 2 RES, 3 SET).
inline constexpr std::array<std::string_view, 4> kBitOperation{"", "BIT", "RES", "SET"};

}  // namespace zendrik
