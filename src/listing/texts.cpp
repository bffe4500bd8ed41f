/*
 * Writes the listing's fixed header and trailer lines to an OutputSink and builds the console and
 * error texts. EscapedName walks a name byte by byte: PrintableUtf8 lets whole UTF-8 characters
 * through, and every other high byte or control becomes an escape. ErrorLine wraps that escaped
 * name with the program prefix.
 */
#include "listing/texts.h"

#include <array>
#include <cstdio>
#include <utility>

#include "decoder/decode_step.h"
#include "version.h"

namespace zendrik {
namespace {

constexpr std::string_view kRule = ";---------------------------------------------------------";
constexpr std::string_view kOrigin = ".org\t9D95h";

// The length of the valid UTF-8 sequence at the start of `text` that stands
// for a printable character (not U+0080 to U+009F), or 0.
std::size_t PrintableUtf8(std::string_view text) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  std::uint32_t code = 0;
  // Leads 0xC0, 0xC1 and those above 0xF4 fall to the else branch: they can only start overlong
  // forms or code points past U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as no character, so its bytes are escaped one
  // by one.
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0u) != 0x80u) return 0;
    code = (code << 6) | (byte(i) & 0x3Fu);
  }
  // Overlong forms, surrogates, beyond U+10FFFF, and the C1 controls.
  const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  // least[length] is the smallest code point that needs that many bytes; e.g. E0 80 80 decodes to
  // 0, below 0x800, so the overlong form gives 0.
  if (code < least[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  // e.g. C2 85 gives (0x02 << 6) | 0x05 = 0x85, a C1 control, so 0.
  if (code >= 0x80 && code <= 0x9F) return 0;
  return length;
}

void PutLine(OutputSink& sink, std::string_view text) {
  sink.Append(text);
  sink.Append(kLineEnd);
}

}  // namespace

// Each label is appended without a line end, so that PutLine puts its value on the same line.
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

std::vector<std::string> SummaryLines(std::uint64_t unknownCount, std::string_view input,
                                      std::string_view listing) {
  std::vector<std::string> lines;
  // An empty unknown-count line is left out rather than printed as a blank line.
  if (std::string count = UnknownCountLine(unknownCount); !count.empty())
    lines.push_back(std::move(count));
  lines.push_back(CompletedLine(input, listing));
  return lines;
}

std::string EscapedName(std::string_view name, Backslash backslash) {
  std::string shown;
  shown.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char ch = name[i];
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) {
      // Characters pass as they are; a byte that is not part of one, and the
      // C1 controls, which terminals obey, are shown as \xNN.
      if (const std::size_t length = PrintableUtf8(name.substr(i)); length != 0) {
        shown.append(name.substr(i, length));
        // One less than the length, because the loop's ++i steps past the last byte.
        i += length - 1;
        continue;
      }
      char hex[5];
      // Five bytes hold the four characters of \xNN and the terminating NUL.
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
      continue;
    }
    switch (c) {
      case '\n':
        shown += "\\n";
        break;
      case '\t':
        shown += "\\t";
        break;
      case '\r':
        shown += "\\r";
        break;
      case '\\':
        // Shown as one backslash where it separates folders; elsewhere it is doubled so it cannot
        // be read as the start of an escape.
        shown += backslash == Backslash::kSeparator ? "\\" : "\\\\";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          shown += hex;
        } else {
          shown += ch;
        }
    }
  }
  return shown;
}

std::string ErrorLine(std::string_view name, std::string_view reason, Backslash backslash) {
  return ErrorLine(EscapedName(name, backslash) + ": " + std::string(reason));
}

std::string ErrorLine(std::string_view reason) {
  return "Zendrik: " + std::string(reason);
}

}  // namespace zendrik
