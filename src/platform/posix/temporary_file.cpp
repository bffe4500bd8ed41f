#include "platform/posix/temporary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/posix/metadata.h"
#include "platform/temporary_name.h"

namespace zendrik::posix {
namespace {

// ---------------------------------------------------------------------------
// The named temporary file of the run, for the signal handlers: the folder's
// descriptor and the name, valid while gTemporaryArmed is set. The main code
// changes them only with the cleanup signals blocked.

// Every signal whose default action ends the process, but KILL and STOP
// (which cannot be caught) and XFSZ (ignored: a size limit is a write error).
constexpr int kCleanupSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGIO
    SIGIO,
#endif
#if defined(SIGPWR) && (!defined(SIGIO) || SIGPWR != SIGIO)
    SIGPWR,
#endif
};

template <typename Visit>
void ForEachCleanupSignal(Visit visit) {
  for (const int signal : kCleanupSignals) visit(signal);
#ifdef SIGRTMIN
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) visit(signal);
#endif
}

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
  // ends by this signal, as its parent expects. A fault (SEGV, BUS) comes
  // back at once when its instruction runs again, and also ends it.
  ::raise(signal);
}

sigset_t CleanupSignals() {
  sigset_t set;
  sigemptyset(&set);
  ForEachCleanupSignal([&set](int signal) { sigaddset(&set, signal); });
  return set;
}

// A fresh name for a temporary file, in the buffer the handlers read.
void NewTemporaryName() {
  static std::uint64_t state = [] {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_nsec) ^
           (static_cast<std::uint64_t>(now.tv_sec) << 20) ^
           (static_cast<std::uint64_t>(::getpid()) << 40);
  }();
  NextTemporaryName(state, gTemporaryName);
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

}  // namespace

SignalsBlocked::SignalsBlocked() {
  const sigset_t set = CleanupSignals();
  ::sigprocmask(SIG_BLOCK, &set, &previous_);
}

SignalsBlocked::~SignalsBlocked() {
  ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

namespace {

// What a new file gets in `folder`, worked out from the umask and the
// folder's default ACL, so that no file is made for it.
NewFileMetadata NewFileHere(int folder, const std::string& name) {
  std::string folderDefault;
  if (const int error = DefaultAcl(folder, folderDefault); error != 0) Fail(name, error);
  const mode_t mask = ::umask(0);  // read by setting it; the program has one thread
  ::umask(mask);
  return NewFileIn(folderDefault, mask);
}

}  // namespace

TemporaryFile::TemporaryFile(int folder, Temporary kind, const std::string& name,
                             bool forNewListing)
    : folder_(folder) {
#ifdef O_TMPFILE
  if (kind == Temporary::kUnnamedWherePossible) {
    // Mode 0666: the kernel applies the umask and a default ACL, as to any
    // new file; no one else can reach a file without a name.
    file_ = Descriptor(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (!file_ && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
      Fail(name, errno);
    // It can be named only through /proc; without it, use a named file.
    if (file_ && ::access(LinkSource().c_str(), F_OK) != 0) file_.Reset();
    if (file_) return;
  }
#else
  (void)kind;
#endif
  if (forNewListing) newFile_ = NewFileHere(folder, name);
  // Private from its first moment: another user who opened it before its
  // mode was set would keep reading what is written into it.
  const int error = ArmTemporaryName(folder, [&](const char* temporaryName) {
    file_ =
        Descriptor(::openat(folder, temporaryName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    return file_ ? 0 : errno;
  });
  if (error != 0) Fail(name, error);
  named_ = true;
}

TemporaryFile::~TemporaryFile() {
  file_.Reset();
  if (named_) RemoveTemporaryName();
}

std::string TemporaryFile::LinkSource() const {
  return "/proc/self/fd/" + std::to_string(file_.Get());
}

int TemporaryFile::LinkAs(const char* to) {
  return ::linkat(AT_FDCWD, LinkSource().c_str(), folder_, to, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

int TemporaryFile::LinkUnderTemporaryName() {
  const int error = ArmTemporaryName(folder_, [this](const char* to) { return LinkAs(to); });
  named_ = error == 0;
  return error;
}

int TemporaryFile::RenameOver(const char* to) {
  SignalsBlocked blocked;
  if (::renameat(folder_, gTemporaryName, folder_, to) != 0) return errno;
  gTemporaryArmed = 0;
  named_ = false;
  return 0;
}

void InstallCleanupHandlers() {
  const sigset_t all = CleanupSignals();
  ForEachCleanupSignal([&all](int signal) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) return;
    // Ignored at start (nohup, a background job): it stays ignored.
    if (current.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = CleanUpAndReraise;
    action.sa_mask = all;
    ::sigaction(signal, &action, nullptr);
  });
}

}  // namespace zendrik::posix
