// The Windows layer's conversions at the UTF-16 boundary: text both ways,
// the names handed to the wide file functions and the error texts.
#include "platform/windows/io.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace zendrik::windows {
namespace {

using namespace std::string_literals;

// One conversion case: `name` labels the instantiated test, and `wide` and `utf8` must convert
// into each other (for kInvalid, `utf8` into `wide` only).
struct TextCase {
  const char* name;
  std::wstring wide;
  std::string utf8;
};

// gtest calls PrintTo to show a parameter in failure output, so only the case name is printed, not
// the raw strings.
void PrintTo(const TextCase& c, std::ostream* out) {
  *out << c.name;
}

// Each pair converts both ways; lone surrogates, which Windows names may
// hold, keep their three-byte form so that a name comes back unchanged.
const TextCase kTexts[] = {
    {"Ascii", L"in.hex", "in.hex"},
    {"TwoBytes", L"r\u00e9sum\u00e9", "r\xc3\xa9sum\xc3\xa9"},
    {"ThreeBytes", L"\u2211\u65e5", "\xe2\x88\x91\xe6\x97\xa5"},
    {"SurrogatePairIsFourBytes", L"\xd83d\xde00", "\xf0\x9f\x98\x80"},
    {"LastCharacter", L"\xdbff\xdfff", "\xf4\x8f\xbf\xbf"},
    {"LoneHighSurrogate", L"a\xd800z", "a\xed\xa0\x80z"},
    {"LoneLowSurrogate", L"a\xdc00z", "a\xed\xb0\x80z"},
    {"HighSurrogateAtTheEnd", L"a\xdbff", "a\xed\xaf\xbf"},
    {"SurrogatesInTheWrongOrder", L"\xdc00\xd800", "\xed\xb0\x80\xed\xa0\x80"},
    {"Nul", L"a\0b"s, "a\0b"s},
};

class WideText : public testing::TestWithParam<TextCase> {};

// Each case is checked in both directions, so a loss in either Utf8 or Wide fails it.
TEST_P(WideText, ConvertsBothWays) {
  const TextCase& c = GetParam();
  EXPECT_EQ(Utf8(c.wide), c.utf8);
  EXPECT_EQ(Wide(c.utf8), c.wide);
}

// The generator makes each case's name the test's suffix, so the names must be unique and made
// only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, WideText, testing::ValuesIn(kTexts),
                         [](const auto& p) { return std::string(p.param.name); });

// Bytes that begin no valid sequence: each becomes U+FFFD, and the bytes
// after it are read afresh.
const TextCase kInvalid[] = {
    {"LoneContinuationByte", L"a\xfffdz", "a\x80z"},
    {"OverlongTwoBytes", L"\xfffd\xfffd", "\xc0\xaf"},
    {"OverlongThreeBytes", L"\xfffd\xfffd\xfffd", "\xe0\x80\xaf"},
    {"OverlongFourBytes", L"\xfffd\xfffd\xfffd\xfffd", "\xf0\x80\x80\xaf"},
    {"BeyondTheLastCharacter", L"\xfffd\xfffd\xfffd\xfffd", "\xf4\x90\x80\x80"},
    {"CutShort", L"\xfffd\xfffd", "\xe2\x88"},
    {"CutShortBeforeAscii", L"\xfffdz", "\xc3z"},
    {"NeverALeadByte", L"\xfffd\xfffd", "\xf8\xff"},
};

class WideTextInvalid : public testing::TestWithParam<TextCase> {};

// Only UTF-8 to wide is checked, because several invalid inputs turn into the same replacement
// text and cannot come back.
TEST_P(WideTextInvalid, BecomesReplacementCharacters) {
  EXPECT_EQ(Wide(GetParam().utf8), GetParam().wide);
}

INSTANTIATE_TEST_SUITE_P(Cases, WideTextInvalid, testing::ValuesIn(kInvalid),
                         [](const auto& p) { return std::string(p.param.name); });

// GetCurrentDirectoryW returns the length without the terminating NUL, and a drive root already
// ends in a backslash, so one is added only when missing.
std::wstring CurrentFolder() {
  wchar_t folder[MAX_PATH + 1];
  const DWORD length = ::GetCurrentDirectoryW(MAX_PATH + 1, folder);
  std::wstring path(folder, length);
  if (!path.ends_with(L'\\')) path += L'\\';
  return path;
}

// Wraps SystemName for names expected to succeed, streaming the name with a failure so the failing
// input shows.
std::wstring NameFor(const std::string& name) {
  DWORD error = ERROR_SUCCESS;
  std::wstring wide = SystemName(name, error);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS)) << name;
  return wide;
}

TEST(SystemName, RelativeNameBecomesTheFullPathWithTheLongPrefix) {
  // `sub/..` collapses away and a forward slash becomes a backslash in the expected full path.
  EXPECT_EQ(NameFor("sub/../out.asm"), L"\\\\?\\" + CurrentFolder() + L"out.asm");
  EXPECT_EQ(NameFor("sub\\out.asm"), L"\\\\?\\" + CurrentFolder() + L"sub\\out.asm");
  // Windows drops trailing dots and blanks from a name.
  EXPECT_EQ(NameFor("out.asm. "), L"\\\\?\\" + CurrentFolder() + L"out.asm");
}

// 200 + 1 + 200 + 4 = 405 characters, past MAX_PATH, yet the name must still resolve under the
// long prefix.
TEST(SystemName, NameLongerThan260Characters) {
  const std::string name = std::string(200, 'a') + "/" + std::string(200, 'b') + ".asm";
  EXPECT_EQ(NameFor(name), L"\\\\?\\" + CurrentFolder() + std::wstring(200, L'a') + L"\\" +
                               std::wstring(200, L'b') + L".asm");
}

// The two leading backslashes of `\\server` are replaced by `\\?\UNC\`.
TEST(SystemName, NetworkPathGetsTheUncPrefix) {
  EXPECT_EQ(NameFor("\\\\server\\share\\out.asm"), L"\\\\?\\UNC\\server\\share\\out.asm");
}

// Names already in device or long-prefix form come back unchanged instead of being made absolute.
TEST(SystemName, DevicePathsKeptAsTheyAre) {
  EXPECT_EQ(NameFor("\\\\.\\pipe\\listing"), L"\\\\.\\pipe\\listing");
  EXPECT_EQ(NameFor("\\\\?\\C:\\out.asm"), L"\\\\?\\C:\\out.asm");
}

// A two-byte and a four-byte sequence become one UTF-16 unit and a surrogate pair, as in kTexts.
TEST(SystemName, NonAsciiNameReachesTheSystemAsUtf16) {
  EXPECT_EQ(NameFor("\xce\xa9\xf0\x9f\x98\x80.asm"),
            L"\\\\?\\" + CurrentFolder() + L"\u03a9\xd83d\xde00.asm");
}

// An empty name gives an empty result and ERROR_PATH_NOT_FOUND, which NotFound must count as a
// missing file.
TEST(SystemName, EmptyNameIsAMissingFile) {
  DWORD error = ERROR_SUCCESS;
  EXPECT_EQ(SystemName("", error), L"");
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_TRUE(NotFound(error));
}

TEST(Reason, OneLineWithoutTheClosingPeriod) {
  for (const DWORD error : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_NO_DATA,
                            ERROR_DISK_FULL, ERROR_SHARING_VIOLATION}) {
    const std::string reason = Reason(error);
    EXPECT_FALSE(reason.empty()) << error;
    // Reason must leave out any line break and any trailing period or blank from the system's
    // message.
    EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << error << ": " << reason;
    EXPECT_NE(reason.back(), '.') << error << ": " << reason;
    EXPECT_NE(reason.back(), ' ') << error << ": " << reason;
  }
}

// 0x2FFFFFFF is 805306367 in decimal; this code is expected to have no message, so Reason falls
// back to the number.
TEST(Reason, CodeWithoutAMessageIsShownByNumber) {
  EXPECT_EQ(Reason(0x2FFFFFFF), "error 805306367");
}

}  // namespace
}  // namespace zendrik::windows
