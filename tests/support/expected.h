// What the program's runs are expected to show, the same on every platform:
// the console lines, the listing's fixed lines, byte comparison with a
// readable first difference, the masking of the date and time, and the table
// of runs that both end-to-end suites (POSIX and Windows) check.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zendrik::e2e {

using namespace std::string_literals;

// ---------------------------------------------------------------------------
// Byte texts

inline std::string Escaped(std::string_view bytes) {
  std::string out;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 32 || c > 126) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += ch;
    }
  }
  return out;
}

// Equal bytes, or a failure that shows the first difference and its
// surroundings (the texts can be megabytes long).
inline testing::AssertionResult SameBytes(std::string_view actual, std::string_view expected) {
  if (actual == expected) return testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  const std::size_t from = at > 80 ? at - 80 : 0;
  const auto excerpt = [&](std::string_view text) {
    return Escaped(text.substr(std::min(from, text.size()), at - from + 80));
  };
  return testing::AssertionFailure()
         << actual.size() << " bytes, expected " << expected.size() << "; first difference at byte "
         << at << "\n   actual: ..." << excerpt(actual) << "\n expected: ..." << excerpt(expected);
}

inline std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

inline const std::string kBanner = Lines({"Zendrik 0.1 by Tolvane", ""});

// The whole standard output of a run: the banner, then the given lines.
inline std::string Console(const std::vector<std::string>& lines) {
  return kBanner + Lines(lines);
}

inline const std::vector<std::string> kUsage = {
    "Syntax: Zendrik [FILE TO DISASSEMBLE] [FILE TO WRITE TO] [INCLUDE ORIGINAL HEX]",
    "[FILE TO DISASSEMBLE]:  The file with the HEX data",
    "[FILE TO WRITE TO]:     The file to write the disassembled data to",
    "[INCLUDE ORIGINAL HEX]: Add the original hexcodes after each line (1 or 0)",
};

inline std::string Completed(const std::string& input, const std::string& listing) {
  return "File " + input + " succesfully decompiled to " + listing;
}

inline std::string UnknownLine(std::uint64_t count) {
  return "There are " + std::to_string(count) + " unknown opcodes in your file";
}

inline const std::string kRule = ";" + std::string(57, '-');

// The header with its date and time masked, as Masked leaves it.
inline const std::string kHeader = Lines({kRule, "; Disassembled with Zendrik 0.1 by Tolvane",
                                          "; Date: *", "; Time: *", kRule, "", ".org\t9D95h", ""});
inline const std::string kTrailer = Lines({"", ".end"});

inline std::string Listing(const std::vector<std::string>& body) {
  return kHeader + Lines(body) + kTrailer;
}

// Replaces the values of the "; Date: " and "; Time: " lines of a listing that
// begins at line `first` (0-based) of the text. Lines that do not carry those
// labels are left as they are, so the comparison shows them.
inline std::string Masked(std::string text, std::size_t first = 0) {
  std::size_t start = 0;
  for (std::size_t line = 0; line <= first + 3; ++line) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) break;
    std::size_t next = end + 2;
    if (line >= first + 2) {
      const std::string_view label = line == first + 2 ? "; Date: " : "; Time: ";
      if (text.compare(start, label.size(), label) == 0) {
        const std::size_t value = start + label.size();
        // (Not text.replace: GCC 12 warns wrongly about it, bug 105329.)
        text = text.substr(0, value) + "*" + text.substr(end);
        next = value + 3;
      }
    }
    start = next;
  }
  return text;
}

// ---------------------------------------------------------------------------
// Folders after a run: a snapshot maps each name to an entry with the file's
// `content` (what else an entry holds differs by platform).

template <typename Snapshot>
std::vector<std::string> Names(const Snapshot& snapshot) {
  std::vector<std::string> names;
  for (const auto& [name, entry] : snapshot) names.push_back(name);
  return names;
}

// The folder holds exactly the expected names, and every regular file the
// expected bytes (listings compared with their date and time masked).
template <typename Snapshot>
void ExpectFolder(const Snapshot& actual, const std::map<std::string, std::string>& expected) {
  std::vector<std::string> names;
  for (const auto& [name, content] : expected) names.push_back(name);
  EXPECT_EQ(Names(actual), names) << "names in the folder after the run";
  for (const auto& [name, content] : expected) {
    const auto found = actual.find(name);
    if (found == actual.end() || name.ends_with('/')) continue;
    EXPECT_TRUE(SameBytes(Masked(found->second.content), content)) << "file " << name;
  }
}

// ---------------------------------------------------------------------------
// The table of runs: arguments, the folder before, the console and the folder
// after.

struct CliCase {
  std::string name;
  std::vector<std::string> args;
  std::map<std::string, std::string> before;  // a name ending in "/" is a folder
  std::string console;                        // the whole standard output
  std::map<std::string, std::string> after;   // listings with their date and time masked
};

inline void PrintTo(const CliCase& c, std::ostream* out) {
  *out << c.name;
}

// The usual run: in.hex decoded to out.asm.
inline CliCase Decode(std::string name, std::string input, std::string flag,
                      const std::vector<std::string>& body, std::uint64_t unknown = 0) {
  std::vector<std::string> console;
  if (unknown != 0) console.push_back(UnknownLine(unknown));
  console.push_back(Completed("in.hex", "out.asm"));
  return {std::move(name),
          {"in.hex", "out.asm", std::move(flag)},
          {{"in.hex", input}},
          Console(console),
          {{"in.hex", input}, {"out.asm", Listing(body)}}};
}

// One run of the table: the folder made as the case says, the program run on
// the case's arguments by `run` (the platform's), and the exit status, the
// console, standard error and the folder afterwards checked.
template <typename Folder, typename Run>
void CheckRun(const CliCase& c, Run run) {
  Folder folder;
  for (const auto& [name, content] : c.before) {
    if (name.ends_with('/'))
      folder.MakeFolder(name);
    else
      folder.Write(name, content);
  }
  const auto result = run(folder, c.args);
  EXPECT_EQ(result.status, "exit 0");
  EXPECT_TRUE(SameBytes(result.out, c.console)) << "standard output";
  EXPECT_TRUE(SameBytes(result.err, "")) << "standard error";
  ExpectFolder(folder.Take(), c.after);
}

// The runs whose console, listing and folder are the same on every platform.
inline std::vector<CliCase> PortableCases() {
  return {
      // Argument count.
      {"NoArguments", {}, {{"in.hex", "3E05"}}, Console(kUsage), {{"in.hex", "3E05"}}},
      {"TwoArguments",
       {"in.hex", "out.asm"},
       {{"in.hex", "3E05"}},
       Console(kUsage),
       {{"in.hex", "3E05"}}},
      {"FourArguments",
       {"in.hex", "out.asm", "1", "1"},
       {{"in.hex", "3E05"}},
       Console(kUsage),
       {{"in.hex", "3E05"}}},

      // The input file must exist and not be a folder; no listing is made.
      {"MissingInput",
       {"none.hex", "out.asm", "1"},
       {{"out.asm", "earlier\r\n"}},
       Console({"none.hex: file doesn't exist"}),
       {{"out.asm", "earlier\r\n"}}},
      {"InputIsAFolder",
       {"sub", "out.asm", "1"},
       {{"sub/", ""}},
       Console({"sub: file doesn't exist"}),
       {{"sub/", ""}}},

      // Reading the first line.
      Decode("EmptyFile", "", "1", {}),
      Decode("SeveralLinesOnlyFirstListed", "3E0576\r\n00\r\nGG\r\n", "1",
             {" LD A,$05\t\t;3E05", " HALT\t\t;76"}),
      Decode("LfEndsLine", "3E05\n76\n", "1", {" LD A,$05\t\t;3E05"}),
      Decode("CrLfEndsLine", "3E05\r\n", "1", {" LD A,$05\t\t;3E05"}),
      Decode("FileStartsWithLineEnd", "\r\n3E05\r\n", "1", {}),
      Decode("LoneCrsDropped", "3\rE0\r5\r76\r\r\n00", "1", {" LD A,$05\t\t;3E05", " HALT\t\t;76"}),
      Decode("CrAtEndOfFile", "3E05\r", "1", {" LD A,$05\t\t;3E05"}),
      // \032 is Ctrl-Z; \200, \351, \376 and \377 are bytes above 127.
      Decode("CtrlZEndsLine", "3E05\03276\r\n00\r\n", "1", {" LD A,$05\t\t;3E05"}),
      Decode("CtrlZFirst", "\0323E05\r\n", "1", {}),
      Decode("NulAndHighBytesInOperands", "3E\0\37706\351ADD21\200\0\376\001"s, "1",
             {" LD A,$\0\377\t\t;3E\0\377"s, " LD B,$\351A\t\t;06\351A",
              " LD\tIX,$\376\001\200\0\t\t;DD21\200\0\376\001"s}),
      Decode("NulAndHighBytesAsUnknownOpcodes", "\0\0\200\377\377"s, "1",
             {" .db $\0\0   ;Unknown opcode: \0\0"s, " .db $\200\377   ;Unknown opcode: \200\377",
              " .db $\377   ;Unknown opcode: \377"},
             3),
      Decode("OddLength", "3E057", "1", {" LD A,$05\t\t;3E05", " .db $7   ;Unknown opcode: 7"}, 1),
      Decode("InstructionCutOffAtEnd", "3E0576DD2134", "1",
             {" LD A,$05\t\t;3E05", " HALT\t\t;76", " LD\tIX,$34\t\t;DD2134"}),

      // Only "1" turns the hex comment on.
      Decode("Flag1", "3E0576GG", "1",
             {" LD A,$05\t\t;3E05", " HALT\t\t;76", " .db $GG   ;Unknown opcode: GG"}, 1),
      Decode("Flag0", "3E0576GG", "0", {" LD A,$05", " HALT", " .db $GG   ;Unknown opcode: GG"}, 1),
      Decode("Flag01", "3E0576GG", "01", {" LD A,$05", " HALT", " .db $GG   ;Unknown opcode: GG"},
             1),
      Decode("FlagEmpty", "3E0576GG", "", {" LD A,$05", " HALT", " .db $GG   ;Unknown opcode: GG"},
             1),
      Decode("FlagYes", "3E0576GG", "yes", {" LD A,$05", " HALT", " .db $GG   ;Unknown opcode: GG"},
             1),

      // The unknown-opcode count: plural even for 1, before the completion line.
      {"OneUnknownOpcode",
       {"in.hex", "out.asm", "1"},
       {{"in.hex", "3e05"}},
       Console({"There are 1 unknown opcodes in your file",
                "File in.hex succesfully decompiled to out.asm"}),
       {{"in.hex", "3e05"},
        {"out.asm", Listing({" .db $3e   ;Unknown opcode: 3e", " DEC B\t\t;05"})}}},
      Decode("TwoUnknownOpcodes", "ED4", "1",
             {" .db $ED   ;Unknown opcode: ED", " .db $4   ;Unknown opcode: 4"}, 2),

      // An existing listing replaced; input and listing the same file.
      {"ExistingListingReplaced",
       {"in.hex", "out.asm", "1"},
       {{"in.hex", "C9"}, {"out.asm", std::string(5000, 'x')}},
       Console({Completed("in.hex", "out.asm")}),
       {{"in.hex", "C9"}, {"out.asm", Listing({" RET\t\t;C9"})}}},
      {"SameNameForInputAndListing",
       {"same.hex", "same.hex", "1"},
       {{"same.hex", "3E0576\r\n00\r\n"}},
       Console({Completed("same.hex", "same.hex")}),
       {{"same.hex", Listing({" LD A,$05\t\t;3E05", " HALT\t\t;76"})}}},
  };
}

}  // namespace zendrik::e2e
