// Reads the first line of the input in pieces, so a line of any length takes
// constant memory: the line ends at the first LF or Ctrl-Z (or the end of the
// file), every CR is dropped, every other byte is kept, and nothing after the
// line's end is read.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace zendrik {

class FirstLineReader {
 public:
  // Reads like read(2): bytes read, 0 at the end, -1 with errno on failure.
  using ReadFn = std::function<std::ptrdiff_t(char* buffer, std::size_t size)>;

  FirstLineReader(ReadFn read, std::size_t capacity);

  // The next piece of the line. The `keep` last characters of the previous
  // piece (fewer than the capacity) come first, then as many new characters
  // as one read brings. Throws std::system_error when a read fails.
  std::string_view Next(std::size_t keep);

  // True once the line is complete: the last piece returned ends it.
  bool Done() const { return done_; }

 private:
  ReadFn read_;
  std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  std::size_t size_ = 0;
  bool done_ = false;
};

}  // namespace zendrik
