// zendrik-source's run, from its arguments (without the program's name) to
// its exit status: 0 done, 1 a file could not be read or written, 2 bad
// options, marks or image.
#pragma once

#include <string>
#include <vector>

namespace zendrik {

int RunSource(const std::vector<std::string>& arguments);

}  // namespace zendrik
