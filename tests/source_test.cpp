// The source writer: single instructions in each dialect's syntax, and whole
// sources of a hand-built analysis and of bytes in order. That the sources
// assemble back is checked with the assemblers themselves (tests/dialects/).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dialects/fixtures.h"
#include "zendrik/source.h"

namespace zendrik {
namespace {

constexpr Dialect kGas = Dialect::kGas;
constexpr Dialect kZ80asm = Dialect::kZ80asm;
constexpr Dialect kPasmo = Dialect::kPasmo;

// Names for a few addresses, as an analysis gives them.
std::optional<std::string> Names(std::uint16_t address) {
  switch (address) {
    case 0x9000:
      return "data";
    case 0x8010:
      return "loop";
    case 0x8001:
      return "L8000+1";
    default:
      return std::nullopt;
  }
}

struct Row {
  std::vector<std::uint8_t> bytes;
  Dialect dialect;
  std::optional<std::string> expected;  // nothing: written as bytes
  bool immediateIsAddress = false;
  std::uint16_t address = 0x8000;
};

class InstructionSourceTest : public testing::TestWithParam<Row> {};

TEST_P(InstructionSourceTest, WritesTheDialectsSyntax) {
  const Row& row = GetParam();
  EXPECT_EQ(InstructionSource(row.bytes, row.address, row.dialect, Names, row.immediateIsAddress),
            row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, InstructionSourceTest,
    testing::Values(
        // Numbers in each dialect's spelling; (nn) and targets through names.
        Row{{0x3A, 0x34, 0x12}, kGas, "ld a,(0x1234)"},
        Row{{0x3A, 0x34, 0x12}, kZ80asm, "ld a,(01234h)"},
        Row{{0x3A, 0x00, 0x90}, kPasmo, "ld a,(data)"},
        Row{{0xED, 0x43, 0x34, 0x12}, kGas, "ld (0x1234),bc"},
        Row{{0xDB, 0xFE}, kGas, "in a,(0xFE)"}, Row{{0xCD, 0x34, 0x12}, kGas, "call 0x1234"},
        Row{{0xC3, 0x01, 0x80}, kGas, "jp L8000+1"}, Row{{0xC2, 0x10, 0x80}, kZ80asm, "jp nz,loop"},
        // A 16-bit immediate is a name only where it is an address.
        Row{{0x21, 0x00, 0x90}, kGas, "ld hl,0x9000"},
        Row{{0x21, 0x00, 0x90}, kGas, "ld hl,data", true},
        Row{{0xDD, 0x21, 0x00, 0x90}, kPasmo, "ld ix,data", true},
        Row{{0x3E, 0x10}, kGas, "ld a,0x10", true},
        // Relative jumps: a name, else counted from the instruction itself.
        Row{{0x18, 0x0E}, kGas, "jr loop"}, Row{{0x20, 0xFD}, kGas, "jr nz,$-1"},
        Row{{0x10, 0xFE}, kZ80asm, "djnz $"}, Row{{0x38, 0x7F}, kPasmo, "jr c,$+129"},
        Row{{0x18, 0x80}, kGas, "jr $-126", false, 0x0010},
        Row{{0x18, 0x80}, kPasmo, std::nullopt, false, 0x0010},  // below 0000h
        Row{{0x18, 0x7F}, kPasmo, std::nullopt, false, 0xFFF0},  // past FFFFh
        // Displacements signed, in decimal.
        Row{{0xDD, 0x36, 0xFE, 0x05}, kGas, "ld (ix-2),0x05"},
        Row{{0xFD, 0x7E, 0x7F}, kPasmo, "ld a,(iy+127)"},
        Row{{0xDD, 0x86, 0x80}, kZ80asm, "add a,(ix-128)"},
        Row{{0xDD, 0x34, 0x00}, kGas, "inc (ix+0)"},
        // Bit numbers and restarts.
        Row{{0xCB, 0x47}, kGas, "bit 0,a"}, Row{{0xCB, 0xFE}, kPasmo, "set 7,(hl)"},
        Row{{0xFD, 0xCB, 0x7F, 0x7E}, kZ80asm, "bit 7,(iy+127)"},
        Row{{0xDD, 0xCB, 0x80, 0xC6}, kPasmo, "set 0,(ix-128)"}, Row{{0xFF}, kGas, "rst 0x38"},
        Row{{0xC7}, kPasmo, "rst 000h"},
        // The indexed register-copy forms: the register last; bytes where
        // the assembler drops it or refuses it.
        Row{{0xFD, 0xCB, 0xD4, 0x94}, kGas, "res 2,(iy-44),h"},
        Row{{0xDD, 0xCB, 0x05, 0x00}, kGas, "rlc (ix+5),b"},
        Row{{0xDD, 0xCB, 0x05, 0x00}, kZ80asm, std::nullopt},
        Row{{0xFD, 0xCB, 0xD4, 0x94}, kPasmo, std::nullopt},
        Row{{0xDD, 0xCB, 0x05, 0x06}, kZ80asm, "rlc (ix+5)"},
        // The undocumented forms.
        Row{{0xCB, 0x30}, kGas, "sli b"}, Row{{0xCB, 0x30}, kPasmo, "sll b"},
        Row{{0xDD, 0xCB, 0x01, 0x36}, kZ80asm, "sli (ix+1)"}, Row{{0xED, 0x70}, kGas, "in f,(c)"},
        Row{{0xED, 0x70}, kPasmo, std::nullopt}, Row{{0xED, 0x71}, kZ80asm, "out (c),0"},
        Row{{0xED, 0x71}, kPasmo, std::nullopt}, Row{{0xDD, 0x7C}, kGas, "ld a,ixh"},
        Row{{0xDD, 0x7C}, kZ80asm, std::nullopt}, Row{{0xFD, 0x65}, kZ80asm, "ld iyh,iyl"},
        Row{{0x08}, kPasmo, "ex af,af'"}, Row{{0xDD, 0xE9}, kGas, "jp (ix)"},
        Row{{0xED, 0x5E}, kGas, "im 2"},
        // The Z180 forms: GNU as only.
        Row{{0xED, 0x38, 0x80}, kGas, "in0 a,(0x80)"},
        Row{{0xED, 0x39, 0x12}, kGas, "out0 (0x12),a"}, Row{{0xED, 0x34}, kGas, "tst (hl)"},
        Row{{0xED, 0x64, 0xFF}, kGas, "tst 0xFF"}, Row{{0xED, 0x74, 0x01}, kGas, "tstio 0x01"},
        Row{{0xED, 0x7C}, kGas, "mlt sp"}, Row{{0xED, 0x76}, kGas, "slp"},
        Row{{0xED, 0x93}, kGas, "otimr"}, Row{{0xED, 0x8B}, kGas, "otdm"},
        Row{{0xED, 0x39, 0x12}, kZ80asm, std::nullopt}, Row{{0xED, 0x93}, kPasmo, std::nullopt},
        Row{{0xED, 0x76}, kPasmo, std::nullopt},
        // No whole form: unknown opcodes and bytes cut short.
        Row{{0xED, 0x77}, kGas, std::nullopt}, Row{{0xDD, 0x00}, kGas, std::nullopt},
        Row{{0x01, 0x34}, kGas, std::nullopt}, Row{{}, kGas, std::nullopt}));

TEST(InstructionSource, TakesOnlyTheFirstInstruction) {
  const std::vector<std::uint8_t> bytes{0x3E, 0x01, 0xC9};
  EXPECT_EQ(InstructionSource(bytes, 0, kGas, nullptr), "ld a,0x01");
}

TEST(Dialects, NamesAndCommands) {
  for (const Dialect d : {kGas, kZ80asm, kPasmo}) EXPECT_EQ(DialectNamed(DialectName(d)), d);
  EXPECT_EQ(DialectNamed("GAS"), std::nullopt);
  EXPECT_EQ(DialectNamed(""), std::nullopt);
  EXPECT_EQ(AssembleCommand(kGas, 0x8000, "f"),
            "z80-unknown-coff-as -march=z180+full -o f.o f.s && z80-unknown-coff-ld "
            "-Ttext=0x8000 -o f.out f.o && z80-unknown-coff-objcopy -O binary f.out f-back.bin");
  EXPECT_EQ(AssembleCommand(kZ80asm, 0x100, "f"), "z80asm -o f-back.bin f.asm");
  EXPECT_EQ(AssembleCommand(kPasmo, 0, "rom"), "pasmo --bin rom.asm rom-back.bin");
}

// Whether `text` holds `line` as a whole line.
bool HasLine(std::string_view text, std::string_view line) {
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    if (text.substr(at, end - at) == line) return true;
    at = end + 1;
  }
  return false;
}

struct SourceRow {
  Dialect dialect;
  std::vector<std::string> lines;  // each must be in the source
};

class WriteSourceTest : public testing::TestWithParam<SourceRow> {};

TEST_P(WriteSourceTest, WritesLabelsReferencesCodeAndData) {
  const fixtures::Fixture f = fixtures::Program();
  SourceOptions options;
  options.dialect = GetParam().dialect;
  options.header = {"zendrik-source --load 8000 program.bin"};
  const std::string source = WriteSource(f.image, f.analysis, options);
  EXPECT_TRUE(source.starts_with("; zendrik-source --load 8000 program.bin\n; assemble with: " +
                                 AssembleCommand(options.dialect, 0x8000, "program") + "\n"))
      << source;
  for (const std::string& line : GetParam().lines)
    EXPECT_TRUE(HasLine(source, line)) << line << "\n" << source;
}

INSTANTIATE_TEST_SUITE_P(
    Dialects, WriteSourceTest,
    testing::Values(
        SourceRow{kGas,
                  {
                      // Who refers to a label, by kind, on its line.
                      "start:\t; pointed to from 804Eh",
                      "L8010:\t; called from start; jumped to from 8003h; pointed to from table",
                      "L8016:\t; jumped to from L8016",
                      "L8030:\t; read at 8005h",
                      "L8040:\t; loaded at 8008h",
                      // Code through names; a mark's comment on its line.
                      "\tcall L8010",
                      "\tjr L8010",
                      "\tld a,(L8030)\t; the flag",
                      "\tld hl,L8040",
                      // A target inside an instruction: its start gets a label.
                      "L800B:",
                      "\tjp L800B+2",
                      "\trlc (ix-2),b",
                      "inside = L8010+2",
                      "\tjr $+114",
                      // Unreached bytes, text, a fill, data broken at a label.
                      "; unreached",
                      "\t.byte 0x00,0xFF,0x12,0x34,0x56",
                      "\t.ascii \"Hi \"",
                      "\t.byte 0x22",
                      "\t.byte 0x5C,0x0D,0x0A,0x00",
                      "\t.ascii \"ok';!\"",
                      "\t.fill 16,1,0xAA\t; a table of AAh",
                      "\t.byte 0xAA,0xAA,0xAA,0xAA,0x01,0x02,0x03,0x04",
                      // Words, with names where they are labels' addresses.
                      "table:",
                      "\t.word L8010,L800B+2,0x1234,start",
                      "\t.byte 0x05,0x06",
                      "\t.byte 0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00",
                      "\t.byte 0x00,0x00,0x00,0x00,0x00,0x00",
                  }},
        SourceRow{kZ80asm,
                  {
                      "\torg 08000h",
                      "\tdb 0DDh,0CBh,0FEh,000h\t; RLC B,(IX+$FE)",
                      "inside:\tequ L8010+2",
                      "\tin f,(c)",
                      "\tdb \"Hi \",022h",
                      "\tdb \" \",05Ch,00Dh,00Ah,000h",
                      "\tds 16,0AAh\t; a table of AAh",
                      "\tdw L8010,L800B+2,01234h,start",
                  }},
        SourceRow{kPasmo,
                  {
                      "\torg 08000h",
                      "\tdb 0EDh,070h\t; IN F,(C)",
                      "inside\tequ L8010+2",
                      "\tdjnz L8016",
                  }}));

// What each line of the source is (for a view of it): one entry a line,
// and each entry agrees with its line's text and with the analysis.
TEST(WriteSourceLines, SayWhatEachLineIsAndWhere) {
  const fixtures::Fixture f = fixtures::Program();
  for (const Dialect dialect : {kGas, kZ80asm, kPasmo}) {
    SCOPED_TRACE(DialectName(dialect));
    SourceOptions options;
    options.dialect = dialect;
    options.header = {"made by a test", "two lines"};
    std::vector<SourceLine> lines;
    const std::string source = WriteSource(f.image, f.analysis, options, &lines);
    EXPECT_EQ(source, WriteSource(f.image, f.analysis, options)) << "the map changes nothing";
    std::vector<std::string_view> texts;
    for (std::size_t at = 0; at < source.size();) {
      const std::size_t end = source.find('\n', at);
      texts.emplace_back(source.data() + at, end - at);
      at = end + 1;
    }
    ASSERT_EQ(lines.size(), texts.size());
    const std::size_t headerLines = dialect == kGas ? 3 : 4;
    int previousData = -1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const SourceLine& line = lines[i];
      const std::string_view text = texts[i];
      SCOPED_TRACE(std::string(text));
      EXPECT_EQ(line.role == SourceRole::kHeader, i < headerLines);
      if (line.role == SourceRole::kHeader) continue;
      ASSERT_TRUE(f.analysis.Inside(line.address));
      const std::size_t offset = f.analysis.Offset(line.address);
      switch (line.role) {
        case SourceRole::kNote:
          EXPECT_EQ(text, "; unreached");
          EXPECT_EQ(f.analysis.kinds[offset], ByteKind::kUnreached);
          break;
        case SourceRole::kLabel: {
          // Its name, or the one a conflict's instruction is given.
          char own[8];
          std::snprintf(own, sizeof own, "L%04X", static_cast<unsigned>(line.address));
          const std::string name = f.analysis.NameOf(line.address).value_or(own);
          EXPECT_TRUE(text.starts_with(name)) << name;
          break;
        }
        case SourceRole::kCode:
          EXPECT_TRUE(f.analysis.starts[offset]);
          EXPECT_EQ(f.analysis.kinds[offset], ByteKind::kCode);
          EXPECT_TRUE(text.starts_with("\t"));
          break;
        case SourceRole::kData:
          EXPECT_NE(f.analysis.kinds[offset], ByteKind::kCode);
          EXPECT_TRUE(text.starts_with("\t"));
          // Data lines go forward through the image.
          EXPECT_GT(static_cast<int>(offset), previousData);
          previousData = static_cast<int>(offset);
          break;
        case SourceRole::kHeader:
          break;
      }
    }
  }
}

TEST(WriteLinearSource, DecodesEveryByteInOrder) {
  // An unknown opcode, a form a dialect lacks, and a last form cut short.
  const std::vector<std::uint8_t> image{0xDD, 0x00, 0xED, 0x76, 0x18, 0xFE, 0x01, 0x34};
  SourceOptions options;
  options.dialect = kPasmo;
  options.header = {"linear"};
  EXPECT_EQ(WriteLinearSource(image, 0x100, options),
            "; linear\n"
            "; assemble with: pasmo --bin program.asm program-back.bin\n"
            "\torg 00100h\n"
            "\tdb 0DDh\t; unknown opcode\n"
            "\tnop\n"
            "\tdb 0EDh,076h\t; SLP\n"
            "\tjr $\n"
            "\tdb 001h,034h\t; cut short by the end\n");
  options.dialect = kGas;
  options.header.clear();
  EXPECT_EQ(WriteLinearSource({}, 0x8000, options),
            "; assemble with: " + AssembleCommand(kGas, 0x8000, "program") + "\n");
}

}  // namespace
}  // namespace zendrik
