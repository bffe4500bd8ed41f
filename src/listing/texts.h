// The fixed texts of the listing and of the console, shared by the program
// and every other front end, so that each is stated once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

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

}  // namespace zendrik
