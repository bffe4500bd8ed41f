#include "platform/posix/metadata.h"

#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <cerrno>

namespace zendrik::posix {
namespace {

#ifdef __linux__
constexpr const char* kAccessAcl = "system.posix_acl_access";

bool NoAclHere(int error) {
  // ENOTSUP and EOPNOTSUPP are one value on Linux.
  return error == ENODATA || error == EOPNOTSUPP;
}
#endif

}  // namespace

int AccessAcl([[maybe_unused]] int fd, std::string& acl) {
  acl.clear();
#ifdef __linux__
  // A descriptor held without opening its file (O_PATH) takes no attribute
  // calls: the file is then reached through /proc.
  const std::string held = "/proc/self/fd/" + std::to_string(fd);
  const auto get = [&](char* buffer, std::size_t size) {
    const ssize_t n = ::fgetxattr(fd, kAccessAcl, buffer, size);
    if (n >= 0 || errno != EBADF) return n;
    return ::getxattr(held.c_str(), kAccessAcl, buffer, size);
  };
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) return NoAclHere(errno) ? 0 : errno;
    acl.resize(static_cast<std::size_t>(size));
    const ssize_t n = get(acl.data(), acl.size());
    if (n >= 0) {
      acl.resize(static_cast<std::size_t>(n));
      return 0;
    }
    if (errno != ERANGE) return NoAclHere(errno) ? 0 : errno;
    // Changed size between the two calls: again.
  }
  acl.clear();
  return ERANGE;
#else
  return 0;
#endif
}

int CarryOver(int fd, const Metadata& metadata) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return errno;
  bool ownerKept = now.st_uid == metadata.owner;
  bool groupKept = now.st_gid == metadata.group;
  if (!ownerKept || !groupKept) {
    // Root may set both; a member of the group may set the group alone.
    if (::fchown(fd, metadata.owner, metadata.group) == 0) {
      ownerKept = groupKept = true;
    } else if (!groupKept && ::fchown(fd, static_cast<uid_t>(-1), metadata.group) == 0) {
      groupKept = true;
    }
  }
#ifdef __linux__
  if (!metadata.acl.empty()) {
    if (::fsetxattr(fd, kAccessAcl, metadata.acl.data(), metadata.acl.size(), 0) != 0) return errno;
  } else if (::fremovexattr(fd, kAccessAcl) != 0 && !NoAclHere(errno)) {
    return errno;
  }
#endif
  mode_t mode = metadata.mode & 07777;
  if (!ownerKept) mode &= static_cast<mode_t>(~S_ISUID);
  if (!groupKept)
    mode = (mode & static_cast<mode_t>(~(S_ISGID | S_IRWXG))) | ((mode & S_IRWXO) << 3);
  // Last: a change of owner or group clears the set-ID bits, and the mode's
  // group bits are the ACL's mask.
  if (::fchmod(fd, mode) != 0) return errno;
  return 0;
}

}  // namespace zendrik::posix
