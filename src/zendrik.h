// The driver: one run of the program from the command line to the summary.
#pragma once

#include <string>
#include <vector>

namespace zendrik {

// The console lines the program writes, each ended by CR LF.
inline constexpr const char* kBanner = "Zendrik 0.1 by Tolvane";

// Runs the program on its arguments (without the program name) and returns
// the exit status: 0 at every orderly end, 1 when a file operation fails
// (reported on standard error as "Zendrik: NAME: reason").
int Zendrik(const std::vector<std::string>& arguments);

}  // namespace zendrik
