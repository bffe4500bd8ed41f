// The first-line rule: the program's input is the first line of a file. The
// line ends at the first LF or Ctrl-Z (or the end of the file), every CR is
// dropped wherever it stands, and every other byte is kept as it is.
#pragma once

#include <cstddef>

namespace zendrik {

struct FirstLinePiece {
  std::size_t size;  // bytes of the line kept at the start of the piece
  bool lineEnds;     // the piece held the line's end: nothing after it counts
};

// Applies the rule to the next bytes of a file, in place: drops the CRs,
// cuts at an LF or Ctrl-Z, and says how many bytes of the line remain at the
// start of `bytes`.
FirstLinePiece KeepFirstLine(char* bytes, std::size_t size);

}  // namespace zendrik
