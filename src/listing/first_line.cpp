/*
 * Trims one block of read bytes to what belongs to the first line: it cuts at the earliest LF or
 * Ctrl-Z, squeezes out CRs in place, and returns the kept length and whether the line ended here.
 */
#include "listing/first_line.h"

#include <cstring>

namespace zendrik {
namespace {
constexpr char kLineFeed = '\n';
constexpr char kCtrlZ = 26;
constexpr char kCarriageReturn = '\r';
}  // namespace

FirstLinePiece KeepFirstLine(char* bytes, std::size_t size) {
  bool lineEnds = false;
  if (const void* lf = std::memchr(bytes, kLineFeed, size)) {
    size = static_cast<std::size_t>(static_cast<const char*>(lf) - bytes);
    lineEnds = true;
  }
  // Searched only before any LF, so whichever terminator comes first wins.
  if (const void* eof = std::memchr(bytes, kCtrlZ, size)) {
    size = static_cast<std::size_t>(static_cast<const char*>(eof) - bytes);
    lineEnds = true;
  }
  char* const end = bytes + size;
  if (char* cr = static_cast<char*>(std::memchr(bytes, kCarriageReturn, size))) {
    char* to = cr;
    for (const char* from = cr; from < end; ++from)
      if (*from != kCarriageReturn) *to++ = *from;
    size = static_cast<std::size_t>(to - bytes);
  }
  return {size, lineEnds};
}

}  // namespace zendrik
