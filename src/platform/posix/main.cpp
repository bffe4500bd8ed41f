/*
 * Passes zendrik::Main a callable that lists the arguments after the program's own name, and exits
 * with its result.
 */
#include <string>
#include <vector>

#include "zendrik.h"

int main(int argc, char** argv) {
  return zendrik::Main([argc, argv] { return std::vector<std::string>(argv + 1, argv + argc); });
}
