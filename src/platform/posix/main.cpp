#include <string>
#include <vector>

#include "platform/platform.h"
#include "zendrik.h"

int main(int argc, char** argv) {
  zendrik::platform::Prepare();
  return zendrik::Run(std::vector<std::string>(argv + 1, argv + argc));
}
