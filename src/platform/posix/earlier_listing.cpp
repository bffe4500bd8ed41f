#include "platform/posix/earlier_listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <utility>

#include "platform/posix/link_rules.h"

namespace zendrik::posix {
namespace {

#ifdef O_PATH
constexpr int kHoldFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int kHoldFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
#endif

// The file flags that make the kernel refuse a change: chattr +i and +a.
struct FileFlags {
  bool immutable = false;
  bool appendOnly = false;
};

FileFlags FlagsOf([[maybe_unused]] int fd) {
  FileFlags flags;
#if defined(STATX_ATTR_IMMUTABLE) && defined(STATX_ATTR_APPEND)
  struct statx info {};
  if (::statx(fd, "", AT_EMPTY_PATH, 0, &info) == 0) {
    const auto has = [&info](std::uint64_t attribute) {
      return (info.stx_attributes_mask & attribute) != 0 && (info.stx_attributes & attribute) != 0;
    };
    flags.immutable = has(STATX_ATTR_IMMUTABLE);
    flags.appendOnly = has(STATX_ATTR_APPEND);
  }
#endif
  return flags;
}

// Whether the caller may act as the owner of any file (CAP_FOWNER), which
// lifts the sticky folder's rule.
bool MayOwnAnyFile() {
#ifdef __linux__
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
  return (data[CAP_FOWNER / 32].effective & (1U << (CAP_FOWNER % 32))) != 0;
#else
  return ::geteuid() == 0;
#endif
}

// The file a held descriptor stands for, as a name the system follows.
std::string ProcName(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

std::optional<EarlierListing> EarlierListing::Hold(const Target& target, const std::string& name) {
  Descriptor file(::openat(target.folder.Get(), target.file.c_str(), kHoldFlags));
  if (!file) {
    if (errno == ENOENT) return std::nullopt;
    Fail(name, errno);
  }
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0) Fail(name, errno);
  if (info.st_dev != target.existing->st_dev || info.st_ino != target.existing->st_ino ||
      !S_ISREG(info.st_mode))
    return std::nullopt;
  return EarlierListing(std::move(file));
}

void EarlierListing::CheckReplaceable(const Target& target, const std::string& name) const {
  // Write access as an open for writing would check it (mode, ACL, a
  // read-only file system, an immutable file), without the open.
  if (::faccessat(AT_FDCWD, ProcName(file_.Get()).c_str(), W_OK, AT_EACCESS) != 0) {
    if (errno != ENOENT) Fail(name, errno);
    // No /proc: by the name, which led to this file a moment ago.
    if (::faccessat(target.folder.Get(), target.file.c_str(), W_OK,
                    AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
      Fail(name, errno);
  }
  // An append-only listing takes no truncation; neither kind of folder lets
  // the earlier listing's name go to another file.
  const FileFlags file = FlagsOf(file_.Get());
  const FileFlags folder = FlagsOf(target.folder.Get());
  if (file.immutable || file.appendOnly || folder.immutable || folder.appendOnly) Fail(name, EPERM);
  struct stat listing {};
  struct stat place {};
  if (::fstat(file_.Get(), &listing) != 0 || ::fstat(target.folder.Get(), &place) != 0)
    Fail(name, errno);
  if ((place.st_mode & S_ISVTX) != 0 &&
      !MayReplaceInStickyFolder({place.st_mode, place.st_uid}, listing.st_uid, ::geteuid(),
                                MayOwnAnyFile()))
    Fail(name, EPERM);
}

Metadata EarlierListing::Read(const std::string& name) const {
  struct stat info {};
  if (::fstat(file_.Get(), &info) != 0) Fail(name, errno);
  Metadata metadata{info.st_uid, info.st_gid, info.st_mode & 07777, {}};
  if (const int error = AccessAcl(file_.Get(), metadata.acl); error != 0) Fail(name, error);
  return metadata;
}

void CheckFolderTakesNewFile(const Target& target, const std::string& name) {
  if (FlagsOf(target.folder.Get()).immutable) Fail(name, EPERM);
}

}  // namespace zendrik::posix
