// Small POSIX helpers shared by the console and the listing file.
#pragma once

#include <cerrno>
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

// Writes all bytes, resuming after interruptions and short writes; a failure
// throws with `name`.
void WriteAll(int fd, std::string_view bytes, const std::string& name);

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
