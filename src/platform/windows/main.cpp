#include <string>
#include <vector>

#include "platform/windows/io.h"
#include "zendrik.h"

// The arguments as UTF-16, the system's own form, converted to UTF-8 for the
// driver; the platform layer converts names back for the system.
int wmain(int argc, wchar_t** argv) {
  return zendrik::Main([argc, argv] {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(zendrik::windows::Utf8(argv[i]));
    return arguments;
  });
}
