// The decoder's public facts: flow kind, target, repetition and (nn) operands
// of every form, checked against the instruction set written out here by
// family (not derived from the tables under test), and the byte decoder
// checked against the listing's own reading of the same bytes as hex text.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "decoder/decode_step.h"
#include "zendrik/instruction.h"

namespace zendrik {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string HexOf(const Bytes& bytes) {
  constexpr char kDigit[] = "0123456789ABCDEF";
  std::string text;
  for (std::uint8_t b : bytes) {
    text += kDigit[b >> 4];
    text += kDigit[b & 15];
  }
  return text;
}

// Every form's opcode bytes, with its operand bytes set to `operand`: one
// window per form of every group.
std::vector<Bytes> EveryForm(std::uint8_t operand) {
  std::vector<Bytes> forms;
  auto add = [&](Bytes prefix) {
    prefix.resize(4, operand);
    const Instruction i = Decode(prefix, 0);
    if (i.status == Status::kInstruction) {
      prefix.resize(i.length);
      forms.push_back(prefix);
    }
  };
  for (int a = 0; a < 256; ++a) {
    const auto op = static_cast<std::uint8_t>(a);
    add({op});
    add({0xCB, op});
    add({0xED, op});
    add({0xDD, op});
    add({0xFD, op});
    add({0xDD, 0xCB, operand, op});
    add({0xFD, 0xCB, operand, op});
  }
  return forms;
}

// What the instruction set says of an instruction's flow, written by family.
struct Expected {
  Flow flow = Flow::kContinues;
  enum class Target { kNone, kRelative, kAbsolute, kFixed } target = Target::kNone;
  std::uint16_t fixed = 0;
  bool repeats = false;
  Access access = Access::kNone;
  std::uint8_t width = 0;
};

Expected ExpectedFor(const Bytes& b) {
  using T = Expected::Target;
  Expected e;
  const int op = b[0];
  if (op == 0xED) {
    const int x = b[1];
    if (x == 0x45 || x == 0x4D) e.flow = Flow::kReturn;  // RETN, RETI
    // LDIR LDDR CPIR CPDR INIR INDR OTIR OTDR, and the Z180's OTIMR OTDMR.
    for (int r : {0xB0, 0xB1, 0xB2, 0xB3, 0xB8, 0xB9, 0xBA, 0xBB, 0x93, 0x9B})
      if (x == r) e.repeats = true;
    if (x == 0x43 || x == 0x53 || x == 0x73) e = {.access = Access::kWrite, .width = 2};
    if (x == 0x4B || x == 0x5B || x == 0x7B) e = {.access = Access::kRead, .width = 2};
    return e;
  }
  if (op == 0xCB) return e;
  if (op == 0xDD || op == 0xFD) {
    const int x = b[1];
    if (x == 0xE9) e.flow = Flow::kIndirectJump;  // JP (IX), JP (IY)
    if (x == 0x22) e = {.access = Access::kWrite, .width = 2};
    if (x == 0x2A) e = {.access = Access::kRead, .width = 2};
    return e;
  }
  if (op == 0x10) e = {.flow = Flow::kConditionalJump, .target = T::kRelative};  // DJNZ
  if (op == 0x18) e = {.flow = Flow::kJump, .target = T::kRelative};             // JR e
  if (op == 0x20 || op == 0x28 || op == 0x30 || op == 0x38)
    e = {.flow = Flow::kConditionalJump, .target = T::kRelative};  // JR cc,e
  if (op == 0xC3) e = {.flow = Flow::kJump, .target = T::kAbsolute};
  if (op == 0xCD) e = {.flow = Flow::kCall, .target = T::kAbsolute};
  if (op == 0xC9) e.flow = Flow::kReturn;
  if (op == 0xE9) e.flow = Flow::kIndirectJump;  // JP (HL)
  if (op == 0x76) e.flow = Flow::kHalt;
  if ((op & 0xC7) == 0xC0) e.flow = Flow::kConditionalReturn;  // RET cc
  if ((op & 0xC7) == 0xC2) e = {.flow = Flow::kConditionalJump, .target = T::kAbsolute};
  if ((op & 0xC7) == 0xC4) e = {.flow = Flow::kConditionalCall, .target = T::kAbsolute};
  if ((op & 0xC7) == 0xC7)
    e = {.flow = Flow::kRestart,
         .target = T::kFixed,
         .fixed = static_cast<std::uint16_t>(op & 0x38)};
  if (op == 0x22) e = {.access = Access::kWrite, .width = 2};  // LD (nn),HL
  if (op == 0x2A) e = {.access = Access::kRead, .width = 2};   // LD HL,(nn)
  if (op == 0x32) e = {.access = Access::kWrite, .width = 1};  // LD (nn),A
  if (op == 0x3A) e = {.access = Access::kRead, .width = 1};   // LD A,(nn)
  return e;
}

TEST(InstructionFacts, EveryFormAgainstTheInstructionSet) {
  // Operands 0xF0 at 0x8000: a backward relative target, an absolute word F0F0h.
  constexpr std::uint16_t kAt = 0x8000;
  const std::vector<Bytes> forms = EveryForm(0xF0);
  ASSERT_GT(forms.size(), 1000u);
  for (const Bytes& b : forms) {
    SCOPED_TRACE(HexOf(b));
    const Expected e = ExpectedFor(b);
    const Instruction i = Decode(b, kAt);
    EXPECT_EQ(i.flow, e.flow);
    EXPECT_EQ(i.repeats, e.repeats);
    EXPECT_EQ(i.memory_access, e.access);
    EXPECT_EQ(i.memory_width, e.width);
    EXPECT_EQ(i.memory_address, e.access == Access::kNone ? 0 : 0xF0F0);
    std::optional<std::uint16_t> target;
    switch (e.target) {
      case Expected::Target::kNone:
        break;
      case Expected::Target::kRelative:
        target = static_cast<std::uint16_t>(kAt + 2 - 0x10);
        break;
      case Expected::Target::kAbsolute:
        target = 0xF0F0;
        break;
      case Expected::Target::kFixed:
        target = e.fixed;
        break;
    }
    EXPECT_EQ(i.has_target, target.has_value());
    EXPECT_EQ(i.target, target.value_or(0));
  }
}

// Single cases: the edges of targets, lengths and statuses.
struct FactCase {
  const char* name;
  Bytes bytes;
  std::uint16_t address;
  std::uint8_t length;
  Status status;
  Flow flow;
  std::optional<std::uint16_t> target;
};

class FactTable : public testing::TestWithParam<FactCase> {};

TEST_P(FactTable, Decodes) {
  const FactCase& c = GetParam();
  const Instruction i = Decode(c.bytes, c.address);
  EXPECT_EQ(i.length, c.length);
  EXPECT_EQ(i.status, c.status);
  EXPECT_EQ(i.flow, c.flow);
  EXPECT_EQ(i.has_target, c.target.has_value());
  EXPECT_EQ(i.target, c.target.value_or(0));
}

const FactCase kFacts[] = {
    {"JrForwardWrapsPastTop", {0x18, 0x05}, 0xFFFE, 2, Status::kInstruction, Flow::kJump, 0x0005},
    {"JrBackWrapsBelowZero", {0x18, 0x80}, 0x0010, 2, Status::kInstruction, Flow::kJump, 0xFF92},
    {"JrToItself", {0x18, 0xFE}, 0x1234, 2, Status::kInstruction, Flow::kJump, 0x1234},
    {"DjnzIsConditional", {0x10, 0x7F}, 0, 2, Status::kInstruction, Flow::kConditionalJump, 0x81},
    {"JpIsLowByteFirst", {0xC3, 0x34, 0x12}, 0, 3, Status::kInstruction, Flow::kJump, 0x1234},
    {"CallCutShortHasNoTarget", {0xCD, 0x34}, 0, 3, Status::kCutShort, Flow::kCall, std::nullopt},
    {"JrCutShortHasNoTarget", {0x18}, 0, 2, Status::kCutShort, Flow::kJump, std::nullopt},
    {"RstNeedsNoOperand", {0xFF}, 0x4000, 1, Status::kInstruction, Flow::kRestart, 0x38},
    {"IndexedBitFormWithoutItsOpcodeIsUnknown",
     {0xDD, 0xCB, 0x05},
     0,
     1,
     Status::kUnknown,
     Flow::kContinues,
     std::nullopt},
    {"LonePrefixIsUnknown", {0xED}, 0, 1, Status::kUnknown, Flow::kContinues, std::nullopt},
    {"IndexPrefixOnJpIsUnknown",
     {0xDD, 0xC3, 0x00, 0x00},
     0,
     1,
     Status::kUnknown,
     Flow::kContinues,
     std::nullopt},
    {"IndexedLoadCutShort",
     {0xDD, 0x36, 0x05},
     0,
     4,
     Status::kCutShort,
     Flow::kContinues,
     std::nullopt},
    {"SlpContinues", {0xED, 0x76}, 0, 2, Status::kInstruction, Flow::kContinues, std::nullopt},
    {"NoBytes", {}, 0, 0, Status::kUnknown, Flow::kContinues, std::nullopt},
};
std::string FactName(const testing::TestParamInfo<FactCase>& info) {
  return info.param.name;
}
INSTANTIATE_TEST_SUITE_P(Edges, FactTable, testing::ValuesIn(kFacts), FactName);

// The byte decoder, the text decoder and the listing agree on every window.
void ExpectSameAsListing(const Bytes& bytes, std::uint16_t address) {
  const std::string hex = HexOf(bytes);
  SCOPED_TRACE(hex);
  const Instruction b = Decode(bytes, address);
  const Instruction t = DecodeText(hex, address);
  EXPECT_EQ(b.length, t.length);
  EXPECT_EQ(b.status, t.status);
  EXPECT_EQ(b.flow, t.flow);
  EXPECT_EQ(b.has_target, t.has_target);
  EXPECT_EQ(b.target, t.target);
  EXPECT_EQ(b.repeats, t.repeats);
  EXPECT_EQ(b.memory_access, t.memory_access);
  EXPECT_EQ(b.memory_address, t.memory_address);
  // The listing's step: how far it moves, and whether it counts an unknown opcode.
  const StepSize step = MeasureStep(hex);
  EXPECT_EQ(TextAdvance(b, hex.size()), step.advance);
  EXPECT_EQ(b.status == Status::kUnknown, step.unknown);
  // The listing's first line, with and without the comment.
  for (bool withHex : {false, true}) {
    const std::string listing = DecodeLine(hex, withHex);
    const std::string first = listing.substr(0, listing.find("\r\n"));
    EXPECT_EQ(TextOf(bytes, withHex).view(), first);
    EXPECT_EQ(TextOfText(hex, withHex).view(), first);
  }
}

TEST(InstructionFacts, BytesTextAndListingAgreeOnEveryFormAndItsCuts) {
  for (int operand : {0x00, 0x7F, 0x80, 0xFF}) {
    for (const Bytes& form : EveryForm(static_cast<std::uint8_t>(operand))) {
      for (std::size_t size = 1; size <= form.size(); ++size)
        ExpectSameAsListing(Bytes(form.begin(), form.begin() + static_cast<std::ptrdiff_t>(size)),
                            0xFFF0);
    }
  }
}

TEST(InstructionFacts, BytesTextAndListingAgreeOnRandomBytes) {
  std::mt19937 random(23);
  for (int n = 0; n < 20000; ++n) {
    Bytes bytes(1 + random() % 4);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    ExpectSameAsListing(bytes, static_cast<std::uint16_t>(random()));
  }
}

TEST(InstructionFacts, SequenceStepsAsSingleDecodes) {
  // Random bytes with every prefix mixed in, through the end of the bytes
  // (a last form cut short) and through an output that fills up.
  std::mt19937 random(24);
  for (int round = 0; round < 200; ++round) {
    Bytes bytes(random() % 64);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random() % 4 == 0 ? 0xDD : random());
    std::vector<Instruction> out(1 + random() % 40);
    const auto address = static_cast<std::uint16_t>(random());
    const std::size_t count = DecodeSequence(bytes, address, out);
    std::size_t at = 0, n = 0;
    auto here = address;
    for (; n < out.size() && at < bytes.size(); ++n) {
      const Instruction expected = Decode(std::span(bytes).subspan(at), here);
      SCOPED_TRACE(testing::Message() << HexOf(bytes) << " step " << n);
      EXPECT_EQ(out[n].length, expected.length);
      EXPECT_EQ(out[n].status, expected.status);
      EXPECT_EQ(out[n].flow, expected.flow);
      EXPECT_EQ(out[n].has_target, expected.has_target);
      EXPECT_EQ(out[n].target, expected.target);
      EXPECT_EQ(out[n].memory_address, expected.memory_address);
      at += expected.length;
      here = static_cast<std::uint16_t>(here + expected.length);
    }
    EXPECT_EQ(count, n);
  }
}

TEST(InstructionFacts, HexTextInEitherCaseGivesTargets) {
  // The listing copies operand texts as they stand; lower-case digits still
  // name an address, other characters do not.
  const Instruction jr = DecodeText("18fe", 0x0100);
  EXPECT_TRUE(jr.has_target);
  EXPECT_EQ(jr.target, 0x0100);
  const Instruction call = DecodeText("CDab12", 0);
  EXPECT_TRUE(call.has_target);
  EXPECT_EQ(call.target, 0x12AB);
  const Instruction bad = DecodeText("C3ZZ12", 0);
  EXPECT_EQ(bad.status, Status::kInstruction);
  EXPECT_EQ(bad.flow, Flow::kJump);
  EXPECT_FALSE(bad.has_target);
  const Instruction load = DecodeText("3A00a0", 0);
  EXPECT_EQ(load.memory_access, Access::kRead);
  EXPECT_EQ(load.memory_address, 0xA000);
  // An opcode in lower case selects no form, as in the listing.
  EXPECT_EQ(DecodeText("c30000", 0).status, Status::kUnknown);
}

TEST(InstructionFacts, TextMatchesTheListingsSpelling) {
  const Bytes jp{0xC3, 0x34, 0x12};
  EXPECT_EQ(TextOf(jp, false).view(), " JP $1234");
  EXPECT_EQ(TextOf(jp, true).view(), " JP $1234\t\t;C33412");
  EXPECT_EQ(TextOf(Bytes{0xDD}, true).view(), " .db $DD   ;Unknown opcode: DD");
  EXPECT_EQ(TextOf(Bytes{}, true).view(), "");
}

}  // namespace
}  // namespace zendrik
