/*
 * Hands out the first line piece by piece from one reused buffer. Each Next call slides the
 * caller's last `keep` bytes to the front, then reads and trims new bytes with KeepFirstLine until
 * something new arrives or the line ends. Once `growAfter` line bytes have passed, the buffer is
 * swapped, only once, for the larger one.
 */
#include "listing/line_reader.h"

#include "listing/first_line.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

namespace zendrik {
namespace {

// A buffer left uninitialised: every byte is written before it is read.
std::unique_ptr<char[]> NewBuffer(std::size_t size) {
#if defined(__cpp_lib_smart_ptr_for_overwrite)
  return std::make_unique_for_overwrite<char[]>(size);
#else  // a standard library without it (emscripten's libc++): zeroed instead
  return std::make_unique<char[]>(size);
#endif
}

}  // namespace

FirstLineReader::FirstLineReader(ReadFn read, std::size_t capacity)
    : read_(std::move(read)), capacity_(capacity), buffer_(NewBuffer(capacity)) {}

FirstLineReader::FirstLineReader(ReadFn read, std::size_t capacity, std::size_t grownCapacity,
                                 std::uint64_t growAfter)
    : FirstLineReader(std::move(read), capacity) {
  if (grownCapacity > capacity) {
    grownCapacity_ = grownCapacity;
    growAfter_ = growAfter;
  }
}

std::string_view FirstLineReader::Next(std::size_t keep) {
  // Clamped so the tail never starts before the buffer; on the first call size_ is 0 and nothing
  // is kept.
  if (keep > size_) keep = size_;
  const char* const tail = buffer_.get() + size_ - keep;
  if (grownCapacity_ != 0 && lineSize_ >= growAfter_ && !done_) {
    auto grown = NewBuffer(grownCapacity_);
    std::memcpy(grown.get(), tail, keep);
    buffer_ = std::move(grown);
    capacity_ = grownCapacity_;
    grownCapacity_ = 0;
  } else {
    // memmove, since the kept tail and the buffer's start can overlap.
    std::memmove(buffer_.get(), tail, keep);
  }
  char* const buffer = buffer_.get();
  size_ = keep;
  while (!done_ && size_ < capacity_) {
    const std::ptrdiff_t got = read_(buffer + size_, capacity_ - size_);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category());
    }
    if (got == 0) {
      done_ = true;
      break;
    }
    const FirstLinePiece kept = KeepFirstLine(buffer + size_, static_cast<std::size_t>(got));
    size_ += kept.size;
    lineSize_ += kept.size;
    done_ = kept.lineEnds;
    // A read of only CRs adds nothing, so the loop reads again; e.g. keep 3 and a read of "\r\r"
    // leave size_ at 3.
    if (size_ > keep) break;  // something new to hand out
  }
  return {buffer, size_};
}

}  // namespace zendrik
