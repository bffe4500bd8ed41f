#include "platform/posix/io.h"

#include <unistd.h>

namespace zendrik::posix {
namespace {

bool gFilled[3] = {false, false, false};

}  // namespace

void WriteAll(int fd, std::string_view bytes, const std::string& name, WriteFunction write) {
  if (write == nullptr) write = ::write;
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(name, errno);
    }
    // Taking nothing would loop for ever; a full device is what it means.
    if (n == 0) Fail(name, ENOSPC);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void NoteFilledStream(int fd) {
  if (fd >= 0 && fd < 3) gFilled[fd] = true;
}

bool FilledStream(int fd) {
  return fd >= 0 && fd < 3 && gFilled[fd];
}

bool AnyFilledStream() {
  return gFilled[0] || gFilled[1] || gFilled[2];
}

void Descriptor::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int Descriptor::Close() {
  const int fd = Release();
  if (fd < 0) return 0;
  // After an interrupted close the descriptor is gone all the same (Linux);
  // it is not retried.
  return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

}  // namespace zendrik::posix
