#include "platform/posix/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <ctime>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/posix/io.h"

namespace zendrik::posix {
namespace {

// A folder opened only to work relative to it.
#ifdef O_PATH
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// ---------------------------------------------------------------------------
// The named temporary file of the run, for the signal handlers: the folder's
// descriptor and the name, valid while gTemporaryArmed is set. The main code
// changes them only with the cleanup signals blocked.

constexpr int kCleanupSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};
constexpr std::size_t kTemporaryNameSize = 15;  // ".Zendrik-" and six characters

int gTemporaryFolder = -1;
char gTemporaryName[kTemporaryNameSize + 1];
volatile sig_atomic_t gTemporaryArmed = 0;

extern "C" void CleanUpAndReraise(int signal) {
  // Only async-signal-safe calls: unlinkat, sigaction, raise.
  if (gTemporaryArmed != 0) ::unlinkat(gTemporaryFolder, gTemporaryName, 0);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  // Delivered when the handler returns, with the default action: the run
  // ends by this signal, as its parent expects.
  ::raise(signal);
}

sigset_t CleanupSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kCleanupSignals) sigaddset(&set, signal);
  return set;
}

// The cleanup signals held back for a scope: a handler then never sees a
// name half written, nor the moment between a rename and the disarming.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    const sigset_t set = CleanupSignals();
    ::sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalsBlocked() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// A fresh short name for a temporary file, the same length whatever the
// listing's name, so that any valid listing name works.
void NewTemporaryName() {
  static std::uint64_t state = [] {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_nsec) ^
           (static_cast<std::uint64_t>(now.tv_sec) << 20) ^
           (static_cast<std::uint64_t>(::getpid()) << 40);
  }();
  state += 0x9E3779B97F4A7C15ULL;  // splitmix64
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  static constexpr std::string_view kPrefix = ".Zendrik-";
  static constexpr std::string_view kLetters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static_assert(kPrefix.size() + 6 == kTemporaryNameSize);
  std::memcpy(gTemporaryName, kPrefix.data(), kPrefix.size());
  for (std::size_t i = kPrefix.size(); i < kTemporaryNameSize; ++i) {
    gTemporaryName[i] = kLetters[z % kLetters.size()];
    z /= kLetters.size();
  }
  gTemporaryName[kTemporaryNameSize] = '\0';
}

// Gives a file in `folder` a temporary name by `make` (which returns 0 or
// an errno value, EEXIST for a name in use); the name stays armed for the
// handlers until Disarm. Returns 0 or the errno value of the failure.
template <typename Make>
int ArmTemporaryName(int folder, Make make) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    {
      SignalsBlocked blocked;
      NewTemporaryName();
      gTemporaryFolder = folder;
      gTemporaryArmed = 1;
    }
    const int error = make(static_cast<const char*>(gTemporaryName));
    if (error == 0) return 0;
    {
      SignalsBlocked blocked;
      gTemporaryArmed = 0;
    }
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

void RemoveTemporaryName() {
  SignalsBlocked blocked;
  if (gTemporaryArmed != 0) ::unlinkat(gTemporaryFolder, gTemporaryName, 0);
  gTemporaryArmed = 0;
}

void DisarmTemporaryName() {
  SignalsBlocked blocked;
  gTemporaryArmed = 0;
}

// ---------------------------------------------------------------------------
// Where a listing name leads.

struct Target {
  Descriptor folder;                    // the final folder, opened once
  std::string file;                     // the final name in it
  std::optional<struct stat> existing;  // what is there, not following a link
  int ownDescriptor = -1;               // the name is the program's open descriptor N
  bool direct = false;                  // not a name in a folder ("x/", "."): open it as it is
};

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

// The descriptor number a name in that folder stands for, if it is open.
std::optional<int> OpenDescriptor(const std::string& file) {
  if (file.empty() || file.size() > 9) return std::nullopt;
  int number = 0;
  for (const char c : file) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  if (::fcntl(number, F_GETFD) == -1) return std::nullopt;
  return number;
}

// Follows the name's symbolic links to a final folder and name. Each hop
// opens the folder once and looks at the name relative to it, so the later
// steps (the look at the earlier file, the temporary file, the link and the
// rename) all happen in that one folder, onto that one name: a folder or
// link swapped in the path afterwards cannot redirect them, and a file
// swapped in at the name can at worst lend its own owner and mode to the
// new listing at that same name, never one file's to another.
Target Resolve(const std::string& name) {
  if (name.empty()) Fail(name, ENOENT);
  Target target;
  int base = AT_FDCWD;
  std::string path = name;
  for (int hop = 0; hop < 40; ++hop) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    if (file.empty() || file == "." || file == "..") {
      target.direct = true;
      return target;
    }
    target.folder = Opened(::openat(base, folder.c_str(), kFolderFlags), name);
    base = target.folder.Get();
    if (const auto number = OpenDescriptor(file); number && OwnDescriptorFolder(base)) {
      target.ownDescriptor = *number;
      return target;
    }
    struct stat info {};
    if (::fstatat(base, file.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) Fail(name, errno);
      target.file = std::move(file);
      return target;
    }
    if (!S_ISLNK(info.st_mode)) {
      target.file = std::move(file);
      target.existing = info;
      return target;
    }
    char link[PATH_MAX];
    const ssize_t n = ::readlinkat(base, file.c_str(), link, sizeof link);
    if (n < 0) Fail(name, errno);
    // Relative to the link's own folder, which `base` is.
    path.assign(link, static_cast<std::size_t>(n));
  }
  Fail(name, ELOOP);
}

// ---------------------------------------------------------------------------
// The two kinds of output.

// Written in place: a device, a pipe, or one of the program's descriptors
// (not closed here: it is the caller's, with its offset and append mode).
class StreamOutput final : public platform::Output {
 public:
  // One of the program's own descriptors, left open.
  StreamOutput(std::string name, int borrowed) : name_(std::move(name)), fd_(borrowed) {}
  // A descriptor opened for the listing, closed at commit.
  StreamOutput(std::string name, Descriptor opened)
      : name_(std::move(name)), owned_(std::move(opened)), fd_(owned_.Get()) {}
  void Write(std::string_view bytes) override { WriteAll(fd_, bytes, name_); }
  void Commit() override {
    if (owned_) {
      if (const int error = owned_.Close(); error != 0) Fail(name_, error);
    }
  }

 private:
  std::string name_;
  Descriptor owned_;
  int fd_;
};

// A file written beside the listing and put in place when complete.
class FileOutput final : public platform::Output {
 public:
  FileOutput(std::string name, Target target, Temporary temporary)
      : name_(std::move(name)), target_(std::move(target)) {
    const int folder = target_.folder.Get();
    if (target_.existing) {
      // As a direct open for writing would: refused where the user may not
      // write (also when the listing is the input), allowed to root.
      const Descriptor probe =
          Opened(::openat(folder, target_.file.c_str(),
                          O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC),
                 name_);
      struct stat info {};
      if (::fstat(probe.Get(), &info) != 0) Fail(name_, errno);
      target_.existing = info;
    }
#ifdef O_TMPFILE
    if (temporary == Temporary::kUnnamedWherePossible) {
      // Mode 0666: the kernel applies the umask and a default ACL.
      file_ = Descriptor(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
      if (!file_ && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
        Fail(name_, errno);
      // It can be named only through /proc; without it, use a named file.
      if (file_ && ::access(LinkSource().c_str(), F_OK) != 0) file_.Reset();
      unnamed_ = static_cast<bool>(file_);
    }
#else
    (void)temporary;
#endif
    if (!unnamed_) {
      const int error = ArmTemporaryName(folder, [&](const char* temporaryName) {
        file_ = Descriptor(
            ::openat(folder, temporaryName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        return file_ ? 0 : errno;
      });
      if (error != 0) Fail(name_, error);
      named_ = true;
    }
    if (target_.existing) {
      // A replaced listing keeps the earlier file's owner where we may set
      // it (as root) and its permission bits; the owner first, since a
      // change of owner clears the set-user-ID bits.
      const struct stat& earlier = *target_.existing;
      if (earlier.st_uid != ::geteuid() || earlier.st_gid != ::getegid()) [[maybe_unused]]
        const int ignored = ::fchown(file_.Get(), earlier.st_uid, earlier.st_gid);
      if (::fchmod(file_.Get(), earlier.st_mode & 07777) != 0) {
        const int error = errno;
        Discard();
        Fail(name_, error);
      }
    }
  }

  ~FileOutput() override {
    Discard();
  }

  void Write(std::string_view bytes) override {
    WriteAll(file_.Get(), bytes, name_);
  }

  void Commit() override {
    const int folder = target_.folder.Get();
    const char* const file = target_.file.c_str();
    SignalsBlocked blocked;
    bool placed = false;  // the file is at the listing's name already
    if (unnamed_) {
      const std::string source = LinkSource();
      auto link = [&](const char* to) {
        return ::linkat(AT_FDCWD, source.c_str(), folder, to, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
      };
      // No earlier listing: straight to its name, so nothing named is ever
      // left behind. Otherwise under a temporary name, renamed over it.
      int error = target_.existing ? EEXIST : link(file);
      placed = error == 0;
      if (error == EEXIST) {
        error = ArmTemporaryName(folder, link);
        named_ = error == 0;
      }
      if (error != 0) Fail(name_, error);
    }
    // The close can report a delayed write error: only then is the file whole.
    if (const int error = file_.Close(); error != 0) {
      if (placed) ::unlinkat(folder, file, 0);
      Discard();
      Fail(name_, error);
    }
    if (named_) {
      if (::renameat(folder, gTemporaryName, folder, file) != 0) {
        const int error = errno;
        Discard();
        Fail(name_, error);
      }
      DisarmTemporaryName();
      named_ = false;
    }
  }

 private:
  std::string LinkSource() const {
    return "/proc/self/fd/" + std::to_string(file_.Get());
  }

  // Removes what this run made: the named temporary file, if any.
  void Discard() {
    file_.Reset();
    if (named_) RemoveTemporaryName();
    named_ = false;
  }

  std::string name_;
  Target target_;
  Descriptor file_;
  bool unnamed_ = false;
  bool named_ = false;  // a temporary name is armed for the handlers
};

}  // namespace

std::unique_ptr<platform::Output> OpenOutputFile(const std::string& name, Temporary temporary) {
  Target target = Resolve(name);
  if (target.ownDescriptor >= 0) return std::make_unique<StreamOutput>(name, target.ownDescriptor);
  if (target.direct) {
    // "dir/" or ".": fails as a direct open does (a folder, not a folder).
    return std::make_unique<StreamOutput>(
        name, Opened(::open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC), name));
  }
  if (target.existing && !S_ISREG(target.existing->st_mode)) {
    // A device or a named pipe is written as it is; a folder fails here.
    return std::make_unique<StreamOutput>(
        name, Opened(::openat(target.folder.Get(), target.file.c_str(),
                              O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC),
                     name));
  }
  return std::make_unique<FileOutput>(name, std::move(target), temporary);
}

void InstallCleanupHandlers() {
  const sigset_t all = CleanupSignals();
  for (const int signal : kCleanupSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) continue;
    // Ignored at start (nohup, a background job): it stays ignored.
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = CleanUpAndReraise;
    action.sa_mask = all;
    ::sigaction(signal, &action, nullptr);
  }
}

}  // namespace zendrik::posix
