#include "platform/posix/listing_path.h"

#include <fcntl.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <climits>
#include <utility>

#include "platform/posix/link_rules.h"

namespace zendrik::posix {
namespace {

// A folder opened only to work relative to it.
#ifdef O_PATH
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// The kernel's own limit on the links followed for one name.
constexpr int kMaxLinks = 40;

struct Split {
  std::string folder;
  std::string file;
};

Split SplitName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool NotAName(const std::string& file) {
  return file.empty() || file == "." || file == "..";
}

bool SameFile(const struct stat& a, const char* path) {
  struct stat b {};
  return ::stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `folder` is the listing of this process's open descriptors, which
// /dev/fd, /dev/stdout and /dev/stderr lead to.
bool OwnDescriptorFolder(int folder) {
  struct stat info {};
  if (::fstat(folder, &info) != 0) return false;
  return SameFile(info, "/proc/self/fd") || SameFile(info, "/proc/thread-self/fd") ||
         SameFile(info, "/dev/fd");
}

// The descriptor number a name in that folder stands for, read as the kernel
// reads it: decimal digits, no leading zero. `walking` is the folder's own
// descriptor, which the caller did not open.
std::optional<int> DescriptorNumber(const std::string& file, int walking) {
  if (file.empty() || file.size() > 9 || (file.size() > 1 && file[0] == '0')) return std::nullopt;
  int number = 0;
  for (const char c : file) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  if (number == walking || ::fcntl(number, F_GETFD) == -1) return std::nullopt;
  return number;
}

// A link of /proc (a process's descriptors, its cwd and root): its text is
// not where it leads, so only the kernel can follow it.
bool OnProc([[maybe_unused]] int folder) {
#ifdef __linux__
  constexpr long kProcMagic = 0x9fa0;
  struct statfs info {};
  return ::fstatfs(folder, &info) == 0 && static_cast<long>(info.f_type) == kProcMagic;
#else
  return false;
#endif
}

FolderFacts FactsOf(int folder, const std::string& name) {
  struct stat info {};
  if (::fstat(folder, &info) != 0) Fail(name, errno);
  return {info.st_mode, info.st_uid};
}

// The settings are read only where they can matter: in a sticky folder.
const ProtectionSettings& Settings() {
  static const ProtectionSettings settings = ReadProtectionSettings();
  return settings;
}

// Each hop opens the folder once and looks at the name relative to it, so
// the later steps (the look at the earlier file, the temporary file, the link
// and the rename) all happen in that one folder, onto that one name: a folder
// or link swapped in the path afterwards cannot redirect them. Links in the
// folder part are followed by the kernel, which applies its rules there; the
// last links are followed here, so the rules are applied here, unless the
// walk only looks (`applyRules` false). A name that leads to a standard
// stream closed at start ends with `closedStream` set.
Target Walk(const std::string& name, bool applyRules) {
  if (name.empty()) Fail(name, ENOENT);
  Target target;
  int base = AT_FDCWD;
  std::string path = name;
  for (int links = 0;;) {
    Split split = SplitName(path);
    if (NotAName(split.file)) {
      target.direct = true;
      return target;
    }
    target.folder = Opened(::openat(base, split.folder.c_str(), kFolderFlags), name);
    base = target.folder.Get();
    if (OwnDescriptorFolder(base)) {
      const auto number = DescriptorNumber(split.file, base);
      // Not open: the name leads nowhere, as it would for a shell.
      if (!number) Fail(name, ENOENT);
      target.ownDescriptor = *number;
      target.closedStream = FilledStream(*number);
      return target;
    }
    struct stat info {};
    if (::fstatat(base, split.file.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) Fail(name, errno);
      target.file = std::move(split.file);
      return target;
    }
    if (!S_ISLNK(info.st_mode)) {
      // A redirection opens an existing file with O_CREAT.
      if (applyRules) {
        const FolderFacts folder = FactsOf(base, name);
        if ((folder.mode & S_ISVTX) != 0 &&
            !MayOpenExistingToCreate(folder, info.st_mode, info.st_uid, ::geteuid(), Settings()))
          Fail(name, EACCES);
      }
      target.file = std::move(split.file);
      target.existing = info;
      return target;
    }
    if (OnProc(base)) {
      target.file = std::move(split.file);
      target.kernelLink = true;
      return target;
    }
    if (applyRules) {
      const FolderFacts folder = FactsOf(base, name);
      if ((folder.mode & S_ISVTX) != 0 &&
          !MayFollowLink(folder, info.st_uid, ::geteuid(), Settings().symlinks))
        Fail(name, EACCES);
    }
    if (++links > kMaxLinks) Fail(name, ELOOP);
    char link[PATH_MAX];
    const ssize_t n = ::readlinkat(base, split.file.c_str(), link, sizeof link);
    if (n < 0) Fail(name, errno);
    // Relative to the link's own folder, which `base` is.
    path.assign(link, static_cast<std::size_t>(n));
  }
}

}  // namespace

Target FindTarget(const std::string& name) {
  Target target = Walk(name, true);
  // A standard stream closed at start leads nowhere, as for a shell.
  if (target.closedStream) Fail(name, ENOENT);
  return target;
}

bool LeadsToClosedStream(const std::string& name) {
  if (!AnyFilledStream()) return false;
  try {
    return Walk(name, false).closedStream;
  } catch (const FileError&) {
    return false;  // leads nowhere at all: the existence check says so
  }
}

}  // namespace zendrik::posix
