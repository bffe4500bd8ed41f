// The POSIX listing file's folder-relative steps, with the unnamed and the
// named temporary file alike: nothing is left beside the listing, an earlier
// listing stays until the commit and keeps its permission bits, the named
// file is private, a stream swapped after the look is refused, and every
// fatal signal leaves nothing.
#include "platform/posix/output_file.h"

#include "platform/posix/listing_path.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace zendrik::posix {
namespace {

namespace fs = std::filesystem;

class OutputFileTest : public testing::TestWithParam<Temporary> {
 protected:
  OutputFileTest() {
    std::string name = (fs::temp_directory_path() / "zendrik-output.XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp");
    folder_ = name;
  }
  ~OutputFileTest() override { fs::remove_all(folder_); }

  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_))
      names.insert(entry.path().filename().string());
    return names;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(folder_ / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void Write(const std::string& name, const std::string& text, fs::perms mode) const {
    std::ofstream(folder_ / name, std::ios::binary) << text;
    fs::permissions(folder_ / name, mode);
  }
  std::string Path(const std::string& name) const { return (folder_ / name).string(); }

  fs::path folder_;
};

TEST_P(OutputFileTest, NewListingAppearsOnlyAtCommit) {
  {
    const auto output = OpenOutputFile(Path("out.asm"), GetParam());
    output->Write("first ");
    output->Write("second");
    // A named temporary file may be there now, but never the listing.
    EXPECT_FALSE(Names().contains("out.asm"));
    output->Commit();
  }
  EXPECT_EQ(Names(), std::set<std::string>{"out.asm"});
  EXPECT_EQ(Read("out.asm"), "first second");
}

TEST_P(OutputFileTest, EarlierListingKeptUntilCommitThenReplacedWithItsMode) {
  Write("out.asm", "earlier", fs::perms(0640));
  {
    const auto output = OpenOutputFile(Path("out.asm"), GetParam());
    output->Write("new listing");
    EXPECT_EQ(Read("out.asm"), "earlier");
    output->Commit();
  }
  EXPECT_EQ(Names(), std::set<std::string>{"out.asm"});
  EXPECT_EQ(Read("out.asm"), "new listing");
  EXPECT_EQ(fs::status(folder_ / "out.asm").permissions(), fs::perms(0640));
}

TEST_P(OutputFileTest, AbandonedRunLeavesTheFolderAsItWas) {
  Write("out.asm", "earlier", fs::perms(0644));
  {
    const auto output = OpenOutputFile(Path("out.asm"), GetParam());
    output->Write("half a listing");
  }
  EXPECT_EQ(Names(), std::set<std::string>{"out.asm"});
  EXPECT_EQ(Read("out.asm"), "earlier");
}

TEST_P(OutputFileTest, LongestValidNameWorks) {
  const std::string name(255, 'n');
  {
    const auto output = OpenOutputFile(Path(name), GetParam());
    output->Write("x");
    output->Commit();
  }
  EXPECT_EQ(Names(), std::set<std::string>{name});
}

// The named temporary file is private from its first moment, whatever the
// earlier listing's mode; the new listing then gets what a new file gets
// there (0666 under the umask), the replaced one the earlier mode.
TEST_P(OutputFileTest, TemporaryFileIsPrivateUntilCommit) {
  const mode_t mask = ::umask(027);
  Write("old.asm", "earlier", fs::perms(0644));
  for (const std::string listing : {"new.asm", "old.asm"}) {
    const auto output = OpenOutputFile(Path(listing), GetParam());
    output->Write("new listing");
    for (const std::string& name : Names()) {
      if (name.starts_with(".Zendrik-")) {
        EXPECT_EQ(fs::status(folder_ / name).permissions(), fs::perms(0600)) << name;
      }
    }
    output->Commit();
  }
  ::umask(mask);
  EXPECT_EQ(Names(), (std::set<std::string>{"new.asm", "old.asm"}));
  EXPECT_EQ(fs::status(folder_ / "new.asm").permissions(), fs::perms(0640));
  EXPECT_EQ(fs::status(folder_ / "old.asm").permissions(), fs::perms(0644));
}

// An input that is no file, for opening a looked-up listing.
class NoInput final : public platform::Input {
 public:
  std::size_t Read(char*, std::size_t) override { return 0; }
};

// The earlier listing swapped for a link between the look and the commit: the
// run replaces the name in its folder and never opens what the link leads to
// (here a named pipe with a reader, which would see a writer come and go).
TEST_P(OutputFileTest, ListingSwappedForALinkAfterTheLookIsReplacedNotFollowed) {
  Write("out.asm", "earlier", fs::perms(0644));
  ASSERT_EQ(::mkfifo((folder_ / "pipe").c_str(), 0644), 0);
  const int reader = ::open((folder_ / "pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const auto place = FindListingFile(Path("out.asm"), GetParam());
  fs::remove(folder_ / "out.asm");
  fs::create_symlink("pipe", folder_ / "out.asm");
  NoInput input;
  const auto output = place->Open(input);
  output->Write("new listing");
  output->Commit();
  pollfd poll{reader, POLLIN, 0};
  EXPECT_EQ(::poll(&poll, 1, 0), 0) << "a writer opened the pipe";
  ::close(reader);
  EXPECT_EQ(Names(), (std::set<std::string>{"out.asm", "pipe"}));
  EXPECT_FALSE(fs::is_symlink(folder_ / "out.asm"));
  EXPECT_EQ(Read("out.asm"), "new listing");
}

// A named pipe at the name swapped for a link to a file: not written.
TEST_P(OutputFileTest, PipeSwappedForALinkAfterTheLookIsRefused) {
  ASSERT_EQ(::mkfifo((folder_ / "out.fifo").c_str(), 0644), 0);
  Write("victim", "keep me", fs::perms(0644));
  const auto place = FindListingFile(Path("out.fifo"), GetParam());
  fs::remove(folder_ / "out.fifo");
  fs::create_symlink("victim", folder_ / "out.fifo");
  NoInput input;
  try {
    place->Open(input);
    ADD_FAILURE() << "opened";
  } catch (const FileError& e) {
    EXPECT_EQ(e.Reason(), "replaced by another program during the run");
  }
  EXPECT_EQ(Read("victim"), "keep me");
}

// A folder where no file can be made (a file system out of inodes, mounted
// over the case folder in a mount namespace of a child): the system's own
// reason, whichever temporary file is tried.
TEST_P(OutputFileTest, NoFileCanBeMadeReportedAsSuch) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounts a file system: run as root";
  int report[2] = {-1, -1};
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string reason = "opened";
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "nr_inodes=1,size=64k") != 0) {
      reason = "no mount";
    } else {
      try {
        OpenOutputFile(Path("out.asm"), GetParam());
      } catch (const FileError& e) {
        reason = e.Reason();
      }
    }
    const ssize_t written = ::write(report[1], reason.data(), reason.size());
    ::_exit(written < 0 ? 1 : 0);
  }
  ::close(report[1]);
  std::string reason;
  char buffer[256];
  for (ssize_t n = 0; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
    reason.append(buffer, static_cast<std::size_t>(n));
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (reason == "no mount") GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(reason, std::strerror(ENOSPC));
}

INSTANTIATE_TEST_SUITE_P(Temporaries, OutputFileTest,
                         testing::Values(Temporary::kUnnamedWherePossible, Temporary::kNamed),
                         [](const auto& p) {
                           return p.param == Temporary::kNamed ? "Named" : "Unnamed";
                         });

// Every signal whose default action ends the process removes a named
// temporary file and still ends the process by that signal.
class OutputFileSignal
    : public testing::TestWithParam<std::tuple<Temporary, std::pair<int, std::string>>> {};

TEST_P(OutputFileSignal, EndsTheRunAndLeavesNothing) {
  const auto [temporary, signal] = GetParam();
  std::string name = (fs::temp_directory_path() / "zendrik-signal.XXXXXX").string();
  ASSERT_NE(::mkdtemp(name.data()), nullptr);
  const fs::path folder = name;
  std::ofstream(folder / "out.asm") << "earlier";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstallCleanupHandlers();
    const auto output = OpenOutputFile((folder / "out.asm").string(), temporary);
    output->Write("half a listing");
    ::raise(signal.first);
    ::_exit(0);  // not reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal.first) << "status " << status;
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, std::set<std::string>{"out.asm"});
  fs::remove_all(folder);
}

std::vector<std::pair<int, std::string>> FatalSignals() {
  return {{SIGHUP, "HUP"},     {SIGINT, "INT"},          {SIGQUIT, "QUIT"},     {SIGILL, "ILL"},
          {SIGABRT, "ABRT"},   {SIGUSR1, "USR1"},        {SIGUSR2, "USR2"},     {SIGPIPE, "PIPE"},
          {SIGALRM, "ALRM"},   {SIGTERM, "TERM"},        {SIGVTALRM, "VTALRM"}, {SIGPROF, "PROF"},
          {SIGIO, "IO"},       {SIGPWR, "PWR"},          {SIGSYS, "SYS"},       {SIGXCPU, "XCPU"},
          {SIGRTMIN, "RTMIN"}, {SIGRTMIN + 5, "RTMIN5"}, {SIGRTMAX, "RTMAX"}};
}

INSTANTIATE_TEST_SUITE_P(Signals, OutputFileSignal,
                         testing::Combine(testing::Values(Temporary::kUnnamedWherePossible,
                                                          Temporary::kNamed),
                                          testing::ValuesIn(FatalSignals())),
                         [](const auto& p) {
                           return (std::get<0>(p.param) == Temporary::kNamed ? "Named"
                                                                             : "Unnamed") +
                                  std::get<1>(p.param).second;
                         });

// A name directly under the root folder: the root folder is its folder.
TEST(ListingPath, NameUnderTheRootFolder) {
  const Target target = FindTarget("/zendrik-no-such-listing.asm");
  struct stat folder {};
  struct stat root {};
  ASSERT_EQ(::fstat(target.folder.Get(), &folder), 0);
  ASSERT_EQ(::stat("/", &root), 0);
  EXPECT_TRUE(folder.st_dev == root.st_dev && folder.st_ino == root.st_ino);
  EXPECT_EQ(target.file, "zendrik-no-such-listing.asm");
}

}  // namespace
}  // namespace zendrik::posix
