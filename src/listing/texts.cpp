#include "listing/texts.h"

#include <array>

#include "decoder/decode_step.h"
#include "version.h"

namespace zendrik {
namespace {

constexpr std::string_view kRule = ";---------------------------------------------------------";
constexpr std::string_view kOrigin = ".org\t9D95h";

void PutLine(OutputSink& sink, std::string_view text) {
  sink.Append(text);
  sink.Append(kLineEnd);
}

}  // namespace

void WriteHeader(OutputSink& sink, std::string_view date, std::string_view time) {
  PutLine(sink, kRule);
  sink.Append("; Disassembled with ");
  PutLine(sink, kTitle);
  sink.Append("; Date: ");
  PutLine(sink, date);
  sink.Append("; Time: ");
  PutLine(sink, time);
  PutLine(sink, kRule);
  PutLine(sink, "");
  PutLine(sink, kOrigin);
  PutLine(sink, "");
}

void WriteTrailer(OutputSink& sink) {
  PutLine(sink, "");
  PutLine(sink, ".end");
}

std::span<const std::string_view> UsageLines() {
  static constexpr std::array<std::string_view, 4> kUsage = {
      "Syntax: Zendrik [FILE TO DISASSEMBLE] [FILE TO WRITE TO] [INCLUDE ORIGINAL HEX]",
      "[FILE TO DISASSEMBLE]:  The file with the HEX data",
      "[FILE TO WRITE TO]:     The file to write the disassembled data to",
      "[INCLUDE ORIGINAL HEX]: Add the original hexcodes after each line (1 or 0)",
  };
  return kUsage;
}

std::string MissingInputLine(std::string_view input) {
  return std::string(input) + ": file doesn't exist";
}

std::string UnknownCountLine(std::uint64_t count) {
  if (count == 0) return {};
  return "There are " + std::to_string(count) + " unknown opcodes in your file";
}

std::string CompletedLine(std::string_view input, std::string_view listing) {
  return "File " + std::string(input) + " succesfully decompiled to " + std::string(listing);
}

}  // namespace zendrik
