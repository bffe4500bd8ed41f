// The end-to-end harness: the built program runs in a fresh folder per case,
// and its console output, standard error, listing bytes, the folder it leaves
// and its exit status are taken for exact comparison. The listing's date and
// time values are masked before comparing.
#pragma once

#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/expected.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace zendrik::e2e {

namespace fs = std::filesystem;
using namespace std::string_literals;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline const std::string kProgram = ZENDRIK_EXE;
inline const std::string kSourceDir = ZENDRIK_SOURCE_DIR;
inline constexpr uid_t kNobody = 65534;

// Writers into pipes whose reader has gone must see EPIPE, not die.
inline const bool kSigpipeIgnored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();

// ---------------------------------------------------------------------------
// Folders

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<unreadable>";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// What a folder holds, by relative name; a folder's name ends in "/", a
// symbolic link's in "@" (its content is the link text), a named pipe's in "|".
struct Entry {
  mode_t mode = 0;
  std::string content;
  bool operator==(const Entry&) const = default;
};
using Snapshot = std::map<std::string, Entry>;

inline void TakeFolder(const fs::path& folder, const std::string& prefix, Snapshot& snapshot) {
  std::vector<fs::path> names;
  for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path());
  for (const auto& path : names) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) continue;
    const std::string name = prefix + path.filename().string();
    const mode_t mode = info.st_mode & 07777;
    if (S_ISDIR(info.st_mode)) {
      snapshot[name + "/"] = {mode, ""};
      TakeFolder(path, name + "/", snapshot);
    } else if (S_ISLNK(info.st_mode)) {
      snapshot[name + "@"] = {mode, fs::read_symlink(path).string()};
    } else if (S_ISFIFO(info.st_mode)) {
      snapshot[name + "|"] = {mode, ""};
    } else if (S_ISREG(info.st_mode)) {
      snapshot[name] = {mode, ReadFile(path)};
    } else {
      snapshot[name + "?"] = {mode, ""};
    }
  }
}

// The same names, kinds, modes and bytes.
inline void ExpectUnchanged(const Snapshot& after, const Snapshot& before) {
  EXPECT_EQ(Names(after), Names(before)) << "names in the folder";
  for (const auto& [name, entry] : before) {
    const auto found = after.find(name);
    if (found == after.end()) continue;
    EXPECT_EQ(found->second.mode, entry.mode) << "mode of " << name;
    EXPECT_TRUE(SameBytes(found->second.content, entry.content)) << "content of " << name;
  }
}

// A file's ACL as getfacl shows it without comments, numerically; empty
// where getfacl (package acl) cannot tell.
inline std::string AclOf(const fs::path& path) {
  std::string text;
  if (std::FILE* pipe =
          ::popen(("/usr/bin/getfacl -cn '" + path.string() + "' 2>/dev/null").c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, pipe) != nullptr) text += line;
    ::pclose(pipe);
  }
  return text;
}

inline bool Root() {
  return ::geteuid() == 0;
}

inline const char* Setpriv() {
  for (const char* path : {"/usr/bin/setpriv", "/bin/setpriv"})
    if (::access(path, X_OK) == 0) return path;
  return nullptr;
}

// Runs as another user are possible: as root through setpriv, otherwise the
// tests already run without privileges.
inline bool CanRunUnprivileged() {
  return !Root() || Setpriv() != nullptr;
}

// A fresh folder for one case, removed afterwards. The program works in
// Path(); the folder above it may hold a copy of the program for runs as
// another user.
class Folder {
 public:
  Folder() {
    std::string name = (fs::temp_directory_path() / "zendrik-e2e.XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) throw std::system_error(errno, std::generic_category());
    root_ = name;
    fs::permissions(root_, fs::perms(0755));
    work_ = root_ / "work";
    fs::create_directory(work_);
    fs::permissions(work_, fs::perms(0755));
  }
  ~Folder() {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root_, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (it->is_directory(error) && !it->is_symlink(error))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
    fs::remove_all(root_, error);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  const fs::path& Path() const { return work_; }
  // A name beside the case folder, outside what Take() sees.
  fs::path Outside(const std::string& name) const { return root_ / name; }
  fs::path operator/(const std::string& name) const { return work_ / name; }

  void Write(const std::string& name, std::string_view content, mode_t mode = 0644) const {
    const std::string path = (work_ / name).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), path);
    const bool written =
        ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ::fchmod(fd, mode);
    ::close(fd);
    if (!written) throw std::runtime_error("cannot write " + path);
  }
  void MakeFolder(const std::string& name, mode_t mode = 0755) const {
    fs::create_directory(work_ / name);
    fs::permissions(work_ / name, fs::perms(mode));
  }
  void MakeFifo(const std::string& name) const {
    if (::mkfifo((work_ / name).c_str(), 0644) != 0)
      throw std::system_error(errno, std::generic_category(), name);
  }
  void Chmod(const std::string& name, mode_t mode) const {
    fs::permissions(work_ / name, fs::perms(mode));
  }
  // Hands a file or folder to the unprivileged user (when we are root).
  void GiveAway(const std::string& name = "") const {
    if (Root() && ::lchown((work_ / name).c_str(), kNobody, kNobody) != 0)
      throw std::system_error(errno, std::generic_category(), name);
  }

  Snapshot Take() const {
    Snapshot snapshot;
    TakeFolder(work_, "", snapshot);
    return snapshot;
  }

  // The program, reachable by the unprivileged user whatever the
  // permissions of the build folder.
  std::string ProgramForAnyone() const {
    const fs::path copy = root_ / "bin" / "Zendrik";
    if (!fs::exists(copy)) {
      fs::create_directory(root_ / "bin");
      fs::permissions(root_ / "bin", fs::perms(0755));
      fs::copy_file(kProgram, copy);
      fs::permissions(copy, fs::perms(0755));
    }
    return copy.string();
  }

 private:
  fs::path root_;
  fs::path work_;
};

// ---------------------------------------------------------------------------
// Running the program

struct RunOptions {
  std::string stdinPath = "/dev/null";  // opened (from the case folder) as standard input
  int stdinFd = -1;                     // given as standard input instead, when not -1
  std::string stdoutPath;               // opened as standard output; empty: a pipe
  bool stdoutAppend = false;            // stdoutPath opened for appending
  int stdoutFd = -1;                    // given as standard output instead, when not -1
  bool closeStdin = false;              // start with standard input closed
  bool closeStdout = false;             // start with standard output closed
  bool closeStderr = false;             // start with standard error closed
  bool unprivileged = false;            // run as user 65534
  std::string group;                    // and a member of this group (a number)
  bool ignoreSigpipe = false;           // start with SIGPIPE ignored
  std::string shell;                    // shell commands run before the program (ulimit, trap)
  std::string locale = "C";             // LC_ALL
  std::chrono::seconds timeout = 120s;
  // The kernel's settings fs.protected_* ("protected_regular" and the like)
  // as the run reads them: files bind-mounted over /proc/sys/fs in a mount
  // namespace of the run's own (root only; see ProtectionsCanBeSet). The
  // kernel's own verdicts and the machine's settings stay as they are.
  std::map<std::string, int> protections;
};

struct RunResult {
  std::string status;  // "exit N", "signal N" or "timed out"
  std::string out;
  std::string err;
};

inline std::vector<std::string> ChildEnvironment(const std::string& locale) {
  std::vector<std::string> environment;
  for (char** item = environ; *item != nullptr; ++item) {
    const std::string_view text(*item);
    if (text.starts_with("LC_") || text.starts_with("LANG=") || text.starts_with("LANGUAGE="))
      continue;
    environment.emplace_back(text);
  }
  environment.emplace_back("LC_ALL=" + locale);
  return environment;
}

inline std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

inline void Check(int error, const char* what) {
  if (error != 0) throw std::system_error(error, std::generic_category(), what);
}

// One run of the program, started with posix_spawn in the case folder.
class Child {
 public:
  Child(const Folder& folder, const std::vector<std::string>& args, const RunOptions& options)
      : deadline_(Clock::now() + options.timeout) {
    std::vector<std::string> argv;
    if (options.unprivileged && Root()) {
      std::string groups = "--clear-groups";
      if (!options.group.empty()) {
        groups = "--groups=";
        groups += options.group;
      }
      argv = {Setpriv(), "--reuid=65534", "--regid=65534", groups, "--", folder.ProgramForAnyone()};
    } else {
      argv = {kProgram};
    }
    if (!options.shell.empty())
      argv.insert(argv.begin(), {"/bin/sh", "-c", options.shell + "\nexec \"$@\"", "sh"});
    if (!options.protections.empty()) {
      std::string mounts;
      for (const auto& [setting, value] : options.protections) {
        const fs::path file = folder.Outside(setting);
        std::ofstream(file) << value << "\n";
        mounts += "mount --bind '" + file.string() + "' /proc/sys/fs/" + setting + " || exit 125\n";
      }
      argv.insert(argv.begin(), {"/usr/bin/unshare", "--mount", "--propagation", "private", "--",
                                 "/bin/sh", "-c", mounts + "exec \"$@\"", "sh"});
    }
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> environment = ChildEnvironment(options.locale);

    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    const bool stdoutPipe = options.stdoutPath.empty() && options.stdoutFd < 0;
    if (stdoutPipe && ::pipe2(outPipe, O_CLOEXEC) != 0) Check(errno, "pipe");
    if (::pipe2(errPipe, O_CLOEXEC) != 0) Check(errno, "pipe");

    posix_spawn_file_actions_t actions;
    Check(posix_spawn_file_actions_init(&actions), "file actions");
    Check(posix_spawn_file_actions_addchdir_np(&actions, folder.Path().c_str()), "chdir");
    if (options.closeStdin)
      Check(posix_spawn_file_actions_addclose(&actions, 0), "stdin");
    else if (options.stdinFd >= 0)
      Check(posix_spawn_file_actions_adddup2(&actions, options.stdinFd, 0), "stdin");
    else
      Check(posix_spawn_file_actions_addopen(&actions, 0, options.stdinPath.c_str(), O_RDONLY, 0),
            "stdin");
    if (options.closeStdout)
      Check(posix_spawn_file_actions_addclose(&actions, 1), "stdout");
    else if (options.stdoutFd >= 0)
      Check(posix_spawn_file_actions_adddup2(&actions, options.stdoutFd, 1), "stdout");
    else if (stdoutPipe)
      Check(posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1), "stdout");
    else
      Check(posix_spawn_file_actions_addopen(&actions, 1, options.stdoutPath.c_str(),
                                             O_WRONLY | (options.stdoutAppend ? O_APPEND : 0), 0),
            "stdout");
    if (options.closeStderr)
      Check(posix_spawn_file_actions_addclose(&actions, 2), "stderr");
    else
      Check(posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2), "stderr");

    posix_spawnattr_t attributes;
    Check(posix_spawnattr_init(&attributes), "attributes");
    sigset_t none;
    sigemptyset(&none);
    sigset_t reset;
    sigemptyset(&reset);
    if (!options.ignoreSigpipe) sigaddset(&reset, SIGPIPE);
    Check(posix_spawnattr_setsigmask(&attributes, &none), "signal mask");
    Check(posix_spawnattr_setsigdefault(&attributes, &reset), "signal defaults");
    Check(posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
          "flags");

    const int error = posix_spawn(&pid_, argv[0].c_str(), &actions, &attributes,
                                  Pointers(argv).data(), Pointers(environment).data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (outPipe[1] >= 0) ::close(outPipe[1]);
    ::close(errPipe[1]);
    out_ = outPipe[0];
    err_ = errPipe[0];
    if (error != 0) {
      pid_ = -1;
      Check(error, "posix_spawn");
    }
  }

  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    CloseStdout();
    if (err_ >= 0) ::close(err_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return pid_; }

  // Reads standard output until it holds `size` bytes, ends or the time is up.
  std::string ReadStdout(std::size_t size) {
    while (out_ >= 0 && out_text_.size() < size && Clock::now() < deadline_) Pump(out_, out_text_);
    return out_text_;
  }

  void CloseStdout() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }

  // Reads both streams to their end and waits for the program.
  RunResult Finish() {
    RunResult result;
    bool timedOut = false;
    while (out_ >= 0 || err_ >= 0) {
      if (!timedOut && Clock::now() >= deadline_) {
        ::kill(pid_, SIGKILL);
        timedOut = true;
      }
      pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
      if (::poll(fds, 2, 100) < 0 && errno != EINTR) break;
      if (out_ >= 0 && fds[0].revents != 0) Pump(out_, out_text_);
      if (err_ >= 0 && fds[1].revents != 0) Pump(err_, result.err);
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    result.out = std::move(out_text_);
    if (timedOut)
      result.status = "timed out";
    else if (WIFEXITED(status))
      result.status = "exit " + std::to_string(WEXITSTATUS(status));
    else
      result.status = "signal " + std::to_string(WTERMSIG(status));
    return result;
  }

 private:
  // One read from the stream into the text; closes the stream at its end.
  void Pump(int& fd, std::string& text) {
    pollfd one = {fd, POLLIN, 0};
    if (::poll(&one, 1, 100) <= 0) return;
    char buffer[65536];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      ::close(fd);
      fd = -1;
    }
  }

  Clock::time_point deadline_;
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_text_;
};

// Whether runs can be given their own view of fs.protected_* (RunOptions::
// protections): root, unshare, and a bind mount over /proc/sys/fs that holds.
inline bool ProtectionsCanBeSet() {
  static const bool possible = [] {
    if (!Root() || ::access("/usr/bin/unshare", X_OK) != 0) return false;
    const std::string command =
        "/usr/bin/unshare --mount --propagation private -- /bin/sh -c "
        "'f=$(mktemp) && echo 2 > \"$f\" && "
        "mount --bind \"$f\" /proc/sys/fs/protected_regular && "
        "v=$(cat /proc/sys/fs/protected_regular); rm -f \"$f\"; [ \"$v\" = 2 ]' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }();
  return possible;
}

inline RunResult RunProgram(const Folder& folder, const std::vector<std::string>& args,
                            const RunOptions& options = {}) {
  Child child(folder, args, options);
  return child.Finish();
}

// Feeds bytes into a pipe or FIFO from a thread, in small pieces so that the
// reader gets short reads, and keeps its end open until released: a reader
// that waited for the end of the data would hang.
class Feeder {
 public:
  static constexpr std::size_t kPiece = 7;

  // Writes into `fd`, which the feeder owns.
  Feeder(int fd, std::string data)
      : thread_([this, fd, data = std::move(data)] { Feed(fd, data); }) {}

  // Opens the FIFO once a reader has it open.
  Feeder(fs::path fifo, std::string data)
      : thread_([this, fifo = std::move(fifo), data = std::move(data)] {
          const auto deadline = Clock::now() + 60s;
          int fd = -1;
          while ((fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
            if (errno != ENXIO || release_ || Clock::now() > deadline) return;
            std::this_thread::sleep_for(1ms);
          }
          ::fcntl(fd, F_SETFL, 0);
          Feed(fd, data);
        }) {}

  ~Feeder() {
    release_ = true;
    thread_.join();
  }
  Feeder(const Feeder&) = delete;
  Feeder& operator=(const Feeder&) = delete;

 private:
  void Feed(int fd, const std::string& data) {
    std::string_view rest = data;
    while (!rest.empty()) {
      const ssize_t n = ::write(fd, rest.data(), std::min(kPiece, rest.size()));
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
      std::this_thread::sleep_for(20us);
    }
    const auto deadline = Clock::now() + 60s;
    while (!release_ && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ::close(fd);
  }

  std::atomic<bool> release_{false};
  std::thread thread_;
};

// Reads a FIFO to its end from a thread.
class Drain {
 public:
  explicit Drain(fs::path fifo)
      : fifo_(std::move(fifo)), thread_([this] {
          const int fd = ::open(fifo_.c_str(), O_RDONLY | O_CLOEXEC);
          if (fd >= 0) {
            char buffer[65536];
            ssize_t n = 0;
            while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
              if (n > 0)
                text_.append(buffer, static_cast<std::size_t>(n));
              else if (errno != EINTR)
                break;
            }
            ::close(fd);
          }
          done_ = true;
        }) {}
  ~Drain() { Finish(); }
  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;

  // What came through; a reader still waiting for a writer is let go.
  std::string Finish() {
    while (!done_) {
      const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(1ms);
    }
    if (thread_.joinable()) thread_.join();
    return text_;
  }

 private:
  fs::path fifo_;
  std::string text_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace zendrik::e2e
