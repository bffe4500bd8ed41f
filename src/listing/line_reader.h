// Reads the first line of the input in pieces, so a line of any length takes
// constant memory: the line ends at the first LF or Ctrl-Z (or the end of the
// file), every CR is dropped, every other byte is kept, and nothing after the
// line's end is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace zendrik {

class FirstLineReader {
 public:
  // Reads like read(2): bytes read, 0 at the end, -1 with errno on failure.
  using ReadFn = std::function<std::ptrdiff_t(char* buffer, std::size_t size)>;

  FirstLineReader(ReadFn read, std::size_t capacity);

  // The same, with a buffer of `capacity` bytes that is replaced by one of
  // `grownCapacity` once the line has brought `growAfter` characters: a short
  // line touches few pages, a long one is read in fewer, larger pieces.
  FirstLineReader(ReadFn read, std::size_t capacity, std::size_t grownCapacity,
                  std::uint64_t growAfter);

  // The next piece of the line. The `keep` last characters of the previous
  // piece (fewer than the capacity the reader started with) come first, then
  // as many new characters as one read brings. Throws std::system_error when
  // a read fails.
  std::string_view Next(std::size_t keep);

  // True once the line is complete: the last piece returned ends it.
  bool Done() const { return done_; }

 private:
  ReadFn read_;
  std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  std::size_t size_ = 0;
  bool done_ = false;
  std::size_t grownCapacity_ = 0;  // 0 once grown, or when it never grows
  std::uint64_t growAfter_ = 0;
  std::uint64_t lineSize_ = 0;  // characters of the line brought so far
};

}  // namespace zendrik
