#include "platform/posix/io.h"

#include <unistd.h>

namespace zendrik::posix {

void WriteAll(int fd, std::string_view bytes, const std::string& name) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(name, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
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
