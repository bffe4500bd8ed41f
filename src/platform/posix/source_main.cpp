/*
 * Prepares the platform, then runs RunSource on every argument but the program name.
 */
#include <string>
#include <vector>

#include "platform/platform.h"
#include "zendrik_source.h"

int main(int argc, char** argv) {
  zendrik::platform::Prepare();
  return zendrik::RunSource(std::vector<std::string>(argv + 1, argv + argc));
}
