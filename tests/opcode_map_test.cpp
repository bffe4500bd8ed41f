// Which byte sequences each group recognises, and how long each form is,
// checked against the opcode lists of the Z80 and Z180 encodings written out
// by hand here (not derived from the tables under test).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "decoder/decode_step.h"

namespace zendrik {
namespace {

// Two upper-case digits of the low byte only: 0xCB gives "CB", and 0x1A5 gives "A5".
std::string Hex(int value) {
  constexpr char kDigit[] = "0123456789ABCDEF";
  return {kDigit[(value >> 4) & 15], kDigit[value & 15]};
}

std::string Lower(std::string text) {
  // The cast to unsigned char keeps a negative char away from std::tolower.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Length of the form the four byte texts select, 0 for none.
int LengthOf(const std::string& b1, const std::string& b2, const std::string& b3,
             const std::string& b4) {
  // A null form means no group recognises these four texts, which counts as length 0.
  const Form* form = Lookup({b1, b2, b3, b4});
  return form == nullptr ? 0 : form->length;
}

// Byte values from a list of hex texts and inclusive ranges "70-75".
std::set<int> Values(std::initializer_list<const char*> items) {
  std::set<int> values;
  for (const char* item : items) {
    int first = 0, last = 0;
    // sscanf returns 2 only for a range: "70-75" adds 0x70 to 0x75. A plain "2A" matches just the
    // first number, so it is read by strtol instead.
    if (std::sscanf(item, "%x-%x", &first, &last) == 2) {
      for (int v = first; v <= last; ++v) values.insert(v);
    } else {
      values.insert(static_cast<int>(std::strtol(item, nullptr, 16)));
    }
  }
  return values;
}

TEST(OpcodeMap, UnprefixedLengths) {
  const std::set<int> three =
      Values({"01", "11", "21", "22", "2A", "31", "32", "3A", "C2", "C3", "C4", "CA", "CC",
              "CD", "D2", "D4", "DA", "DC", "E2", "E4", "EA", "EC", "F2", "F4", "FA", "FC"});
  const std::set<int> two =
      Values({"06", "0E", "10", "16", "18", "1E", "20", "26", "28", "2E", "30", "36",
              "38", "3E", "C6", "CE", "D3", "D6", "DB", "DE", "E6", "EE", "F6", "FE"});
  const std::set<int> prefixes = Values({"CB", "DD", "ED", "FD"});
  // The set drops duplicates, so a repeated or mistyped entry changes the size and fails here
  // before the loop runs.
  ASSERT_EQ(three.size(), 26u);
  ASSERT_EQ(two.size(), 24u);
  for (int op = 0; op < 256; ++op) {
    // A second byte no group takes after any prefix, so prefixes stay unrecognised.
    const int expected = prefixes.count(op) ? 0 : three.count(op) ? 3 : two.count(op) ? 2 : 1;
    EXPECT_EQ(LengthOf(Hex(op), "", "", ""), expected) << Hex(op);
    // This applies only to bytes with a letter digit. A lower-case first byte such as "3a" is
    // refused even with operand bytes after it.
    if (Hex(op) != Lower(Hex(op))) {
      EXPECT_EQ(LengthOf(Lower(Hex(op)), "00", "00", "00"), 0);
    }
  }
}

TEST(OpcodeMap, CbRecognisesRotatesByTextAndBitsByNumber) {
  for (int op = 0; op < 256; ++op) {
    EXPECT_EQ(LengthOf("CB", Hex(op), "", ""), 2) << Hex(op);
    // Lower-case digits: the rotates (00-3F) compare text, the bit columns read a number.
    if (Hex(op) != Lower(Hex(op))) {
      // For example, "CB","1a" gives 0 and "CB","ca" gives 2.
      EXPECT_EQ(LengthOf("CB", Lower(Hex(op)), "", ""), op < 0x40 ? 0 : 2) << Lower(Hex(op));
    }
  }
}

TEST(OpcodeMap, EdSecondBytesAndLengths) {
  const std::set<int> four = Values({"43", "4B", "53", "5B", "73", "7B"});
  const std::set<int> three = Values({"00", "01", "08", "09", "10", "11", "18", "19", "20", "21",
                                      "28", "29", "38", "39", "64", "74"});
  const std::set<int> all =
      Values({"00", "01", "04", "08", "09", "0C", "10", "11", "14", "18", "19", "1C", "20",
              "21", "24", "28", "29", "2C", "34", "38", "39", "3C", "40", "41", "42", "43",
              "44", "45", "46", "47", "48", "49", "4A", "4B", "4C", "4D", "4F", "50", "51",
              "52", "53", "56", "57", "58", "59", "5A", "5B", "5C", "5E", "5F", "60", "61",
              "62", "64", "67", "68", "69", "6A", "6C", "6F", "70", "71", "72", "73", "74",
              "76", "78", "79", "7A", "7B", "7C", "83", "8B", "93", "9B", "A0", "A1", "A2",
              "A3", "A8", "A9", "AA", "AB", "B0", "B1", "B2", "B3", "B8", "B9", "BA", "BB"});
  // This count guards the hand-written list, as the counts in UnprefixedLengths do.
  ASSERT_EQ(all.size(), 91u);
  for (int op = 0; op < 256; ++op) {
    // A byte outside `all` gives 0; otherwise 4 or 3 comes from the smaller sets, and 2 from
    // everything else. For example, ED 43 gives 4, ED 38 gives 3, ED 44 gives 2 and ED 77 gives 0.
    const int expected = !all.count(op) ? 0 : four.count(op) ? 4 : three.count(op) ? 3 : 2;
    // The trailing "00" bytes supply operands, so the three- and four-byte forms are not cut
    // short.
    EXPECT_EQ(LengthOf("ED", Hex(op), "00", "00"), expected) << Hex(op);
    if (Hex(op) != Lower(Hex(op))) {
      EXPECT_EQ(LengthOf("ED", Lower(Hex(op)), "00", "00"), 0);
    }
  }
}

TEST(OpcodeMap, IndexOpcodesAndLengths) {
  const std::set<int> four = Values({"21", "22", "2A", "36"});
  const std::set<int> three =
      Values({"26",    "2E", "34", "35", "46", "4E", "56", "5E", "66", "6E", "7E",
              "70-75", "77", "86", "8E", "96", "9E", "A6", "AE", "B6", "BE"});
  const std::set<int> two =
      Values({"09", "19", "23", "24", "25", "29", "2B",    "2C", "2D",    "39", "44", "45",
              "4C", "4D", "54", "55", "5C", "5D", "60-65", "67", "68-6D", "6F", "7C", "7D",
              "84", "85", "8C", "8D", "94", "95", "9C",    "9D", "A4",    "A5", "AC", "AD",
              "B4", "B5", "BC", "BD", "E1", "E3", "E5",    "E9", "F9"});
  // Ranges count each byte they cover, so "70-75" adds six. The three sets together hold 85
  // opcodes.
  ASSERT_EQ(four.size() + three.size() + two.size(), 85u);
  for (const char* prefix : {"DD", "FD"}) {
    for (int op = 0; op < 256; ++op) {
      if (op == 0xCB) continue;  // begins the indexed bit forms
      // Unlike the unprefixed map, an unlisted opcode after DD or FD gives 0, not 1.
      const int expected = four.count(op) ? 4 : three.count(op) ? 3 : two.count(op) ? 2 : 0;
      // "05" stands where the displacement goes, and "00" fills the fourth byte.
      EXPECT_EQ(LengthOf(prefix, Hex(op), "05", "00"), expected) << prefix << " " << Hex(op);
    }
  }
}

TEST(OpcodeMap, IndexBitFourthBytes) {
  const std::set<int> recognised =
      Values({"00-3F", "46", "4E", "56", "5E", "66", "6E", "76", "7E", "80-FF"});
  // The rotates 00-3F give 64 bytes, the eight BIT forms give 8, and 80-FF gives 128, for 200 in
  // all.
  ASSERT_EQ(recognised.size(), 200u);
  for (const char* prefix : {"DD", "FD"}) {
    for (int op = 0; op < 256; ++op) {
      EXPECT_EQ(LengthOf(prefix, "CB", "05", Hex(op)), recognised.count(op) ? 4 : 0)
          << prefix << " CB 05 " << Hex(op);
      if (Hex(op) != Lower(Hex(op))) {
        // A lower-case fourth byte counts only for 40h and above. The rotates below 40h refuse
        // lower-case text, as in the CB test.
        EXPECT_EQ(LengthOf(prefix, "CB", "05", Lower(Hex(op))),
                  recognised.count(op) && op >= 0x40 ? 4 : 0)
            << prefix << " CB 05 " << Lower(Hex(op));
      }
    }
  }
}

}  // namespace
}  // namespace zendrik
