// The fixed texts of the listing and of the console, shared by the program
// and every other front end, so that each is stated once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/sink.h"

namespace zendrik {

// The eight header lines: a rule, the title, the date and the time of the
// run (as the caller's platform writes them; the date is read first), a rule,
// an empty line, the origin and an empty line.
void WriteHeader(OutputSink& sink, std::string_view date, std::string_view time);
// The empty line and ".end" after the body.
void WriteTrailer(OutputSink& sink);

// Console lines, without their line end.
std::span<const std::string_view> UsageLines();
std::string MissingInputLine(std::string_view input);
// Empty when the count is 0: the console then says nothing about it.
std::string UnknownCountLine(std::uint64_t count);
std::string CompletedLine(std::string_view input, std::string_view listing);
// The lines after the listing is closed: the unknown opcodes' line where it
// says something, then the completion line.
std::vector<std::string> SummaryLines(std::uint64_t unknownCount, std::string_view input,
                                      std::string_view listing);

// How error messages show names. Where a backslash separates folders (as on
// Windows) it is shown as it is; elsewhere it is escaped like the controls.
enum class Backslash { kEscaped, kSeparator };

// A name as an error message shows it: control bytes, DEL, the C1 controls,
// bytes that are not part of valid UTF-8 and the backslash escaped (\n, \t,
// \r, \\, \xNN), so that the message stays one line and drives no terminal.
std::string EscapedName(std::string_view name, Backslash backslash);

// The standard-error line of a failed run, "Zendrik: NAME: reason", the name
// escaped; without a name, "Zendrik: reason".
std::string ErrorLine(std::string_view name, std::string_view reason, Backslash backslash);
std::string ErrorLine(std::string_view reason);
// ErrorLine("out of memory"), for the one moment when not even it can be
// built.
inline constexpr std::string_view kOutOfMemoryLine = "Zendrik: out of memory";

}  // namespace zendrik
