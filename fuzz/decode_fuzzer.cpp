// Fuzz target for the decoding step and the streaming decoder.
//
// Input layout: the first byte chooses the hex comment (odd: on, so "1" turns
// it on and "0" leaves it off). The bytes after it are read like an input
// file: the hex line runs up to the first LF or Ctrl-Z, without its CRs.
// Whatever follows the line's end steers the streaming decoder: its first
// byte sizes the output buffer, every further byte is the length of the next
// piece of the line that the decoder is handed.
//
// Checked, aborting on any breach:
//  - every step consumes 2 to 8 characters, an even number, so the loop ends;
//  - every step writes one line that begins with a space and ends in CR LF,
//    with no other CR or LF in it;
//  - the line with the hex comment is the line without it followed by TAB TAB
//    ";" and the characters the step consumed; an unknown-opcode line is the
//    same either way and repeats the one byte text it consumed; the consumed
//    texts, joined in order, give back the hex line;
//  - a step reports an unknown opcode exactly when its line is the
//    unknown-opcode line, and the count of DecodeLine is the number of them;
//  - DecodeLine gives the steps' lines, and Decoder::Decode fed the line in
//    pieces gives the same lines, count and cursor.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "decoder/decode_step.h"

namespace {

using zendrik::kLineEnd;
using zendrik::kLineRoom;
using zendrik::kUnknownMiddle;
using zendrik::kUnknownStart;
constexpr std::string_view kCommentStart = zendrik::kCommentMark;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

struct Input {
  bool includeHex = false;
  std::string line;
  std::string_view steering;  // the bytes after the line's end
};

Input Parse(std::string_view data) {
  Input input;
  if (data.empty()) return input;
  input.includeHex = (static_cast<unsigned char>(data[0]) & 1U) != 0;
  data.remove_prefix(1);
  std::size_t i = 0;
  for (; i < data.size(); ++i) {
    const char c = data[i];
    if (c == '\n' || c == 26) break;
    if (c != '\r') input.line += c;
  }
  if (i < data.size()) input.steering = data.substr(i + 1);
  return input;
}

// One step's line, without CR LF, checked for its frame.
std::string_view Body(const char* begin, const char* end) {
  Require(end > begin);
  const auto size = static_cast<std::size_t>(end - begin);
  Require(size <= kLineRoom);
  const std::string_view line(begin, size);
  Require(line.ends_with(kLineEnd));
  const std::string_view body = line.substr(0, size - kLineEnd.size());
  Require(body.find_first_of("\r\n") == std::string_view::npos);
  Require(body.starts_with(' '));
  return body;
}

// Decodes the line step by step in both comment modes; returns the lines of
// the chosen mode and counts the unknown opcodes.
std::string Steps(std::string_view line, bool includeHex, std::uint64_t& unknownCount) {
  std::string lines;
  std::string rebuilt;
  unknownCount = 0;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::string_view rest = line.substr(at);
    char plainOut[kLineRoom];
    char hexOut[kLineRoom];
    const zendrik::StepResult plain = zendrik::DecodeStep(rest, false, plainOut);
    const zendrik::StepResult hex = zendrik::DecodeStep(rest, true, hexOut);
    Require(plain.advance == hex.advance && plain.unknown == hex.unknown);
    Require(plain.advance >= 2 && plain.advance <= 8 && plain.advance % 2 == 0);
    const std::string_view plainBody = Body(plainOut, plain.out);
    const std::string_view hexBody = Body(hexOut, hex.out);

    const bool unknownLine = plainBody.starts_with(kUnknownStart);
    Require(plain.unknown == unknownLine);
    std::string_view consumed;
    if (plain.unknown) {
      // " .db $" B1 "   ;Unknown opcode: " B1, in either mode.
      Require(plain.advance == 2 && plainBody == hexBody);
      const std::size_t textSize = plainBody.size() - kUnknownStart.size() - kUnknownMiddle.size();
      Require(textSize % 2 == 0);
      consumed = plainBody.substr(kUnknownStart.size(), textSize / 2);
      std::string expected(kUnknownStart);
      expected.append(consumed).append(kUnknownMiddle).append(consumed);
      Require(plainBody == expected);
      ++unknownCount;
    } else {
      Require(hexBody.starts_with(plainBody));
      const std::string_view comment = hexBody.substr(plainBody.size());
      Require(comment.starts_with(kCommentStart));
      consumed = comment.substr(kCommentStart.size());
    }
    // The last step may run past the end of the line; its text stops there.
    const std::size_t expected = plain.advance < rest.size() ? plain.advance : rest.size();
    Require(consumed.size() == expected);
    rebuilt += consumed;

    const std::string_view body = includeHex ? hexBody : plainBody;
    lines += body;
    lines += kLineEnd;
    at += plain.advance;
  }
  Require(rebuilt == line);
  return lines;
}

// Decoder::Decode over the line handed out in pieces, keeping the characters
// that a call leaves for the next one, as a reader of a file does; the sink's
// room is small and steered, so the decoder runs out of room often.
std::string Streamed(std::string_view line, bool includeHex, std::string_view steering,
                     std::uint64_t& unknownCount) {
  std::size_t room = kLineRoom;
  if (!steering.empty()) {
    room += static_cast<unsigned char>(steering[0]);
    steering.remove_prefix(1);
  }
  zendrik::StringSink sink(room);
  zendrik::Decoder decoder(includeHex);
  std::string pending;
  std::size_t handedOut = 0;
  std::uint64_t consumedTotal = 0;
  bool lineEnds = false;
  while (!lineEnds) {
    std::size_t piece = line.size() - handedOut;
    if (!steering.empty()) {
      piece = std::min<std::size_t>(piece, static_cast<unsigned char>(steering[0]));
      steering.remove_prefix(1);
    }
    pending.append(line.substr(handedOut, piece));
    handedOut += piece;
    lineEnds = steering.empty() && handedOut == line.size();
    const std::size_t consumed = decoder.Decode(pending, lineEnds, sink);
    Require(consumed <= pending.size());
    pending.erase(0, consumed);
    consumedTotal += consumed;
    Require(decoder.Cursor() == consumedTotal + 1);
    // Short of the line's end, only a tail shorter than a window may stay.
    Require(lineEnds ? pending.empty() : pending.size() < 8);
  }
  sink.Flush();
  Require(handedOut == line.size());
  Require(decoder.Cursor() == line.size() + 1);
  unknownCount = decoder.UnknownCount();
  return std::move(sink.Text());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input input = Parse(std::string_view(reinterpret_cast<const char*>(data), size));

  std::uint64_t stepUnknown = 0;
  const std::string steps = Steps(input.line, input.includeHex, stepUnknown);

  std::uint64_t wholeUnknown = 0;
  const std::string whole = zendrik::DecodeLine(input.line, input.includeHex, &wholeUnknown);
  Require(whole == steps);
  Require(wholeUnknown == stepUnknown);

  std::uint64_t streamedUnknown = 0;
  const std::string streamed =
      Streamed(input.line, input.includeHex, input.steering, streamedUnknown);
  Require(streamed == whole);
  Require(streamedUnknown == wholeUnknown);
  return 0;
}
