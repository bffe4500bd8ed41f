// Body lines of the decoder, group by group, as tables of hex line -> lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/decode_step.h"

namespace zendrik {
namespace {

// One table row: the test name suffix, the hex line fed in, whether each listed line should end
// with a tab-tab-semicolon comment repeating the characters it consumed, the expected output
// lines, and the expected unknown count.
struct Case {
  const char* name;
  std::string_view hex;
  bool includeHex;
  std::vector<std::string_view> lines;  // without CR LF
  // Defaults to 0 so rows with only known forms can leave it out; for example "PrefixThenHalfByte"
  // ("ED4") expects 2, one for the lone ED and one for the leftover 4.
  std::uint64_t unknown = 0;
};

// Ends every line with CR LF, the last one included, so the expected text matches a listing that
// terminates each line; an empty list gives an empty string.
std::string Joined(const std::vector<std::string_view>& lines) {
  std::string text;
  for (auto line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

// Adds nothing to TestWithParam; it lets TEST_P and the five INSTANTIATE_TEST_SUITE_P calls below
// share the Case parameter.
class DecodeCase : public testing::TestWithParam<Case> {};

// Compares the whole listing of one hex line at once, so a wrong line count, order or separator
// fails the same way as a wrong mnemonic.
TEST_P(DecodeCase, ListsExactly) {
  const Case& c = GetParam();
  // Starts at zero so the comparison holds whether DecodeLine sets the count or adds to it.
  std::uint64_t unknown = 0;
  EXPECT_EQ(DecodeLine(c.hex, c.includeHex, &unknown), Joined(c.lines)) << "hex line: " << c.hex;
  EXPECT_EQ(unknown, c.unknown);
}

// gtest appends this to each test's name, so names must be unique within one table; the same name
// may recur in different tables because each instantiation adds its own prefix.
std::string CaseName(const testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// The decoding step itself: window, comment, unknown opcodes, cut-off forms.
const Case kStep[] = {
    {"ByteOperandWithComment", "3E05", true, {" LD A,$05\t\t;3E05"}},
    {"ByteOperandWithoutComment", "3E05", false, {" LD A,$05"}},
    {"Nop", "00", true, {" NOP\t\t;00"}},
    {"LowerCaseOpcodeIsUnknown",
     "3e05",
     true,
     {" .db $3e   ;Unknown opcode: 3e", " DEC B\t\t;05"},
     1},
    {"OperandCopiedAsItStands", "3E0a", true, {" LD A,$0a\t\t;3E0a"}},
    {"NonHexOperand", "3EZZ", true, {" LD A,$ZZ\t\t;3EZZ"}},
    {"BlankInsideLine", "3E 05", true, {" LD A,$ 0\t\t;3E 0", " .db $5   ;Unknown opcode: 5"}, 1},
    {"LonePrefix", "ED", true, {" .db $ED   ;Unknown opcode: ED"}, 1},
    {"LoneCharacter", "5", true, {" .db $5   ;Unknown opcode: 5"}, 1},
    {"UnknownHasNoComment", "GG", true, {" .db $GG   ;Unknown opcode: GG"}, 1},
    {"PrefixThenHalfByte",
     "ED4",
     true,
     {" .db $ED   ;Unknown opcode: ED", " .db $4   ;Unknown opcode: 4"},
     2},
    {"CutOffAfterOpcode", "3E", true, {" LD A,$\t\t;3E"}},
    {"CutOffInsideOperand", "3E0", true, {" LD A,$0\t\t;3E0"}},
    {"NulAndHighBytes",
     std::string_view("3E\0\xff"
                      "\xc3",
                      5),
     true,
     {std::string_view(" LD A,$\0\xff\t\t;3E\0\xff", 16),
      std::string_view(" .db $\xc3   ;Unknown opcode: \xc3", 28)},
     1},
};
// In "BlankInsideLine" the 3E step takes four characters, "3E 0", so the blank lands inside the
// operand and the leftover "5" becomes its own unknown step.
INSTANTIATE_TEST_SUITE_P(Step, DecodeCase, testing::ValuesIn(kStep), CaseName);

// Word operands are printed with their two byte texts swapped: C3 34 12 lists as $1234. Relative
// jumps print the raw displacement, not a target. A cut-off word keeps what is there: "2134" gives
// $34.
const Case kUnprefixed[] = {
    {"Halt", "76", false, {" HALT"}},
    {"RegisterLoads", "4178707E", false, {" LD B,C", " LD A,B", " LD (HL),B", " LD A,(HL)"}},
    {"Arithmetic",
     "80868F9097989FA7AFB7BFBE",
     false,
     {" ADD A,B", " ADD A,(HL)", " ADC A,A", " SUB B", " SUB A", " SBC A,B", " SBC A,A", " AND A",
      " XOR A", " OR A", " CP A", " CP (HL)"}},
    {"IncrementsAndDecrements",
     "04350C3D03131B3B",
     false,
     {" INC B", " DEC (HL)", " INC C", " DEC A", " INC BC", " INC DE", " DEC DE", " DEC SP"}},
    {"SixteenBitAdds", "09192939", false, {" ADD HL,BC", " ADD HL,DE", " ADD HL,HL", " ADD HL,SP"}},
    {"Stack",
     "C1D1E1F1C5D5E5F5",
     false,
     {" POP BC", " POP DE", " POP HL", " POP AF", " PUSH BC", " PUSH DE", " PUSH HL", " PUSH AF"}},
    {"ConditionalReturns",
     "C0C8D0D8E0E8F0F8",
     false,
     {" RET NZ", " RET Z", " RET NC", " RET C", " RET PO", " RET PE", " RET P", " RET M"}},
    {"Restarts",
     "C7CFD7DFE7EFF7FF",
     false,
     {" RST 00H", " RST 08H", " RST 10H", " RST 18H", " RST 20H", " RST 28H", " RST 30H",
      " RST 38H"}},
    {"Singles",
     "0007080F171F272F373F020A121AC9D9E3E9EBF3F9FB",
     false,
     {" NOP",       " RLCA",      " EX AF,AF'", " RRCA", " RLA",        " RRA",
      " DAA",       " CPL",       " SCF",       " CCF",  " LD (BC),A",  " LD A,(BC)",
      " LD (DE),A", " LD A,(DE)", " RET",       " EXX",  " EX (SP),HL", " JP (HL)",
      " EX DE,HL",  " DI",        " LD SP,HL",  " EI"}},
    {"ByteOperands",
     "0612367FC601D6FFE60FFE20D310DB20",
     false,
     {" LD B,$12", " LD (HL),$7F", " ADD A,$01", " SUB $FF", " AND $0F", " CP $20", " OUT ($10),A",
      " IN A,($20)"}},
    {"RelativeJumpsPrintTheDisplacement",
     "18FE10FB20003805",
     false,
     {" JR $FE", " DJNZ $FB", " JR NZ,$00", " JR C,$05"}},
    {"WordOperands",
     "C33412CD0500C20080FCFFFF",
     true,
     {" JP $1234\t\t;C33412", " CALL $0005\t\t;CD0500", " JP NZ,$8000\t\t;C20080",
      " CALL M,$FFFF\t\t;FCFFFF"}},
    {"LoadsThroughMemory",
     "2A00802200803200803A0080",
     false,
     {" LD HL,($8000)", " LD ($8000),HL", " LD ($8000),A", " LD A,($8000)"}},
    {"PairLoads",
     "010100113412213412310080",
     false,
     {" LD BC,$0001", " LD DE,$1234", " LD HL,$1234", " LD SP,$8000"}},
    {"OperandCase", "3Eff3EZ9", false, {" LD A,$ff", " LD A,$Z9"}},
    {"LowerCaseFirstByte", "c9C9", false, {" .db $c9   ;Unknown opcode: c9", " RET"}, 1},
    {"WordCutOffAfterOneByte", "2134", true, {" LD HL,$34\t\t;2134"}},
    {"WordCutOffAtOpcode", "C3", false, {" JP $"}},
    {"PrefixThenUnknown", "DD00", false, {" .db $DD   ;Unknown opcode: DD", " NOP"}, 1},
};
INSTANTIATE_TEST_SUITE_P(Unprefixed, DecodeCase, testing::ValuesIn(kUnprefixed), CaseName);

// Rotate forms match the second byte only as exact text, so "CB0e" leaves both bytes unknown. Bit
// forms accept either case, so "CB4e" is BIT $01,(HL). After an unknown prefix the decoder steps
// on one byte: "cb06" lists cb as unknown, then 06 with no operand as LD B,$.
const Case kCb[] = {
    {"Rotates",
     "CB06CB36CB37CB3FCB00CB0FCB11CB1ACB23CB2D",
     false,
     {" RLC (HL)", " SL1 (HL)", " SL1 A", " SRL A", " RLC B", " RRC A", " RL C", " RR D", " SLA E",
      " SRA L"}},
    {"Bits",
     "CB40CB7ECB86CBBFCBC7CBFFCB5E",
     false,
     {" BIT $00,B", " BIT $07,(HL)", " RES $00,(HL)", " RES $07,A", " SET $00,A", " SET $07,A",
      " BIT $03,(HL)"}},
    {"BitWithComment", "CB5F", true, {" BIT $03,A\t\t;CB5F"}},
    {"BitColumnsReadEitherCase",
     "CB4eCBfeCBcA",
     false,
     {" BIT $01,(HL)", " SET $07,(HL)", " SET $01,D"}},
    {"RotateKeysAreExactText",
     "CB0e",
     false,
     {" .db $CB   ;Unknown opcode: CB", " .db $0e   ;Unknown opcode: 0e"},
     2},
    {"LastByteOfLine", "00CB", false, {" NOP", " .db $CB   ;Unknown opcode: CB"}, 1},
    {"CbThenHalfByte",
     "CB4",
     false,
     {" .db $CB   ;Unknown opcode: CB", " .db $4   ;Unknown opcode: 4"},
     2},
    {"CbThenNonHex",
     "CBZZ",
     false,
     {" .db $CB   ;Unknown opcode: CB", " .db $ZZ   ;Unknown opcode: ZZ"},
     2},
    {"LowerCasePrefix", "cb06", false, {" .db $cb   ;Unknown opcode: cb", " LD B,$"}, 1},
};
INSTANTIATE_TEST_SUITE_P(Cb, DecodeCase, testing::ValuesIn(kCb), CaseName);

// Memory loads through ED put a tab after LD. A cut-off word swaps whatever byte texts are
// present, so "ED4312A" gives $A12 from "12" and "A". Forms not in the table list ED as unknown
// and decode the rest unprefixed: ED6B0080 gives LD L,E, NOP, ADD A,B.
const Case kEd[] = {
    {"LoadsThroughMemoryUseTab",
     "ED433412ED7B0080ED4B0100ED5B0200ED530300ED730400",
     false,
     {" LD\t($1234),BC", " LD\tSP,($8000)", " LD\tBC,($0001)", " LD\tDE,($0002)", " LD\t($0003),DE",
      " LD\t($0004),SP"}},
    {"LoadThroughMemoryComment", "ED433412", true, {" LD\t($1234),BC\t\t;ED433412"}},
    {"Singles",
     "ED57ED44ED45ED4DED46ED56ED5EED47ED4FED5FED67ED6F",
     false,
     {" LD A,I", " NEG", " RETN", " RETI", " IM 0", " IM 1", " IM 2", " LD I,A", " LD R,A",
      " LD A,R", " RRD", " RLD"}},
    {"Z180PortAndImmediateForms",
     "ED38FEED3910ED000FED2901ED640FED7480",
     false,
     {" IN0 A,($FE)", " OUT0 ($10),A", " IN0 B,($0F)", " OUT0 ($01),L", " TST $0F", " TSTIO $80"}},
    {"Z180RegisterForms",
     "ED04ED34ED3CED4CED5CED6CED7CED76",
     false,
     {" TST B", " TST (HL)", " TST A", " MLT BC", " MLT DE", " MLT HL", " MLT SP", " SLP"}},
    {"PortThroughC",
     "ED40ED70ED78ED41ED71ED79",
     false,
     {" IN B,(C)", " IN F,(C)", " IN A,(C)", " OUT (C),B", " OUT (C),0", " OUT (C),A"}},
    {"CarryArithmetic",
     "ED42ED52ED62ED72ED4AED5AED6AED7A",
     false,
     {" SBC HL,BC", " SBC HL,DE", " SBC HL,HL", " SBC HL,SP", " ADC HL,BC", " ADC HL,DE",
      " ADC HL,HL", " ADC HL,SP"}},
    {"Block",
     "EDA0EDA1EDA2EDA3EDA8EDA9EDAAEDABEDB0EDB1EDB2EDB3EDB8EDB9EDBAEDBB",
     false,
     {" LDI", " CPI", " INI", " OUTI", " LDD", " CPD", " IND", " OUTD", " LDIR", " CPIR", " INIR",
      " OTIR", " LDDR", " CPDR", " INDR", " OTDR"}},
    {"Z180BlockOutput", "ED83ED8BED93ED9B", false, {" OTIM", " OTDM", " OTIMR", " OTDMR"}},
    {"SecondEncodingIsUnknown", "ED4E", false, {" .db $ED   ;Unknown opcode: ED", " LD C,(HL)"}, 1},
    {"HlLoadThroughMemoryIsUnknown",
     "ED6B0080",
     false,
     {" .db $ED   ;Unknown opcode: ED", " LD L,E", " NOP", " ADD A,B"},
     1},
    {"Z180RegisterSixIsUnknown",
     "ED30ED31",
     false,
     {" .db $ED   ;Unknown opcode: ED", " JR NC,$ED", " LD SP,$"},
     1},
    {"DoublePrefix", "EDED44", false, {" .db $ED   ;Unknown opcode: ED", " NEG"}, 1},
    {"OperandKeepsCase", "ED38fe", false, {" IN0 A,($fe)"}},
    {"LowerCasePrefix", "ed44", false, {" .db $ed   ;Unknown opcode: ed", " LD B,H"}, 1},
    {"WordCutOffAfterTwoBytes", "ED43", true, {" LD\t($),BC\t\t;ED43"}},
    {"WordCutOffAfterThreeBytes", "ED4312", false, {" LD\t($12),BC"}},
    // Seven characters: the last byte is half there and still one form.
    {"WordCutOffInsideTheLastByte", "ED4312A", true, {" LD\t($A12),BC\t\t;ED4312A"}},
};
INSTANTIATE_TEST_SUITE_P(Ed, DecodeCase, testing::ValuesIn(kEd), CaseName);

// The displacement is printed as it stands, with no sign handling: DD7EFE gives (IX+$FE). A form
// with no index meaning lists only the prefix as unknown, then decodes the next byte on its own,
// as DD76 does into HALT. "StoreImmediateTakesFourBytes" shows that DD 36 05 80 consumes eight
// characters, leaving 00 as NOP.
const Case kIndex[] = {
    {"WordLoadsUseTab",
     "DD213412FD220080DD2A3412",
     false,
     {" LD\tIX,$1234", " LD\t($8000),IY", " LD\tIX,($1234)"}},
    {"StoreImmediateTakesFourBytes", "DD36058000", false, {" LD\t(IX+$05),$80", " NOP"}},
    {"DisplacementAsItStands", "DD7EFE", true, {" LD A,(IX+$FE)\t\t;DD7EFE"}},
    {"MemoryFormsKeepPlainHAndL",
     "DD6605DD7405DD6E05DD7505",
     false,
     {" LD H,(IX+$05)", " LD (IX+$05),H", " LD L,(IX+$05)", " LD (IX+$05),L"}},
    {"Halves",
     "DD64DD65DD2612FD2E12FD24FD25DD24DD25DD2CDD2D",
     false,
     {" LD IXH,IXH", " LD IXH,IXL", " LD IXH,$12", " LD IYL,$12", " INC IYH", " DEC IYH",
      " INC IXH", " DEC IXH", " INC IXL", " DEC IXL"}},
    {"HalfLoads",
     "DD44DD4DDD60DD6FFD7CFD7DFD6A",
     false,
     {" LD B,IXH", " LD C,IXL", " LD IXH,B", " LD IXL,A", " LD A,IYH", " LD A,IYL", " LD IYL,D"}},
    {"HalfArithmetic",
     "DD84DD8DDD94DD9DDDA4DDADDDB4DDBD",
     false,
     {" ADD A,IXH", " ADC A,IXL", " SUB IXH", " SBC A,IXL", " AND IXH", " XOR IXL", " OR IXH",
      " CP IXL"}},
    {"MemoryArithmetic",
     "DD8601DD8E02DD9603DD9E04FDA605FDAE06FDB607FDBE08",
     false,
     {" ADD A,(IX+$01)", " ADC A,(IX+$02)", " SUB (IX+$03)", " SBC A,(IX+$04)", " AND (IY+$05)",
      " XOR (IY+$06)", " OR (IY+$07)", " CP (IY+$08)"}},
    {"MemoryIncrementsAndLoads",
     "DD3401DD3502DD4603DD7704FD7005",
     false,
     {" INC (IX+$01)", " DEC (IX+$02)", " LD B,(IX+$03)", " LD (IX+$04),A", " LD (IY+$05),B"}},
    {"WholeRegister",
     "DD09DD19DD29DD39DD23DD2BDDE1DDE5DDE3DDE9DDF9FD29",
     false,
     {" ADD IX,BC", " ADD IX,DE", " ADD IX,IX", " ADD IX,SP", " INC IX", " DEC IX", " POP IX",
      " PUSH IX", " EX (SP),IX", " JP (IX)", " LD SP,IX", " ADD IY,IY"}},
    {"OperandKeepsCase", "DD21ab12", false, {" LD\tIX,$12ab"}},
    {"NoHalt", "DD76", false, {" .db $DD   ;Unknown opcode: DD", " HALT"}, 1},
    {"NoExchangeWithDe", "FDEB", false, {" .db $FD   ;Unknown opcode: FD", " EX DE,HL"}, 1},
    {"DoublePrefix", "DDDD23", false, {" .db $DD   ;Unknown opcode: DD", " INC IX"}, 1},
    {"LowerCaseOpcode",
     "DD2a",
     false,
     {" .db $DD   ;Unknown opcode: DD", " .db $2a   ;Unknown opcode: 2a"},
     2},
    {"LowerCasePrefix", "dd23", false, {" .db $dd   ;Unknown opcode: dd", " INC HL"}, 1},
    {"PrefixAtEnd", "00FD", false, {" NOP", " .db $FD   ;Unknown opcode: FD"}, 1},
    {"WordCutOff", "DD2134", true, {" LD\tIX,$34\t\t;DD2134"}},
    {"Lengths", "DD3405DD23DD360580", false, {" INC (IX+$05)", " INC IX", " LD\t(IX+$05),$80"}},
};
INSTANTIATE_TEST_SUITE_P(Index, DecodeCase, testing::ValuesIn(kIndex), CaseName);

// In DD CB d op the displacement comes before the final opcode byte. Register-copy forms name the
// register first, as in RLC B,(IX+$05). If the fourth byte is missing, not hex, or a register bit
// form, only DD is unknown, and CB 05 then lists as RLC L.
const Case kIndexBits[] = {
    {"Rotates", "DDCB0516FDCB0516", false, {" RL (IX+$05)", " RL (IY+$05)"}},
    {"RegisterCopies",
     "DDCB0500DDCB0507DDCB0534DDCB053D",
     false,
     {" RLC B,(IX+$05)", " RLC A,(IX+$05)", " SL1 H,(IX+$05)", " SRL L,(IX+$05)"}},
    {"ShiftOnMemory", "DDCB0536", false, {" SL1 (IX+$05)"}},
    {"DisplacementAsItStands", "DDCBFE06", false, {" RLC (IX+$FE)"}},
    {"Set",
     "DDCB05C6DDCB05FEDDCB05C0DDCB05FF",
     false,
     {" SET 00,(IX+$05)", " SET 07,(IX+$05)", " SET B,00,(IX+$05)", " SET A,07,(IX+$05)"}},
    {"Reset",
     "FDCB05A8DDCB0586DDCB05BF",
     false,
     {" RES B,05,(IY+$05)", " RES 00,(IX+$05)", " RES A,07,(IX+$05)"}},
    {"Bit", "DDCB0546DDCB057E", false, {" BIT 00,(IX+$05)", " BIT 07,(IX+$05)"}},
    {"BitFormsReadEitherCase", "DDCB05c6FDCB054e", false, {" SET 00,(IX+$05)", " BIT 01,(IY+$05)"}},
    {"RegisterBitIsUnknown",
     "DDCB0540",
     false,
     {" .db $DD   ;Unknown opcode: DD", " RLC L", " LD B,B"},
     1},
    {"RotateKeysAreExactText",
     "DDCB051e",
     false,
     {" .db $DD   ;Unknown opcode: DD", " RLC L", " .db $1e   ;Unknown opcode: 1e"},
     2},
    {"WithComment", "DDCB0516", true, {" RL (IX+$05)\t\t;DDCB0516"}},
    {"FourthByteMissing", "DDCB05", false, {" .db $DD   ;Unknown opcode: DD", " RLC L"}, 1},
    {"FourthByteHalf",
     "FDCB054",
     false,
     {" .db $FD   ;Unknown opcode: FD", " RLC L", " .db $4   ;Unknown opcode: 4"},
     2},
    {"FourthByteNotHex",
     "DDCB05G6",
     false,
     {" .db $DD   ;Unknown opcode: DD", " RLC L", " .db $G6   ;Unknown opcode: G6"},
     2},
    {"NextStepFourBytesOn", "DDCB0506C9", false, {" RLC (IX+$05)", " RET"}},
};
INSTANTIATE_TEST_SUITE_P(IndexBits, DecodeCase, testing::ValuesIn(kIndexBits), CaseName);

}  // namespace
}  // namespace zendrik

namespace zendrik {
namespace {

// The reference: DecodeStep applied to the rest of the line, one step at a time.
std::string StepByStep(std::string_view line, bool includeHex, std::uint64_t& unknown) {
  // Each DecodeStep call writes one step's text into buffer, and step.out gives how many
  // characters of it to append.
  std::string lines;
  char buffer[kMaxLineSize];
  // The reference reports the total for this line alone, so it starts from zero whatever the
  // caller passed in.
  unknown = 0;
  while (!line.empty()) {
    const StepResult step = DecodeStep(line, includeHex, buffer);
    lines.append(buffer, step.out);
    unknown += step.unknown;
    // Clamped so remove_prefix never receives more than the remaining size, since that would be
    // undefined behaviour on a string_view.
    line.remove_prefix(std::min(step.advance, line.size()));
  }
  return lines;
}

// Random lines over an alphabet that reaches every group: prefixes, hex
// digits in both cases, and a few bytes that are no digit at all.
std::string RandomLine(std::mt19937& random, std::size_t size) {
  // Repeated letters such as C, D, E, F and the two blanks make those characters more likely. G,
  // Z, tab and 0xff give characters that are not hex digits.
  static constexpr std::string_view kAlphabet = "0123456789ABCDEFabcdefCDDEFB  GZ\t\xff";
  // A whole prefix is appended on a quarter of the draws, so CB, ED and the four-byte index-bit
  // groups show up far more often than random characters alone would produce them.
  static constexpr std::string_view kPrefixes[] = {"CB", "DD", "ED", "FD", "DDCB", "FDCB"};
  std::string line;
  // The line can overshoot size by up to three characters, because a prefix such as "DDCB" is
  // appended whole; a size of 0 gives an empty line.
  while (line.size() < size) {
    if (random() % 4 == 0) {
      line += kPrefixes[random() % std::size(kPrefixes)];
    } else {
      line += kAlphabet[random() % kAlphabet.size()];
    }
  }
  return line;
}

TEST(Decoder, WholeWindowsListAsTheStepDoes) {
  // A fixed seed makes every run use the same 2000 lines, so a failure can be repeated; the
  // failing line is printed in quotes.
  std::mt19937 random(20261213);
  for (int round = 0; round < 2000; ++round) {
    // Lengths are drawn below 64, so empty lines and lines that end inside a group are both
    // tested.
    const std::string line = RandomLine(random, random() % 64);
    for (bool includeHex : {false, true}) {
      std::uint64_t expectedUnknown = 0, unknown = 0;
      const std::string expected = StepByStep(line, includeHex, expectedUnknown);
      ASSERT_EQ(DecodeLine(line, includeHex, &unknown), expected) << '"' << line << '"';
      ASSERT_EQ(unknown, expectedUnknown) << '"' << line << '"';
    }
  }
}

// Feeds one 20000-character line to a Decoder in pieces of several sizes and expects the same
// listing and unknown count as a single DecodeLine call.
TEST(Decoder, PiecesGiveTheSameListingAsTheWholeLine) {
  std::mt19937 random(7);
  const std::string line = RandomLine(random, 20000);
  std::uint64_t expectedUnknown = 0;
  const std::string expected = DecodeLine(line, true, &expectedUnknown);
  for (std::size_t pieceSize : {8, 9, 13, 100, 4096}) {
    Decoder decoder(true);
    StringSink sink(kLineRoom * 3);  // small, so output room runs out often too
    std::size_t at = 0;              // start of the characters not yet consumed
    std::size_t have = 0;            // characters of the line delivered so far
    while (true) {
      // The window runs from the first character not yet consumed to pieceSize past the larger of
      // delivered and consumed. With pieceSize 8, if the first call on 0..8 consumes 6, the next
      // call sees 6..16. An unfinished group is offered again with more characters after it.
      have = std::min(line.size(), std::max(have, at) + pieceSize);
      // Tells the decoder no more characters will follow, so a trailing cut-off form is listed as
      // DecodeLine lists it rather than held back for characters that never come.
      const bool lineEnds = have == line.size();
      // Decode returns how many characters it consumed. Anything it leaves, such as a partial
      // group or text that did not fit the small sink, is offered again on the next call.
      at += decoder.Decode(std::string_view(line).substr(at, have - at), lineEnds, sink);
      // Stops only once the last piece has been delivered and every character consumed. A final
      // call can consume less than its window when the sink runs out of room, so the loop
      // continues until everything is consumed.
      if (lineEnds && at == line.size()) break;
    }
    // Flush is called before Text() so output still held in the sink is included in the
    // comparison.
    sink.Flush();
    const std::string& lines = sink.Text();
    EXPECT_EQ(lines, expected) << "pieces of " << pieceSize;
    // The count builds up across all the Decode calls for one decoder, so it must equal the
    // whole-line total from DecodeLine.
    EXPECT_EQ(decoder.UnknownCount(), expectedUnknown);
  }
}

}  // namespace
}  // namespace zendrik
