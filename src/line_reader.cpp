/*
 * Reads only the first line of an input, through a read function, into a fixed buffer; the line
 * ends at the first LF or Ctrl-Z, and every CR is dropped. Each Next moves the last `keep` bytes
 * handed out to the front and reads until there is something new, the buffer is full, or the line
 * has ended. Once done_ is set, no more reads happen, and later calls return only the kept bytes.
 */
#include "line_reader.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace zendrik {

namespace {
constexpr char kLineFeed = '\n';
constexpr char kCtrlZ = 26;
constexpr char kCarriageReturn = '\r';
}  // namespace

FirstLineReader::FirstLineReader(ReadFn read, std::size_t capacity)
    : read_(std::move(read)),
      capacity_(capacity),
      buffer_(std::make_unique_for_overwrite<char[]>(capacity)) {}

std::string_view FirstLineReader::Next(std::size_t keep) {
  char* const buffer = buffer_.get();
  if (keep > size_) keep = size_;
  std::memmove(buffer, buffer + size_ - keep, keep);
  size_ = keep;
  while (!done_ && size_ < capacity_) {
    const std::ptrdiff_t got = read_(buffer + size_, capacity_ - size_);
    if (got < 0) {
      // An interrupted read is retried; any other failure throws with errno.
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category());
    }
    if (got == 0) {
      done_ = true;
      break;
    }
    char* const start = buffer + size_;
    auto n = static_cast<std::size_t>(got);
    // The line ends at the first LF or Ctrl-Z; what follows is never used.
    if (const void* lf = std::memchr(start, kLineFeed, n)) {
      n = static_cast<std::size_t>(static_cast<const char*>(lf) - start);
      done_ = true;
    }
    if (const void* eof = std::memchr(start, kCtrlZ, n)) {
      n = static_cast<std::size_t>(static_cast<const char*>(eof) - start);
      done_ = true;
    }
    // CRs are never part of the line, wherever they stand.
    char* end = start + n;
    if (char* cr = static_cast<char*>(std::memchr(start, kCarriageReturn, n))) {
      char* to = cr;
      for (const char* from = cr; from < end; ++from)
        if (*from != kCarriageReturn) *to++ = *from;
      end = to;
    }
    size_ += static_cast<std::size_t>(end - start);
    // A chunk of nothing but CRs adds no bytes, so reading goes on instead of returning an
    // unchanged line.
    if (size_ > keep) break;  // something new to hand out
  }
  return {buffer, size_};
}

}  // namespace zendrik
