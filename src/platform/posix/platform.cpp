// The POSIX platform layer: standard streams, signals, the input file, the
// console and the date and time.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <csignal>

#include <cerrno>
#include <ctime>

#include "platform/platform.h"
#include "platform/posix/io.h"
#include "platform/posix/listing_path.h"
#include "platform/posix/output_file.h"
#include "platform/posix/time_style.h"

namespace zendrik::platform {
namespace {

using posix::Descriptor;
using posix::Fail;

class InputFile final : public Input {
 public:
  explicit InputFile(const std::string& name)
      : name_(name),
        fd_(posix::Opened(::open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC), name)) {}
  std::optional<FileIdentity> Identity() const override { return posix::IdentityOf(fd_.Get()); }
  std::size_t Read(char* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t n = ::read(fd_.Get(), buffer, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) Fail(name_, errno);
    }
  }

 private:
  std::string name_;
  Descriptor fd_;
};

const posix::TimeStyle& TimeStyleOfTheRun() {
  static const posix::TimeStyle style = posix::TimeStyle::FromEnvironment();
  return style;
}

}  // namespace

void Prepare() {
  // A standard stream closed at start would hand its number to the first
  // file opened, and a listing named /dev/stderr would then replace it. Each
  // is opened on the null device; standard output read-only, so that writing
  // to a closed standard output still fails.
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int flags = fd == STDERR_FILENO ? O_WRONLY : O_RDONLY;
    const int opened = ::open("/dev/null", flags);
    if (opened >= 0 && opened != fd) ::close(opened);  // cannot happen: the lowest number is taken
    if (opened == fd) posix::NoteFilledStream(fd);
  }
  // The header's date and time formats and the time zone, loaded now: with
  // few descriptors left once the files are open, they could not be.
  ::tzset();
  TimeStyleOfTheRun();
  // A file-size limit becomes an ordinary write error (EFBIG) instead of
  // ending the run with nothing said.
  ::signal(SIGXFSZ, SIG_IGN);
  posix::InstallCleanupHandlers();
}

void WriteConsole(std::string_view bytes) {
  posix::WriteAll(STDOUT_FILENO, bytes, "standard output");
}

void WriteError(std::string_view line) {
  // The line and its end in one write, without allocating: this also says
  // that memory has run out. A failure has nowhere left to be said.
  iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {const_cast<char*>("\n"), 1}};
  ssize_t n = 0;
  while ((n = ::writev(STDERR_FILENO, parts, 2)) < 0 && errno == EINTR) {
  }
  if (n < 0 || static_cast<std::size_t>(n) > line.size()) return;
  try {
    posix::WriteAll(STDERR_FILENO, line.substr(static_cast<std::size_t>(n)), "standard error");
    posix::WriteAll(STDERR_FILENO, "\n", "standard error");
  } catch (const FileError&) {
    // Nowhere left to say it.
  }
}

bool BackslashSeparatesFolders() {
  return false;
}

bool ExistingFile(const std::string& name) {
  // A closed standard stream is no file, whatever start-up put in its place.
  if (posix::LeadsToClosedStream(name)) return false;
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    Fail(name, errno);
  }
  return !S_ISDIR(info.st_mode);
}

std::unique_ptr<Input> OpenInput(const std::string& name) {
  return std::make_unique<InputFile>(name);
}

std::unique_ptr<ListingPlace> FindListing(const std::string& name) {
  return posix::FindListingFile(name, posix::Temporary::kUnnamedWherePossible);
}

DateAndTime Now() {
  const posix::TimeStyle& style = TimeStyleOfTheRun();
  DateAndTime now;
  now.date = style.Date(posix::LocalTimeNow());
  now.time = style.Time(posix::LocalTimeNow());
  return now;
}

}  // namespace zendrik::platform
