// Zendrik's Z80 decoder as a library: the facts of one instruction from its
// bytes (or from hexadecimal text, as the listing reads it), and its line as
// the listing writes it. Covers the documented Z80 set, the Z180 additions
// and the undocumented forms. No allocation, no I/O, no exceptions.
//
//   const std::uint8_t code[] = {0xCD, 0x34, 0x12};
//   zendrik::Instruction i = zendrik::Decode(code, 0x8000);
//   // i.length == 3, i.flow == zendrik::Flow::kCall, i.has_target, i.target == 0x1234
//   zendrik::TextOf(code, false).view();  // " CALL $1234"
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zendrik {

// Whether the bytes began an instruction.
enum class Status : std::uint8_t {
  kInstruction,  // a whole form
  kUnknown,      // no form: the first byte is an unknown opcode (length 1)
  kCutShort,     // a form that runs past the end of the bytes given
};

// Where control goes after the instruction.
enum class Flow : std::uint8_t {
  kContinues,          // to the next instruction (also SLP, and unknown opcodes)
  kJump,               // JR e, JP nn
  kConditionalJump,    // JR cc,e, JP cc,nn, DJNZ e
  kCall,               // CALL nn
  kConditionalCall,    // CALL cc,nn
  kRestart,            // RST p: a call to a fixed address
  kReturn,             // RET, RETN, RETI
  kConditionalReturn,  // RET cc
  kIndirectJump,       // JP (HL), JP (IX), JP (IY): no target known
  kHalt,               // HALT: waits for an interrupt
};

// How an instruction uses a memory operand (nn) that it names directly.
enum class Access : std::uint8_t { kNone, kRead, kWrite };

struct Instruction {
  // Bytes of the form; 1 for an unknown opcode. A form cut short keeps its
  // full length, which then exceeds the bytes given.
  std::uint8_t length = 1;
  Status status = Status::kUnknown;
  Flow flow = Flow::kContinues;
  // LDIR, LDDR, CPIR, CPDR, INIR, INDR, OTIR, OTDR, OTIMR, OTDMR.
  bool repeats = false;
  // Set for JR, DJNZ, JP nn, JP cc,nn, CALL, CALL cc and RST: JR and DJNZ
  // count from the next instruction and wrap within 64 KiB. Not set where the
  // operand's bytes are missing (cut short) or, in hex text, not hex digits.
  bool has_target = false;
  std::uint16_t target = 0;
  // A (nn) operand: LD A,(nn), LD (nn),A and the sixteen-bit loads through
  // memory. `memory_width` bytes (1 or 2) at `memory_address` are read or
  // written. kNone where there is no such operand or its bytes are missing.
  Access memory_access = Access::kNone;
  std::uint8_t memory_width = 0;
  std::uint16_t memory_address = 0;
};

// The most bytes one instruction takes; the most hexadecimal characters one
// step of the listing reads (its window: four byte texts of two characters).
inline constexpr std::size_t kMaxLength = 4;
inline constexpr std::size_t kWindowSize = 2 * kMaxLength;

// The instruction at the start of `bytes`, which stands at `address`. At
// most kMaxLength bytes are read. `bytes` empty gives length 0, kUnknown.
Instruction Decode(std::span<const std::uint8_t> bytes, std::uint16_t address);

// The instructions one after another from the start of `bytes` (the first at
// `address`), as a linear listing or a debugger's memory view steps: their
// facts go to `out`, at most out.size() of them; a last form cut short by
// the end of the bytes is included. Returns how many were written. The same
// facts as Decode gives, in one call for many instructions.
std::size_t DecodeSequence(std::span<const std::uint8_t> bytes, std::uint16_t address,
                           std::span<Instruction> out);

// The same for hexadecimal text as the listing reads it: `text` is the rest of
// the hex line from the instruction on (at most kWindowSize characters are
// read; fewer mean the line ends there). Forms are selected exactly as the
// listing selects them; an operand whose texts are hex digits in either case
// gives its target and memory address.
Instruction DecodeText(std::string_view text, std::uint16_t address);

// How many characters of hex text the listing's step over `instruction`
// consumes when `left` characters remain: two a byte of the form, or what is
// left where the line ends first.
constexpr std::size_t TextAdvance(const Instruction& instruction, std::size_t left) {
  const std::size_t advance = 2 * std::size_t{instruction.length};
  return advance < left ? advance : left;
}

// One line of the listing without its line end: at most 40 characters.
struct LineText {
  std::array<char, 64> chars{};
  std::uint8_t size = 0;
  constexpr std::string_view view() const { return {chars.data(), size}; }
};

// The listing's line for the first instruction of `bytes` (as upper-case hex
// text), with or without the hex comment. Empty for no bytes.
LineText TextOf(std::span<const std::uint8_t> bytes, bool withHex);

// The same for hex text, as DecodeText reads it.
LineText TextOfText(std::string_view text, bool withHex);

}  // namespace zendrik
