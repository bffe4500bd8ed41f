/*
 * Runs Zendrik on the arguments after the program name and exits with its result.
 */
#include <string>
#include <vector>

#include "zendrik.h"

int main(int argc, char** argv) {
  return zendrik::Zendrik(std::vector<std::string>(argv + 1, argv + argc));
}
