// The decoding step: one instruction (or one unknown byte) at the cursor
// becomes one body line of the listing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bit_field.h"
#include "form.h"
#include "sink.h"

namespace zendrik {

// The four byte texts at the cursor: two characters each, fewer at the end
// of the line, copied as they stand.
struct ByteWindow {
  std::string_view B1, B2, B3, B4;
};

// The window at the start of `rest`, the part of the line from the cursor on.
ByteWindow FillWindow(std::string_view rest);

// The form that the window selects, or nullptr when it selects none and its
// first byte is an unknown opcode.
const Form* Lookup(const ByteWindow& window);

// Every line of the listing and of the console ends so.
inline constexpr std::string_view kLineEnd = "\r\n";

// Longest body line a step writes, CR LF included.
inline constexpr std::size_t kMaxLineSize = 64;

// Output room a step of Decoder::Decode needs: the longest body line, CR LF included, and the
// spare room its fixed-size moves write past the line's end.
inline constexpr std::size_t kLineRoom = 128;

// What one step did: where its line ends in the output, how many characters
// of the line it consumed (2 to 8), and whether it was an unknown opcode.
struct StepResult {
  char* out;
  std::size_t advance;
  bool unknown;
};

// Writes the line for the instruction at the start of `rest` to `out`, which
// has room for kMaxLineSize characters. `rest` is not empty.
StepResult DecodeStep(std::string_view rest, bool includeHex, char* out);

// How many characters the instruction at the start of `rest` takes, as the
// decoder steps over it (a form cut off by the line's end takes what is
// there), and whether it is an unknown opcode. `rest` is not empty; with
// fewer than eight characters it is the end of the line.
struct StepSize {
  std::size_t advance;
  bool unknown;
};
StepSize MeasureStep(std::string_view rest);

// Decodes a line that arrives in pieces into a sink, and keeps the run's
// count of characters and unknown opcodes.
class Decoder {
 public:
  explicit Decoder(bool includeHex) : includeHex_(includeHex) {}

  // Decodes the steps that start in `text`, the part of the line from the
  // cursor on that is in memory, into the sink, which is flushed whenever
  // less than kLineRoom bytes of room are left. Unless `lineEnds`, a step
  // needs a whole window (eight characters) after it, so up to seven
  // characters stay: they begin the next call's text. Returns the characters
  // consumed; with `lineEnds`, all of them.
  std::size_t Decode(std::string_view text, bool lineEnds, OutputSink& sink);

  std::uint64_t UnknownCount() const { return unknownCount_; }
  // 1-based position in the whole line of the next instruction.
  std::uint64_t Cursor() const { return cursor_; }

 private:
  // Decodes into [out, outEnd) until the text or the room runs short;
  // returns the characters consumed and the new end of the output.
  struct Progress {
    std::size_t consumed;
    char* out;
  };
  Progress DecodeInto(std::string_view text, bool lineEnds, char* out, const char* outEnd);

  bool includeHex_;
  std::uint64_t unknownCount_ = 0;
  std::uint64_t cursor_ = 1;
};

// The 16-bit immediate value of the instruction at the start of `bytes`
// (LD rr,nn and the like), where it has one and its bytes are there; for the
// flow analysis, which takes it as an address only where the user says so.
std::optional<std::uint16_t> ImmediateWord(std::span<const std::uint8_t> bytes);

// The body lines of a whole line in memory: for tests and tools.
std::string DecodeLine(std::string_view hexLine, bool includeHex,
                       std::uint64_t* unknownCount = nullptr);

}  // namespace zendrik
