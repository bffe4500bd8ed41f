// The driver: one run of the program from the command line to the summary,
// the same on every platform.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zendrik {

// The program from its entry point, the same on every platform: memory kept
// aside so that running out of it anywhere ends as the line "Zendrik: out
// of memory" (with the input's name once there is one) and exit status 1,
// never an abort; the platform prepared; the arguments taken from
// `arguments` (the platform's conversion, which may allocate); one run.
int Main(const std::function<std::vector<std::string>()>& arguments);

// Runs the program on its arguments (without the program name) and returns
// the exit status: 0 at every orderly end, 1 when a file operation fails
// (reported on standard error as "Zendrik: NAME: reason").
int Run(const std::vector<std::string>& arguments);

}  // namespace zendrik
