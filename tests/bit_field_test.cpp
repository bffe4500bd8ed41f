/*
 * Checks BitFieldMatch, which accepts an opcode's hex text when it differs from the bit-zero
 * opcode's text only in bits 3 to 5, and BitNumberText, which writes that field as two digits;
 * both also work at compile time.
 */
#include "decoder/bit_field.h"

#include <gtest/gtest.h>

#include <string_view>

namespace zendrik {
namespace {

using namespace std::literals;

struct BitCase {
  std::string_view text, base;
  bool match;
  std::string_view bit;  // when it matches
};

TEST(BitFieldMatch, ColumnsFromTheBitZeroOpcode) {
  // 5E is 01011110 and 46 is 01000110, so only bits 3 to 5 differ and they hold 3, giving "03"; 47
  // and 86 differ outside those bits, so they do not match. Letter case and leading zeros do not
  // matter.
  const BitCase cases[] = {
      {"5E", "46", true, "03"},       {"5e", "46", true, "03"}, {"7E", "46", true, "07"},
      {"46", "46", true, "00"},       {"47", "46", false, ""},  {"3E", "46", false, ""},
      {"86", "46", false, ""},        {"FF", "C7", true, "07"}, {"c0", "C0", true, "00"},
      {"Bf", "87", true, "07"},       {"C7", "C0", false, ""},  {"80", "87", false, ""},
      {"0000005E", "46", true, "03"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BitFieldMatch(c.text, c.base), c.match) << c.text << " against " << c.base;
    if (c.match) {
      EXPECT_EQ(BitNumberText(c.text, c.base), c.bit) << c.text;
    }
  }
}

TEST(BitFieldMatch, TextThatIsNotANumberNeverMatches) {
  for (std::string_view text : {""sv, "4"sv, "G6"sv, " 46"sv, "46 "sv, "-8"sv, "+46"sv, "4\0"sv}) {
    EXPECT_FALSE(BitFieldMatch(text, "40")) << '"' << text << '"';
  }
  // A text far too long for a byte saturates instead of wrapping into a column.
  EXPECT_FALSE(BitFieldMatch("10000000000000000046", "46"));
  EXPECT_FALSE(BitFieldMatch("FFFFFFFFFFFFFFFFFFFF", "C0"));
}

TEST(BitFieldMatch, WorksAtCompileTime) {
  static_assert(BitFieldMatch("7E", "46"));
  static_assert(BitNumberText("7E", "46") == "07");
  static_assert(!BitFieldMatch("", "46"));
}

}  // namespace
}  // namespace zendrik
