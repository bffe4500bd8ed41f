// The driver: one run of the program from the command line to the summary,
// the same on every platform.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zendrik {

// Runs the program on its arguments (without the program name) and returns
// the exit status: 0 at every orderly end, 1 when a file operation fails
// (reported on standard error as "Zendrik: NAME: reason").
int Run(const std::vector<std::string>& arguments);

// A name as an error message shows it: control bytes, DEL and the backslash
// escaped, so that the message stays one line and drives no terminal.
std::string EscapedName(std::string_view name);

}  // namespace zendrik
