// The flow analysis on small programs, one case each, and the marks' format.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zendrik/analysis.h"

namespace zendrik {
namespace {

std::vector<std::uint8_t> Bytes(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (hex[i] == ' ') {
      --i;
      continue;
    }
    bytes.push_back(static_cast<std::uint8_t>(digit(hex[i]) * 16 + digit(hex[i + 1])));
  }
  return bytes;
}

// One letter a byte: c code, i inline, d data, w words, t text, u unreached.
std::string KindLetters(const Analysis& a) {
  std::string letters;
  for (ByteKind k : a.kinds) letters += KindName(k)[0];
  return letters;
}

std::string Labels(const Analysis& a) {
  std::string text;
  for (const auto& [address, name] : a.labels) {
    if (!text.empty()) text += ' ';
    text += name;
  }
  return text;
}

std::string Addresses(const std::vector<std::uint16_t>& list) {
  std::string text;
  char hex[8];
  for (std::uint16_t a : list) {
    std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(a));
    if (!text.empty()) text += ' ';
    text += hex;
  }
  return text;
}

template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

struct FlowCase {
  const char* name;
  std::uint16_t load;
  std::string_view image;  // hex, blanks allowed between bytes
  std::string_view marks;
  std::string_view kinds;   // KindLetters
  std::string_view labels;  // Labels
  std::string_view outside = "";
  std::string_view indirect = "";
  std::string_view unknown = "";
  bool vectors = false;
};

class Flow : public testing::TestWithParam<FlowCase> {};

TEST_P(Flow, Follows) {
  const FlowCase& c = GetParam();
  AnalysisOptions options;
  options.load = c.load;
  options.vectors = c.vectors;
  ASSERT_FALSE(ParseMarks(c.marks, options.marks).has_value());
  const auto image = Bytes(c.image);
  Analysis a;
  const auto error = Analyse(image, options, a);
  ASSERT_FALSE(error.has_value()) << error->message;
  EXPECT_EQ(KindLetters(a), c.kinds);
  EXPECT_EQ(Labels(a), c.labels);
  EXPECT_EQ(Addresses(a.outside), c.outside);
  EXPECT_EQ(Addresses(a.indirect), c.indirect);
  EXPECT_EQ(Addresses(a.unknown), c.unknown);
}

const FlowCase kFlows[] = {
    // JP 8005 into a byte range: labelled, never decoded.
    {"JumpIntoData", 0x8000, "C30580 FFFF 0102", "bytes 8005-8006", "cccuudd", "L8005"},
    // RET Z goes on; the RET after it ends the path.
    {"ConditionalReturnGoesOn", 0x8000, "C8 3E01 C9 00", "", "ccccu", ""},
    // RST 08h followed by two bytes for the routine at 0008h, which returns.
    {"RestartWithInlineBytes", 0x0000, "CF 4142 C9 00000000 C9", "args 0008 2", "ciicuuuuc",
     "L0008"},
    // The call at 8000 does not come back: LD A,1 after it is not code.
    {"CallThatDoesNotReturn", 0x8000, "CD0580 3E01 C9", "noreturn 8005", "cccuuc", "L8005"},
    // JP 8001 lands inside LD HL,00C9: a reference from the start's label.
    {"JumpIntoAnInstruction", 0x8000, "21C900 C30180", "", "cccccc", "L8000"},
    // JP (HL) stops; the pointer table names both routines.
    {"PointerTableAfterIndirectJump", 0x8000, "E9 0580 0680 C9 C9", "pointers 8001-8004", "cwwwwcc",
     "L8005 L8006", "", "8000"},
    {"IndirectJumpStops", 0x8000, "DDE9 3E01", "", "ccuu", "", "", "8000"},
    // ED 77 begins no instruction: the path stops there.
    {"UnknownOpcodeOnAPath", 0x8000, "00 ED77 3E01", "", "cuuuu", "", "", "", "8001"},
    // JR 0 at FFFE goes to 0000, past the top and outside the image.
    {"WrappingJr", 0xFFFC, "0000 1800", "", "cccc", "", "0000"},
    {"TargetsOutsideTheImage", 0x0100, "CD0500 C30000", "", "cccccc", "", "0000 0005"},
    // A data mark on the load address removes it; the code mark names its entry.
    {"DataOnTheLoadAddress", 0x8000, "4142 C9", "text 8000-8001\ncode 8002 start", "ttc", "start"},
    // LD HL,8005 becomes a reference only where a ref mark says so.
    {"ImmediateWithoutRef", 0x8000, "210580 C9 00 41", "", "ccccuu", ""},
    {"ImmediateWithRef", 0x8000, "210580 C9 00 41", "ref 8000", "ccccuu", "L8005"},
    // (nn) operands are labels; HALT goes on to the next instruction.
    {"MemoryOperandsAndHalt", 0x8000, "3A0580 76 C9 00", "", "cccccu", "L8005"},
    // The vectors only when asked: 0000h is an ID string here.
    {"VectorsWhenAsked", 0x0000, "4944 0000 0000 0000 C9", "text 0000-0001", "ttuuuuuuc", "", "",
     "", "", true},
};
INSTANTIATE_TEST_SUITE_P(Cases, Flow, testing::ValuesIn(kFlows), CaseName<FlowCase>);

TEST(FlowAnalysis, ConflictIsWrittenFromTheInstructionsLabel) {
  AnalysisOptions options;
  options.load = 0x8000;
  const auto image = Bytes("21C900 C30180");
  Analysis a;
  ASSERT_FALSE(Analyse(image, options, a).has_value());
  ASSERT_EQ(a.conflicts.size(), 1u);
  EXPECT_EQ(a.conflicts[0].target, 0x8001);
  EXPECT_EQ(a.conflicts[0].instruction, 0x8000);
  EXPECT_EQ(a.conflicts[0].from, 0x8003);
  EXPECT_EQ(a.NameOf(0x8001), "L8000+1");
  EXPECT_EQ(a.NameOf(0x8003), std::nullopt);
}

TEST(FlowAnalysis, ReferencesAreSortedAndKept) {
  AnalysisOptions options;
  options.load = 0x8000;
  // CALL 8007 twice, RET; at 8007 JP Z to itself: each reference once,
  // by target, then source.
  const auto image = Bytes("CD0780 CD0780 C9 CA0780");
  Analysis a;
  ASSERT_FALSE(Analyse(image, options, a).has_value());
  const std::vector<Reference> expected{{0x8000, 0x8007, ReferenceKind::kCall},
                                        {0x8003, 0x8007, ReferenceKind::kCall},
                                        {0x8007, 0x8007, ReferenceKind::kJump}};
  EXPECT_EQ(a.references, expected);
  EXPECT_EQ(a.entries, std::vector<std::uint16_t>{0x8000});
}

TEST(FlowAnalysis, SameInputsSameResult) {
  AnalysisOptions options;
  options.load = 0x4000;
  options.vectors = true;
  std::vector<std::uint8_t> image(4096);
  std::uint32_t x = 7;
  for (auto& b : image) b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 16);
  options.entries = {0x4100, 0x4200};
  Analysis first, second;
  ASSERT_FALSE(Analyse(image, options, first).has_value());
  ASSERT_FALSE(Analyse(image, options, second).has_value());
  EXPECT_EQ(KindLetters(first), KindLetters(second));
  EXPECT_EQ(first.references, second.references);
  EXPECT_EQ(first.labels, second.labels);
  // Nothing is claimed twice: every code byte belongs to exactly one instruction.
  std::size_t covered = 0;
  for (std::size_t o = 0; o < image.size(); ++o) {
    if (first.starts[o]) {
      EXPECT_EQ(first.kinds[o], ByteKind::kCode);
      covered = o + 1;
    }
  }
  EXPECT_GT(covered, 0u);
}

struct RefusedCase {
  const char* name;
  std::uint16_t load;
  std::size_t size;
  std::string_view marks;
  std::size_t line;  // of the error, 0 for none
  std::string_view message;
};

class Refused : public testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, SaysWhy) {
  const RefusedCase& c = GetParam();
  AnalysisOptions options;
  options.load = c.load;
  ASSERT_FALSE(ParseMarks(c.marks, options.marks).has_value());
  const std::vector<std::uint8_t> image(c.size, 0);
  Analysis a;
  const auto error = Analyse(image, options, a);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->line, c.line);
  EXPECT_NE(error->message.find(c.message), std::string::npos) << error->message;
}

const RefusedCase kRefused[] = {
    {"OverlappingRanges", 0x8000, 16, "bytes 8000-8003\nwords 8002-8005", 2,
     "shares bytes with the range on line 1"},
    {"CodeInsideData", 0x8000, 16, "text 8004-8008\ncode 8006", 2, "inside a data range"},
    {"MarkOutsideTheImage", 0x8000, 16, "label 8010 after", 1, "outside the image"},
    {"RangeEndsOutside", 0x8000, 16, "bytes 800C-8010", 1, "outside the image"},
    {"MoreThan64KiB", 0x0000, 0x10001, "", 0, "more than 64 KiB"},
    {"PastTheTop", 0xFF00, 0x101, "", 0, "runs past FFFFh"},
    {"OneNameTwice", 0x8000, 16, "label 8000 loop\nlabel 8004 loop", 0, "names both"},
    // The image is NOPs: no instruction there has a 16-bit immediate.
    {"RefWithoutImmediate", 0x8000, 16, "ref 8001", 1, "no instruction with a 16-bit immediate"},
};
INSTANTIATE_TEST_SUITE_P(Cases, Refused, testing::ValuesIn(kRefused), CaseName<RefusedCase>);

TEST(Marks, ReadsEveryDirectiveAndAddressForm) {
  Marks m;
  const auto error = ParseMarks(
      "# a comment line\n"
      "code 8000 start   # and a comment after\n"
      "code 0x8010\r\n"
      "bytes $8020-8023h\n"
      "words 8030-8031\n"
      "pointers 8040-8043\n"
      "text 8050-805f\n"
      "noreturn 0005\n"
      "args 0008 3\n"
      "label 8060 table_1\n"
      "comment 8070   the screen's first line # stays in the text\n"
      "ref 8080\n"
      "bytes 8090\n",
      m);
  ASSERT_FALSE(error.has_value()) << error->message;
  ASSERT_EQ(m.code.size(), 2u);
  EXPECT_EQ(m.code[0].address, 0x8000);
  EXPECT_EQ(m.code[0].name, "start");
  EXPECT_EQ(m.code[1].address, 0x8010);
  EXPECT_EQ(m.code[1].name, "");
  ASSERT_EQ(m.ranges.size(), 5u);
  EXPECT_EQ(m.ranges[0].first, 0x8020);
  EXPECT_EQ(m.ranges[0].last, 0x8023);
  EXPECT_EQ(m.ranges[1].kind, ByteKind::kWords);
  EXPECT_TRUE(m.ranges[2].pointers);
  EXPECT_EQ(m.ranges[3].kind, ByteKind::kText);
  EXPECT_EQ(m.ranges[3].last, 0x805F);
  EXPECT_EQ(m.ranges[4].first, m.ranges[4].last);
  EXPECT_EQ(m.noreturn.at(0).address, 0x0005);
  EXPECT_EQ(m.args.at(0).count, 3);
  EXPECT_EQ(m.labels.at(0).name, "table_1");
  EXPECT_EQ(m.comments.at(0).name, "the screen's first line # stays in the text");
  EXPECT_EQ(m.refs.at(0).address, 0x8080);
  EXPECT_EQ(m.refs.at(0).line, 12u);
}

struct BadMarks {
  const char* name;
  std::string_view text;
  std::size_t line, column;
  std::string_view message;
};

class MarksRefused : public testing::TestWithParam<BadMarks> {};

TEST_P(MarksRefused, NamesLineAndColumn) {
  const BadMarks& c = GetParam();
  Marks m;
  m.refs.push_back({0x1234, {}, 1, 1});
  const auto error = ParseMarks(c.text, m);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->line, c.line);
  EXPECT_EQ(error->column, c.column);
  EXPECT_NE(error->message.find(c.message), std::string::npos) << error->message;
  EXPECT_EQ(m.refs.size(), 1u);  // nothing taken from a text with a bad line
}

const BadMarks kBadMarks[] = {
    {"UnknownDirective", "code 8000\n  data 8000-8001", 2, 3, "unknown directive \"data\""},
    {"NotAnAddress", "code 80G0", 1, 6, "\"80G0\" is not an address"},
    {"AboveFFFF", "code 10000", 1, 6, "not an address"},
    {"MissingAddress", "noreturn", 1, 9, "missing address"},
    {"BackwardRange", "bytes 8004-8000", 1, 12, "ends before it starts"},
    {"RegisterAsName", "label 8000 HL", 1, 12, "not a label name"},
    {"MnemonicAsName", "code 8000 ldir", 1, 11, "not a label name"},
    {"NameTooLong", "label 8000 a123456789012345678901234567890123", 1, 12, "not a label name"},
    {"NameWithDigitFirst", "label 8000 1abc", 1, 12, "not a label name"},
    {"ExtraWord", "ref 8000 8001", 1, 10, "unexpected \"8001\""},
    {"ArgsWithoutCount", "args 0008", 1, 10, "missing count"},
    {"ArgsZero", "args 0008 0", 1, 11, "not a count"},
    {"CommentWithoutText", "comment 8000   ", 1, 16, "missing comment text"},
};
INSTANTIATE_TEST_SUITE_P(Cases, MarksRefused, testing::ValuesIn(kBadMarks), CaseName<BadMarks>);

}  // namespace
}  // namespace zendrik
