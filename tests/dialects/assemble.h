// Runs the three assemblers on sources in a scratch folder, for the dialect
// checks: each source assembled with the command the writer gives, its bytes
// and the assembler's messages read back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zendrik/source.h"

namespace zendrik::dialects {

// Whether the dialect's assembler (all of its programs) is on the PATH.
bool AssemblerPresent(Dialect dialect);

struct Assembled {
  bool ok = false;                  // the command succeeded
  std::vector<std::uint8_t> bytes;  // the binary it wrote
  std::string messages;             // its standard output and error
};

// A scratch folder, removed with its files at the end.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Writes `source` as program.s or program.asm in `folder` and assembles it
// with AssembleCommand(dialect, load, "program"), through the shell.
Assembled Assemble(const std::string& folder, Dialect dialect, std::uint16_t load,
                   const std::string& source);

// The same without a shell: each program of the command started directly,
// in the current folder (which must be `folder`), for the many small runs of
// the forms check.
Assembled AssembleDirect(const std::string& folder, Dialect dialect, std::uint16_t load,
                         const std::string& source);

}  // namespace zendrik::dialects
