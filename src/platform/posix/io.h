// Small POSIX helpers shared by the console and the listing file.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace zendrik::posix {

// The system's text for an errno value.
inline std::string Reason(int error) {
  return std::strerror(error);
}

[[noreturn]] inline void Fail(const std::string& name, int error) {
  throw FileError(name, Reason(error));
}

// The system's write, or a stand-in that tests use to feed short and
// interrupted writes.
using WriteFunction = ssize_t (*)(int fd, const void* data, std::size_t size);

// Writes all bytes, resuming after interruptions and short writes; a failure
// throws with `name`. A write that takes nothing counts as a full device.
void WriteAll(int fd, std::string_view bytes, const std::string& name,
              WriteFunction write = nullptr);

// The standard streams (0, 1, 2) that were closed at start and that
// start-up filled in with the null device so that no file takes their
// numbers. A name that leads to one leads to a closed stream.
void NoteFilledStream(int fd);
bool FilledStream(int fd);
bool AnyFilledStream();

// A descriptor closed on every way out.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { Reset(); }
  Descriptor(Descriptor&& other) noexcept : fd_(other.Release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.Release();
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int Get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset();
  // Closes and reports the close's own error (which can be a delayed write
  // error); 0 or the errno value.
  int Close();

 private:
  int fd_ = -1;
};

// The result of an open for `name`, or its failure thrown.
inline Descriptor Opened(int fd, const std::string& name) {
  if (fd < 0) Fail(name, errno);
  return Descriptor(fd);
}

}  // namespace zendrik::posix
