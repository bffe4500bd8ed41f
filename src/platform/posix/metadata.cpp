#include "platform/posix/metadata.h"

#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <utility>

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

namespace {

// An ACL attribute of a file or folder; see AccessAcl.
int ReadAcl([[maybe_unused]] int fd, [[maybe_unused]] const char* attribute, std::string& acl) {
  acl.clear();
#ifdef __linux__
  // A descriptor held without opening its file (O_PATH) takes no attribute
  // calls: the file is then reached through /proc.
  const std::string held = "/proc/self/fd/" + std::to_string(fd);
  const auto get = [&](char* buffer, std::size_t size) {
    const ssize_t n = ::fgetxattr(fd, attribute, buffer, size);
    if (n >= 0 || errno != EBADF) return n;
    return ::getxattr(held.c_str(), attribute, buffer, size);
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

// The attribute's layout: a 4-byte version, then entries of a 2-byte tag,
// 2-byte permissions and a 4-byte id, all little-endian.
constexpr std::size_t kAclHeader = 4;
constexpr std::size_t kAclEntry = 8;
enum AclTag : unsigned {
  kUserObj = 0x01,
  kUser = 0x02,
  kGroupObj = 0x04,
  kGroup = 0x08,
  kMask = 0x10,
  kOther = 0x20,
};

unsigned Field(const std::string& acl, std::size_t at) {
  return static_cast<unsigned char>(acl[at]) | (static_cast<unsigned char>(acl[at + 1]) << 8U);
}

void SetPermissions(std::string& acl, std::size_t entry, unsigned permissions) {
  acl[entry + 2] = static_cast<char>(permissions & 0xFFU);
  acl[entry + 3] = static_cast<char>(permissions >> 8U);
}

}  // namespace

int AccessAcl(int fd, std::string& acl) {
#ifdef __linux__
  return ReadAcl(fd, kAccessAcl, acl);
#else
  return ReadAcl(fd, nullptr, acl);
#endif
}

int DefaultAcl(int fd, std::string& acl) {
#ifdef __linux__
  return ReadAcl(fd, "system.posix_acl_default", acl);
#else
  return ReadAcl(fd, nullptr, acl);
#endif
}

NewFileMetadata NewFileIn(std::string_view folderDefault, mode_t umask) {
  constexpr mode_t kCreateMode = 0666;
  NewFileMetadata made{kCreateMode & ~umask & 07777, {}};
  if (folderDefault.size() <= kAclHeader || (folderDefault.size() - kAclHeader) % kAclEntry != 0)
    return made;
  // posix_acl_create_masq: each owner-class entry and the mode mask each other.
  std::string acl(folderDefault);
  unsigned mode = kCreateMode;
  bool extended = false;  // named entries or a mask: the mode alone cannot say it
  std::size_t groupClass = std::string::npos;
  std::size_t mask = std::string::npos;
  for (std::size_t at = kAclHeader; at < acl.size(); at += kAclEntry) {
    const unsigned permissions = Field(acl, at + 2);
    switch (Field(acl, at)) {
      case kUserObj:
        SetPermissions(acl, at, permissions & ((mode >> 6U) | ~07U));
        mode &= (Field(acl, at + 2) << 6U) | ~0700U;
        break;
      case kUser:
      case kGroup:
        extended = true;
        break;
      case kGroupObj:
        groupClass = at;
        break;
      case kOther:
        SetPermissions(acl, at, permissions & (mode | ~07U));
        mode &= Field(acl, at + 2) | ~07U;
        break;
      case kMask:
        mask = at;
        extended = true;
        break;
      default:
        return made;  // not an ACL the kernel would take
    }
  }
  const std::size_t group = mask != std::string::npos ? mask : groupClass;
  if (group == std::string::npos) return made;
  SetPermissions(acl, group, Field(acl, group + 2) & ((mode >> 3U) | ~07U));
  mode &= (Field(acl, group + 2) << 3U) | ~070U;
  made.mode = static_cast<mode_t>(mode & 0777U);
  if (extended) made.acl = std::move(acl);
  return made;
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
