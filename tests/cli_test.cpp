// End-to-end tests: the built program runs in a fresh folder per case, and
// its console output, standard error, listing bytes, the folder it leaves and
// its exit status are checked exactly. The listing's date and time values are
// masked before comparing.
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

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kProgram = ZENDRIK_EXE;
const std::string kSourceDir = ZENDRIK_SOURCE_DIR;
constexpr uid_t kNobody = 65534;

// Writers into pipes whose reader has gone must see EPIPE, not die.
const bool kSigpipeIgnored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();

// ---------------------------------------------------------------------------
// Byte texts

std::string Escaped(std::string_view bytes) {
  std::string out;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 32 || c > 126) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += ch;
    }
  }
  return out;
}

// Equal bytes, or a failure that shows the first difference and its
// surroundings (the texts can be megabytes long).
testing::AssertionResult SameBytes(std::string_view actual, std::string_view expected) {
  if (actual == expected) return testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  const std::size_t from = at > 80 ? at - 80 : 0;
  const auto excerpt = [&](std::string_view text) {
    return Escaped(text.substr(std::min(from, text.size()), at - from + 80));
  };
  return testing::AssertionFailure()
         << actual.size() << " bytes, expected " << expected.size() << "; first difference at byte "
         << at << "\n   actual: ..." << excerpt(actual) << "\n expected: ..." << excerpt(expected);
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

const std::string kBanner = Lines({"Zendrik 0.1 by Tolvane", ""});

// The whole standard output of a run: the banner, then the given lines.
std::string Console(const std::vector<std::string>& lines) {
  return kBanner + Lines(lines);
}

const std::vector<std::string> kUsage = {
    "Syntax: Zendrik [FILE TO DISASSEMBLE] [FILE TO WRITE TO] [INCLUDE ORIGINAL HEX]",
    "[FILE TO DISASSEMBLE]:  The file with the HEX data",
    "[FILE TO WRITE TO]:     The file to write the disassembled data to",
    "[INCLUDE ORIGINAL HEX]: Add the original hexcodes after each line (1 or 0)",
};

std::string Completed(const std::string& input, const std::string& listing) {
  return "File " + input + " succesfully decompiled to " + listing;
}

std::string UnknownLine(std::uint64_t count) {
  return "There are " + std::to_string(count) + " unknown opcodes in your file";
}

const std::string kRule = ";" + std::string(57, '-');

// The header with its date and time masked, as Masked leaves it.
const std::string kHeader = Lines({kRule, "; Disassembled with Zendrik 0.1 by Tolvane", "; Date: *",
                                   "; Time: *", kRule, "", ".org\t9D95h", ""});
const std::string kTrailer = Lines({"", ".end"});

std::string Listing(const std::vector<std::string>& body) {
  return kHeader + Lines(body) + kTrailer;
}

// Replaces the values of the "; Date: " and "; Time: " lines of a listing that
// begins at line `first` (0-based) of the text. Lines that do not carry those
// labels are left as they are, so the comparison shows them.
std::string Masked(std::string text, std::size_t first = 0) {
  std::size_t start = 0;
  for (std::size_t line = 0; line <= first + 3; ++line) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) break;
    std::size_t next = end + 2;
    if (line >= first + 2) {
      const std::string_view label = line == first + 2 ? "; Date: " : "; Time: ";
      if (text.compare(start, label.size(), label) == 0) {
        const std::size_t value = start + label.size();
        text.replace(value, end - value, "*");
        next = value + 3;
      }
    }
    start = next;
  }
  return text;
}

// ---------------------------------------------------------------------------
// Folders

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<unreadable>";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

mode_t ModeOf(const fs::path& path) {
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

void TakeFolder(const fs::path& folder, const std::string& prefix, Snapshot& snapshot) {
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

std::vector<std::string> Names(const Snapshot& snapshot) {
  std::vector<std::string> names;
  for (const auto& [name, entry] : snapshot) names.push_back(name);
  return names;
}

// The folder holds exactly the expected names, and every regular file the
// expected bytes (listings compared with their date and time masked).
void ExpectFolder(const Snapshot& actual, const std::map<std::string, std::string>& expected) {
  std::vector<std::string> names;
  for (const auto& [name, content] : expected) names.push_back(name);
  EXPECT_EQ(Names(actual), names) << "names in the folder after the run";
  for (const auto& [name, content] : expected) {
    const auto found = actual.find(name);
    if (found == actual.end() || name.ends_with('/')) continue;
    EXPECT_TRUE(SameBytes(Masked(found->second.content), content)) << "file " << name;
  }
}

// The same names, kinds, modes and bytes.
void ExpectUnchanged(const Snapshot& after, const Snapshot& before) {
  EXPECT_EQ(Names(after), Names(before)) << "names in the folder";
  for (const auto& [name, entry] : before) {
    const auto found = after.find(name);
    if (found == after.end()) continue;
    EXPECT_EQ(found->second.mode, entry.mode) << "mode of " << name;
    EXPECT_TRUE(SameBytes(found->second.content, entry.content)) << "content of " << name;
  }
}

bool Root() {
  return ::geteuid() == 0;
}

const char* Setpriv() {
  for (const char* path : {"/usr/bin/setpriv", "/bin/setpriv"})
    if (::access(path, X_OK) == 0) return path;
  return nullptr;
}

// Runs as another user are possible: as root through setpriv, otherwise the
// tests already run without privileges.
bool CanRunUnprivileged() {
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
  bool closeStderr = false;             // start with standard error closed
  bool unprivileged = false;            // run as user 65534
  bool ignoreSigpipe = false;           // start with SIGPIPE ignored
  std::string shell;                    // shell commands run before the program (ulimit, trap)
  std::string locale = "C";             // LC_ALL
  std::chrono::seconds timeout = 120s;
};

struct RunResult {
  std::string status;  // "exit N", "signal N" or "timed out"
  std::string out;
  std::string err;
};

std::vector<std::string> ChildEnvironment(const std::string& locale) {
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

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

void Check(int error, const char* what) {
  if (error != 0) throw std::system_error(error, std::generic_category(), what);
}

// One run of the program, started with posix_spawn in the case folder.
class Child {
 public:
  Child(const Folder& folder, const std::vector<std::string>& args, const RunOptions& options)
      : deadline_(Clock::now() + options.timeout) {
    std::vector<std::string> argv;
    if (options.unprivileged && Root()) {
      argv = {Setpriv(), "--reuid=65534",          "--regid=65534", "--clear-groups",
              "--",      folder.ProgramForAnyone()};
    } else {
      argv = {kProgram};
    }
    if (!options.shell.empty())
      argv.insert(argv.begin(), {"/bin/sh", "-c", options.shell + "\nexec \"$@\"", "sh"});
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
    if (options.stdinFd >= 0)
      Check(posix_spawn_file_actions_adddup2(&actions, options.stdinFd, 0), "stdin");
    else
      Check(posix_spawn_file_actions_addopen(&actions, 0, options.stdinPath.c_str(), O_RDONLY, 0),
            "stdin");
    if (options.stdoutFd >= 0)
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

RunResult RunProgram(const Folder& folder, const std::vector<std::string>& args,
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

// ---------------------------------------------------------------------------
// The table of runs: arguments, the folder before, the console and the folder
// after.

struct CliCase {
  std::string name;
  std::vector<std::string> args;
  std::map<std::string, std::string> before;  // a name ending in "/" is a folder
  std::string console;                        // the whole standard output
  std::map<std::string, std::string> after;   // listings with their date and time masked
};

void PrintTo(const CliCase& c, std::ostream* out) {
  *out << c.name;
}

// The usual run: in.hex decoded to out.asm.
CliCase Decode(std::string name, std::string input, std::string flag,
               const std::vector<std::string>& body, std::uint64_t unknown = 0) {
  std::vector<std::string> console;
  if (unknown != 0) console.push_back(UnknownLine(unknown));
  console.push_back(Completed("in.hex", "out.asm"));
  return {std::move(name),
          {"in.hex", "out.asm", std::move(flag)},
          {{"in.hex", input}},
          Console(console),
          {{"in.hex", input}, {"out.asm", Listing(body)}}};
}

const std::string kHighName = "r\351sum\351 $HOME 'a' \"b\" *.hex";

const CliCase kCases[] = {
    // Argument count.
    {"NoArguments", {}, {{"in.hex", "3E05"}}, Console(kUsage), {{"in.hex", "3E05"}}},
    {"TwoArguments",
     {"in.hex", "out.asm"},
     {{"in.hex", "3E05"}},
     Console(kUsage),
     {{"in.hex", "3E05"}}},
    {"FourArguments",
     {"in.hex", "out.asm", "1", "1"},
     {{"in.hex", "3E05"}},
     Console(kUsage),
     {{"in.hex", "3E05"}}},

    // The input file must exist and not be a folder; no listing is made.
    {"MissingInput",
     {"none.hex", "out.asm", "1"},
     {{"out.asm", "earlier\r\n"}},
     Console({"none.hex: file doesn't exist"}),
     {{"out.asm", "earlier\r\n"}}},
    {"InputInMissingFolder",
     {"nodir/in.hex", "out.asm", "1"},
     {},
     Console({"nodir/in.hex: file doesn't exist"}),
     {}},
    {"InputIsAFolder",
     {"sub", "out.asm", "1"},
     {{"sub/", ""}},
     Console({"sub: file doesn't exist"}),
     {{"sub/", ""}}},

    // Reading the first line.
    Decode("EmptyFile", "", "1", {}),
    Decode("SeveralLinesOnlyFirstListed", "3E0576\r\n00\r\nGG\r\n", "1",
           {" LD A,$05\t\t;3E05", " HALT\t\t;76"}),
    Decode("LfEndsLine", "3E05\n76\n", "1", {" LD A,$05\t\t;3E05"}),
    Decode("CrLfEndsLine", "3E05\r\n", "1", {" LD A,$05\t\t;3E05"}),
    Decode("FileStartsWithLineEnd", "\r\n3E05\r\n", "1", {}),
    Decode("LoneCrsDropped", "3\rE0\r5\r76\r\r\n00", "1", {" LD A,$05\t\t;3E05", " HALT\t\t;76"}),
    Decode("CrAtEndOfFile", "3E05\r", "1", {" LD A,$05\t\t;3E05"}),
    // \032 is Ctrl-Z; \200, \351, \376 and \377 are bytes above 127.
    Decode("CtrlZEndsLine", "3E05\03276\r\n00\r\n", "1", {" LD A,$05\t\t;3E05"}),
    Decode("CtrlZFirst", "\0323E05\r\n", "1", {}),
    Decode("NulAndHighBytesInOperands", "3E\0\37706\351ADD21\200\0\376\001"s, "1",
           {" LD A,$\0\377\t\t;3E\0\377"s, " LD B,$\351A\t\t;06\351A",
            " LD\tIX,$\376\001\200\0\t\t;DD21\200\0\376\001"s}),
    Decode("NulAndHighBytesAsUnknownOpcodes", "\0\0\200\377\377"s, "1",
           {" .db $\0\0   ;Unknown opcode: \0\0"s, " .db $\200\377   ;Unknown opcode: \200\377",
            " .db $\377   ;Unknown opcode: \377"},
           3),
    Decode("OddLength", "3E057", "1", {" LD A,$05\t\t;3E05", " .db $7   ;Unknown opcode: 7"}, 1),
    Decode("InstructionCutOffAtEnd", "3E0576DD2134", "1",
           {" LD A,$05\t\t;3E05", " HALT\t\t;76", " LD\tIX,$34\t\t;DD2134"}),

    // Only "1" turns the hex comment on.
    Decode("Flag1", "3E0576GG", "1",
           {" LD A,$05\t\t;3E05", " HALT\t\t;76", " .db $GG   ;Unknown opcode: GG"}, 1),
    Decode("Flag0", "3E0576GG", "0", {" LD A,$05", " HALT", " .db $GG   ;Unknown opcode: GG"}, 1),
    Decode("Flag01", "3E0576GG", "01", {" LD A,$05", " HALT", " .db $GG   ;Unknown opcode: GG"}, 1),
    Decode("FlagEmpty", "3E0576GG", "", {" LD A,$05", " HALT", " .db $GG   ;Unknown opcode: GG"},
           1),
    Decode("FlagYes", "3E0576GG", "yes", {" LD A,$05", " HALT", " .db $GG   ;Unknown opcode: GG"},
           1),

    // The unknown-opcode count: plural even for 1, before the completion line.
    {"OneUnknownOpcode",
     {"in.hex", "out.asm", "1"},
     {{"in.hex", "3e05"}},
     Console({"There are 1 unknown opcodes in your file",
              "File in.hex succesfully decompiled to out.asm"}),
     {{"in.hex", "3e05"},
      {"out.asm", Listing({" .db $3e   ;Unknown opcode: 3e", " DEC B\t\t;05"})}}},
    Decode("TwoUnknownOpcodes", "ED4", "1",
           {" .db $ED   ;Unknown opcode: ED", " .db $4   ;Unknown opcode: 4"}, 2),

    // Names: echoed as given, an existing listing replaced, input and listing
    // the same file.
    {"NamesEchoedAsGiven",
     {"./" + kHighName, "-x;y.asm", "0"},
     {{kHighName, "C9"}},
     Console({Completed("./" + kHighName, "-x;y.asm")}),
     {{kHighName, "C9"}, {"-x;y.asm", Listing({" RET"})}}},
    {"ExistingListingReplaced",
     {"in.hex", "out.asm", "1"},
     {{"in.hex", "C9"}, {"out.asm", std::string(5000, 'x')}},
     Console({Completed("in.hex", "out.asm")}),
     {{"in.hex", "C9"}, {"out.asm", Listing({" RET\t\t;C9"})}}},
    {"LongestValidListingName",
     {"in.hex", std::string(251, 'n') + ".asm", "0"},
     {{"in.hex", "C9"}},
     Console({Completed("in.hex", std::string(251, 'n') + ".asm")}),
     {{"in.hex", "C9"}, {std::string(251, 'n') + ".asm", Listing({" RET"})}}},
    // The console keeps a name as given; only error messages escape it.
    {"MissingInputNameWithControlCharacters",
     {"a\nb\033[1m.hex", "out.asm", "1"},
     {},
     Console({"a\nb\033[1m.hex: file doesn't exist"}),
     {}},
    {"SameNameForInputAndListing",
     {"same.hex", "same.hex", "1"},
     {{"same.hex", "3E0576\r\n00\r\n"}},
     Console({Completed("same.hex", "same.hex")}),
     {{"same.hex", Listing({" LD A,$05\t\t;3E05", " HALT\t\t;76"})}}},
};

class CliRun : public testing::TestWithParam<CliCase> {};

TEST_P(CliRun, ConsoleListingAndStatus) {
  const CliCase& c = GetParam();
  Folder folder;
  for (const auto& [name, content] : c.before) {
    if (name.ends_with('/'))
      folder.MakeFolder(name);
    else
      folder.Write(name, content);
  }
  const RunResult result = RunProgram(folder, c.args);
  EXPECT_EQ(result.status, "exit 0");
  EXPECT_TRUE(SameBytes(result.out, c.console)) << "standard output";
  EXPECT_TRUE(SameBytes(result.err, "")) << "standard error";
  ExpectFolder(folder.Take(), c.after);
}

INSTANTIATE_TEST_SUITE_P(Cases, CliRun, testing::ValuesIn(kCases),
                         [](const auto& p) { return p.param.name; });

// ---------------------------------------------------------------------------
// Long lines: megabytes in one line, read in pieces; instructions and CRs fall
// across the piece boundaries.

struct LongCase {
  std::string name;
  std::string unit;                   // repeated in the input file
  std::vector<std::string> unitBody;  // the body lines of one unit
  std::size_t times;
  std::string tail;  // after the repeated units
  std::vector<std::string> tailBody;
  std::uint64_t unknown;
};

void PrintTo(const LongCase& c, std::ostream* out) {
  *out << c.name;
}

const LongCase kLongCases[] = {
    {"NonHexThreeMebibytesAndOne",
     "GG",
     {" .db $GG   ;Unknown opcode: GG"},
     3 << 19,
     "G\r\nGG\r\n",
     {" .db $G   ;Unknown opcode: G"},
     (3 << 19) + 1},
    {"InstructionsAcrossReadBoundaries",
     "DDCB05C63E05GG",
     {" SET 00,(IX+$05)\t\t;DDCB05C6", " LD A,$05\t\t;3E05", " .db $GG   ;Unknown opcode: GG"},
     200000,
     "C9\r\n00",
     {" RET\t\t;C9"},
     200000},
    {"CrsAcrossReadBoundaries",
     "DDCB\r05C6\r3E05G\rG",
     {" SET 00,(IX+$05)\t\t;DDCB05C6", " LD A,$05\t\t;3E05", " .db $GG   ;Unknown opcode: GG"},
     200000,
     "C9\r\r\n00",
     {" RET\t\t;C9"},
     200000},
};

class CliLongLine : public testing::TestWithParam<LongCase> {};

TEST_P(CliLongLine, EveryUnitListedAndCounted) {
  const LongCase& c = GetParam();
  std::string input;
  input.reserve(c.unit.size() * c.times + c.tail.size());
  std::string body;
  const std::string unitBody = Lines(c.unitBody);
  for (std::size_t i = 0; i < c.times; ++i) {
    input += c.unit;
    body += unitBody;
  }
  input += c.tail;
  body += Lines(c.tailBody);

  Folder folder;
  folder.Write("in.hex", input);
  const RunResult result = RunProgram(folder, {"in.hex", "out.asm", "1"});
  EXPECT_EQ(result.status, "exit 0");
  EXPECT_TRUE(
      SameBytes(result.out, Console({UnknownLine(c.unknown), Completed("in.hex", "out.asm")})))
      << "standard output";
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(SameBytes(Masked(ReadFile(folder / "out.asm")), kHeader + body + kTrailer))
      << "listing";
}

INSTANTIATE_TEST_SUITE_P(Cases, CliLongLine, testing::ValuesIn(kLongCases),
                         [](const auto& p) { return p.param.name; });

// ---------------------------------------------------------------------------
// Inputs that are streams: a named pipe and standard input. The writer keeps
// its end open after the first line, so the program must not wait for more.

enum class Source { NamedPipe, StandardInputPipe, StandardInputFile };

std::string SourceText(Source source) {
  switch (source) {
    case Source::NamedPipe:
      return "NamedPipe";
    case Source::StandardInputPipe:
      return "StandardInputPipe";
    case Source::StandardInputFile:
      return "StandardInputFile";
  }
  return "Unknown";
}

void PrintTo(Source source, std::ostream* out) {
  *out << SourceText(source);
}

class CliStreamInput : public testing::TestWithParam<Source> {};

TEST_P(CliStreamInput, FirstLineListedWithoutWaitingForTheEnd) {
  std::string line;
  std::vector<std::string> body;
  for (int i = 0; i < 2000; ++i) {
    line += "DDCB05C6\r3E05GG";
    body.insert(body.end(), {" SET 00,(IX+$05)\t\t;DDCB05C6", " LD A,$05\t\t;3E05",
                             " .db $GG   ;Unknown opcode: GG"});
  }
  const std::string input = line + "\r\nC9C9C9\r\n";

  Folder folder;
  RunOptions options;
  options.timeout = 30s;
  std::string inputName = "/dev/stdin";
  std::optional<Feeder> feeder;
  int pipeEnds[2] = {-1, -1};
  switch (GetParam()) {
    case Source::NamedPipe:
      inputName = "in.fifo";
      folder.MakeFifo("in.fifo");
      feeder.emplace(folder / "in.fifo", input);
      break;
    case Source::StandardInputPipe:
      ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
      options.stdinFd = pipeEnds[0];
      feeder.emplace(pipeEnds[1], input);
      break;
    case Source::StandardInputFile:
      folder.Write("in.hex", input);
      options.stdinPath = "in.hex";
      break;
  }
  const auto before = Names(folder.Take());
  RunResult result;
  {
    Child child(folder, {inputName, "out.asm", "1"}, options);
    if (pipeEnds[0] >= 0) ::close(pipeEnds[0]);
    result = child.Finish();
  }
  feeder.reset();

  EXPECT_EQ(result.status, "exit 0");
  EXPECT_TRUE(SameBytes(result.out, Console({UnknownLine(2000), Completed(inputName, "out.asm")})));
  EXPECT_EQ(result.err, "");
  const Snapshot after = folder.Take();
  std::vector<std::string> names = before;
  names.push_back("out.asm");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(Names(after), names);
  if (after.contains("out.asm")) {
    EXPECT_TRUE(SameBytes(Masked(after.at("out.asm").content), Listing(body)));
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, CliStreamInput,
                         testing::Values(Source::NamedPipe, Source::StandardInputPipe,
                                         Source::StandardInputFile),
                         [](const auto& p) { return SourceText(p.param); });

// ---------------------------------------------------------------------------
// Failures of file operations: one line "Zendrik: NAME: reason" on standard
// error, exit status 1, no completion line, and the folder as it was (an
// earlier listing untouched, no temporary file left).

struct FailureCase {
  std::string name;
  std::vector<std::string> args;
  std::function<void(const Folder&)> setup;
  bool unprivileged;
  std::string reportedName;
  int error;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.name;
}

void WithInput(const Folder& folder) {
  folder.Write("in.hex", "3E0576\r\n");
}

// A folder the unprivileged user owns but may not write into, holding an
// earlier listing that is read-only too.
void ReadOnlyFolder(const Folder& folder) {
  WithInput(folder);
  folder.MakeFolder("ro");
  folder.Write("ro/out.asm", "earlier listing\r\n", 0444);
  folder.GiveAway("ro/out.asm");
  folder.Chmod("ro", 0555);
  folder.GiveAway("ro");
}

const FailureCase kFailures[] = {
    {"ListingInMissingFolder",
     {"in.hex", "nodir/out.asm", "1"},
     WithInput,
     false,
     "nodir/out.asm",
     ENOENT},
    {"ListingNameIsAFolder",
     {"in.hex", "out.asm", "1"},
     [](const Folder& folder) {
       WithInput(folder);
       folder.MakeFolder("out.asm");
     },
     false,
     "out.asm",
     EISDIR},
    {"ListingOnDevFull", {"in.hex", "/dev/full", "1"}, WithInput, false, "/dev/full", ENOSPC},
    {"ListingInReadOnlyFolder",
     {"in.hex", "ro/out.asm", "1"},
     ReadOnlyFolder,
     true,
     "ro/out.asm",
     EACCES},
    {"NewListingInReadOnlyFolder",
     {"in.hex", "ro/new.asm", "1"},
     ReadOnlyFolder,
     true,
     "ro/new.asm",
     EACCES},
    {"InputCannotBeOpened",
     {"in.hex", "out.asm", "1"},
     [](const Folder& folder) {
       folder.Write("in.hex", "3E05\r\n", 0);
       folder.Write("out.asm", "earlier listing\r\n");
       folder.GiveAway("out.asm");
       folder.GiveAway();
     },
     true,
     "in.hex",
     EACCES},
    {"EmptyListingName", {"in.hex", "", "1"}, WithInput, false, "", ENOENT},
    {"ControlCharactersInNameEscaped",
     {"in.hex", "no\ndir/\033[31mout\\.asm\177", "1"},
     WithInput,
     false,
     "no\\ndir/\\x1B[31mout\\\\.asm\\x7F",
     ENOENT},
    // A listing the user made read-only is refused as a direct open would
    // refuse it, though the folder would allow a rename over it.
    {"ReadOnlyListing",
     {"in.hex", "out.asm", "1"},
     [](const Folder& folder) {
       WithInput(folder);
       folder.Write("out.asm", "earlier listing\r\n", 0444);
       folder.GiveAway("out.asm");
       folder.GiveAway();
     },
     true,
     "out.asm",
     EACCES},
    {"ReadOnlyListingIsTheInput",
     {"in.hex", "in.hex", "1"},
     [](const Folder& folder) {
       folder.Write("in.hex", "3E0576\r\n", 0444);
       folder.GiveAway("in.hex");
       folder.GiveAway();
     },
     true,
     "in.hex",
     EACCES},
    {"InputCannotBeRead",
     {"/proc/self/mem", "out.asm", "1"},
     [](const Folder& folder) { folder.Write("out.asm", "earlier listing\r\n"); },
     false,
     "/proc/self/mem",
     EIO},
};

class CliFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(CliFailure, ReportedAndFolderLeftAsItWas) {
  const FailureCase& c = GetParam();
  if (c.unprivileged && !CanRunUnprivileged())
    GTEST_SKIP() << "running as root without setpriv: cannot drop privileges";
  Folder folder;
  c.setup(folder);
  const Snapshot before = folder.Take();
  RunOptions options;
  options.unprivileged = c.unprivileged;
  const RunResult result = RunProgram(folder, c.args, options);
  EXPECT_EQ(result.status, "exit 1");
  EXPECT_EQ(result.err, "Zendrik: " + c.reportedName + ": " + std::strerror(c.error) + "\n");
  EXPECT_TRUE(SameBytes(result.out, Console({}))) << "no completion line";
  ExpectUnchanged(folder.Take(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, CliFailure, testing::ValuesIn(kFailures),
                         [](const auto& p) { return p.param.name; });

// The console's report names no argument; it is one line about the failure.
void ExpectConsoleFailure(const std::string& err, int error) {
  const std::string reason = ": "s + std::strerror(error) + "\n";
  EXPECT_TRUE(err.starts_with("Zendrik: ") && err.ends_with(reason) &&
              std::count(err.begin(), err.end(), '\n') == 1)
      << "standard error: " << Escaped(err);
}

TEST(CliConsoleFailure, StandardOutputOnDevFull) {
  Folder folder;
  WithInput(folder);
  folder.Write("out.asm", "earlier listing\r\n");
  const Snapshot before = folder.Take();
  RunOptions options;
  options.stdoutPath = "/dev/full";
  const RunResult result = RunProgram(folder, {"in.hex", "out.asm", "1"}, options);
  EXPECT_EQ(result.status, "exit 1");
  ExpectConsoleFailure(result.err, ENOSPC);
  // The banner already fails, so the run stops before the listing.
  ExpectUnchanged(folder.Take(), before);
}

// The console goes away after the banner: the completion line cannot be
// written, so the run must not end as a success.
TEST(CliConsoleFailure, CompletionLineCannotBeWritten) {
  Folder folder;
  folder.MakeFifo("in.fifo");
  RunOptions options;
  options.ignoreSigpipe = true;
  options.timeout = 30s;
  Child child(folder, {"in.fifo", "out.asm", "1"}, options);
  // The program waits for the named pipe's writer after the banner.
  EXPECT_EQ(child.ReadStdout(kBanner.size()), kBanner);
  child.CloseStdout();
  RunResult result;
  {
    Feeder feeder(folder / "in.fifo", "3E05\r\n");
    result = child.Finish();
  }
  EXPECT_EQ(result.status, "exit 1");
  ExpectConsoleFailure(result.err, EPIPE);
}

// ---------------------------------------------------------------------------
// What the listing's name points at: an existing file keeps its permission
// bits, a symbolic link is followed, devices and named pipes are written in
// place.

class CliListingTarget : public testing::Test {
 protected:
  void SetUp() override { folder_.Write("in.hex", "3E0576"); }
  RunResult RunTo(const std::string& listing, const RunOptions& options = {}) {
    return RunProgram(folder_, {"in.hex", listing, "1"}, options);
  }
  const std::string expected_ = Listing({" LD A,$05\t\t;3E05", " HALT\t\t;76"});
  Folder folder_;
};

TEST_F(CliListingTarget, ReplacedListingKeepsPermissionBits) {
  folder_.Write("out.asm", "earlier listing\r\n", 0640);
  const RunResult result = RunTo("out.asm");
  EXPECT_EQ(result.status, "exit 0");
  EXPECT_TRUE(SameBytes(result.out, Console({Completed("in.hex", "out.asm")})));
  ExpectFolder(folder_.Take(), {{"in.hex", "3E0576"}, {"out.asm", expected_}});
  EXPECT_EQ(ModeOf(folder_ / "out.asm"), 0640u);
}

TEST_F(CliListingTarget, NewListingGetsTheUsualModeUnderTheUmask) {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  const RunResult result = RunTo("out.asm");
  EXPECT_EQ(result.status, "exit 0");
  ExpectFolder(folder_.Take(), {{"in.hex", "3E0576"}, {"out.asm", expected_}});
  EXPECT_EQ(ModeOf(folder_ / "out.asm"), 0666u & ~mask);
}

TEST_F(CliListingTarget, SymbolicLinkFollowedAndKept) {
  folder_.MakeFolder("real");
  folder_.Write("real/target.asm", "earlier listing\r\n", 0640);
  fs::create_symlink("real/target.asm", folder_ / "link.asm");
  const RunResult result = RunTo("link.asm");
  EXPECT_EQ(result.status, "exit 0");
  EXPECT_TRUE(SameBytes(result.out, Console({Completed("in.hex", "link.asm")})));
  EXPECT_EQ(result.err, "");
  ExpectFolder(folder_.Take(), {{"in.hex", "3E0576"},
                                {"link.asm@", "real/target.asm"},
                                {"real/", ""},
                                {"real/target.asm", expected_}});
  EXPECT_EQ(fs::read_symlink(folder_ / "link.asm"), "real/target.asm");
  EXPECT_EQ(ModeOf(folder_ / "real/target.asm"), 0640u);
}

TEST_F(CliListingTarget, DanglingSymbolicLinkCreatesItsTarget) {
  folder_.MakeFolder("real");
  fs::create_symlink("real/new.asm", folder_ / "link.asm");
  const RunResult result = RunTo("link.asm");
  EXPECT_EQ(result.status, "exit 0");
  EXPECT_TRUE(SameBytes(result.out, Console({Completed("in.hex", "link.asm")})));
  ExpectFolder(folder_.Take(), {{"in.hex", "3E0576"},
                                {"link.asm@", "real/new.asm"},
                                {"real/", ""},
                                {"real/new.asm", expected_}});
}

TEST_F(CliListingTarget, StandardOutputWrittenInPlace) {
  const RunResult result = RunTo("/dev/stdout");
  EXPECT_EQ(result.status, "exit 0");
  // The listing's header starts on the console's third line.
  EXPECT_TRUE(SameBytes(Masked(result.out, 2),
                        kBanner + expected_ + Lines({Completed("in.hex", "/dev/stdout")})));
  EXPECT_EQ(result.err, "");
  ExpectFolder(folder_.Take(), {{"in.hex", "3E0576"}});
}

TEST_F(CliListingTarget, NamedPipeWrittenInPlace) {
  folder_.MakeFifo("out.fifo");
  RunOptions options;
  options.timeout = 30s;
  Drain drain(folder_ / "out.fifo");
  const RunResult result = RunTo("out.fifo", options);
  const std::string written = drain.Finish();
  EXPECT_EQ(result.status, "exit 0");
  EXPECT_TRUE(SameBytes(result.out, Console({Completed("in.hex", "out.fifo")})));
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(SameBytes(Masked(written), expected_)) << "what came through the pipe";
  ExpectFolder(folder_.Take(), {{"in.hex", "3E0576"}, {"out.fifo|", ""}});
}

TEST_F(CliListingTarget, RootReplacesAReadOnlyListingKeepingItsMode) {
  if (!Root()) GTEST_SKIP() << "only root may replace a listing it cannot write";
  folder_.Write("out.asm", "earlier listing\r\n", 0444);
  const RunResult result = RunTo("out.asm");
  EXPECT_EQ(result.status, "exit 0");
  ExpectFolder(folder_.Take(), {{"in.hex", "3E0576"}, {"out.asm", expected_}});
  EXPECT_EQ(ModeOf(folder_ / "out.asm"), 0444u);
}

// The program's own standard streams are written through as they stand:
// never truncated, replaced or re-created at a name.
TEST_F(CliListingTarget, StandardOutputAppendingToALogKeepsTheLog) {
  folder_.Write("run.log", "before\r\n");
  RunOptions options;
  options.stdoutPath = "run.log";
  options.stdoutAppend = true;
  const RunResult result = RunTo("/dev/stdout", options);
  EXPECT_EQ(result.status, "exit 0");
  EXPECT_EQ(result.err, "");
  const Snapshot after = folder_.Take();
  EXPECT_EQ(Names(after), (std::vector<std::string>{"in.hex", "run.log"}));
  EXPECT_TRUE(
      SameBytes(Masked(ReadFile(folder_ / "run.log"), 3),
                "before\r\n" + kBanner + expected_ + Lines({Completed("in.hex", "/dev/stdout")})));
}

TEST_F(CliListingTarget, DeletedStandardOutputWrittenThrough) {
  const int fd = ::open((folder_ / "run.log").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ::unlink((folder_ / "run.log").c_str());
  RunOptions options;
  options.stdoutFd = fd;
  const RunResult result = RunTo("/dev/stdout", options);
  EXPECT_EQ(result.status, "exit 0");
  ExpectFolder(folder_.Take(), {{"in.hex", "3E0576"}});
  std::string written(1 << 16, '\0');
  const ssize_t n = ::pread(fd, written.data(), written.size(), 0);
  ::close(fd);
  ASSERT_GE(n, 0);
  written.resize(static_cast<std::size_t>(n));
  EXPECT_TRUE(SameBytes(Masked(written, 2),
                        kBanner + expected_ + Lines({Completed("in.hex", "/dev/stdout")})));
}

// With standard error closed, the input must not take its number, or the
// listing /dev/stderr would replace the input.
TEST_F(CliListingTarget, ClosedStandardErrorNeverLeadsToTheInput) {
  RunOptions options;
  options.closeStderr = true;
  const RunResult result = RunTo("/dev/stderr", options);
  EXPECT_EQ(result.status, "exit 0");
  EXPECT_TRUE(SameBytes(result.out, Console({Completed("in.hex", "/dev/stderr")})));
  ExpectFolder(folder_.Take(), {{"in.hex", "3E0576"}});
}

// A new listing gets the folder's default ACL, as any new file there does.
TEST_F(CliListingTarget, NewListingInheritsTheDefaultAcl) {
  if (::access("/usr/bin/setfacl", X_OK) != 0 || ::access("/usr/bin/getfacl", X_OK) != 0)
    GTEST_SKIP() << "setfacl and getfacl (package acl) are not installed";
  const std::string folder = folder_.Path().string();
  if (std::system(("/usr/bin/setfacl -d -m u:65534:rw '" + folder + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "the file system takes no default ACL";
  const RunResult result = RunTo("out.asm");
  EXPECT_EQ(result.status, "exit 0");
  const int fd = ::open((folder_ / "touched").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const auto acl = [&](const std::string& name) {
    std::string text;
    if (FILE* pipe = ::popen(
            ("/usr/bin/getfacl -cn '" + folder + "/" + name + "' 2>/dev/null").c_str(), "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, pipe) != nullptr) text += line;
      ::pclose(pipe);
    }
    return text;
  };
  EXPECT_NE(acl("out.asm").find("user:65534:rw-"), std::string::npos) << acl("out.asm");
  EXPECT_EQ(acl("out.asm"), acl("touched"));
}

// ---------------------------------------------------------------------------
// Interrupted runs: the input comes through a named pipe that stays open, so
// the run waits with its listing open; then a signal ends it. The earlier
// listing must stay as it was and nothing may be left beside it.

class CliInterrupted : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    folder_.MakeFifo("in.fifo");
    folder_.Write("out.asm", "earlier listing\r\n", 0640);
  }

  // Waits until the run has a file of the case folder open besides its
  // input: its new listing.
  static bool WaitForListingOpen(pid_t pid, const fs::path& folder) {
    const auto deadline = Clock::now() + 30s;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    while (Clock::now() < deadline) {
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(fds, error)) {
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (target.starts_with(folder.string() + "/") && !target.ends_with("/in.fifo")) return true;
      }
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  Folder folder_;
};

TEST_P(CliInterrupted, EarlierListingKeptAndNothingLeft) {
  const int signal = GetParam();
  const Snapshot before = folder_.Take();
  RunOptions options;
  options.timeout = 60s;
  options.shell = "ulimit -c 0";  // no core file from SIGQUIT
  Child child(folder_, {"in.fifo", "out.asm", "1"}, options);
  // Much of a line, but not its end: the run decodes and waits for more.
  Feeder feeder(folder_ / "in.fifo", std::string(300000, '0'));
  ASSERT_TRUE(WaitForListingOpen(child.Pid(), fs::canonical(folder_.Path())));
  ::kill(child.Pid(), signal);
  const RunResult result = child.Finish();
  EXPECT_EQ(result.status, "signal " + std::to_string(signal));
  EXPECT_EQ(result.err, "");
  ExpectUnchanged(folder_.Take(), before);
}

INSTANTIATE_TEST_SUITE_P(Signals, CliInterrupted,
                         testing::Values(SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGKILL),
                         [](const auto& p) { return std::string(sigabbrev_np(p.param)); });

// A signal ignored at start (nohup, a background job) does not stop the run.
TEST_F(CliInterrupted, IgnoredSignalsStayIgnored) {
  RunOptions options;
  options.timeout = 60s;
  options.shell = "trap '' HUP INT TERM";
  Child child(folder_, {"in.fifo", "out.asm", "0"}, options);
  std::optional<Feeder> feeder(std::in_place, folder_ / "in.fifo", "C9C9");
  ASSERT_TRUE(WaitForListingOpen(child.Pid(), fs::canonical(folder_.Path())));
  for (const int signal : {SIGHUP, SIGINT, SIGTERM}) ::kill(child.Pid(), signal);
  feeder.reset();  // the end of the input
  const RunResult result = child.Finish();
  EXPECT_EQ(result.status, "exit 0");
  ExpectFolder(folder_.Take(), {{"in.fifo|", ""}, {"out.asm", Listing({" RET", " RET"})}});
}

// A file-size limit is an ordinary write error, not a silent death.
TEST_F(CliInterrupted, FileSizeLimitReportedAsAnError) {
  folder_.Write("in.hex", std::string(20000, '0'));
  const Snapshot before = folder_.Take();
  RunOptions options;
  options.shell = "ulimit -f 8";
  const RunResult result = RunProgram(folder_, {"in.hex", "out.asm", "1"}, options);
  EXPECT_EQ(result.status, "exit 1");
  EXPECT_EQ(result.err, "Zendrik: out.asm: "s + std::strerror(EFBIG) + "\n");
  ExpectUnchanged(folder_.Take(), before);
}

// A listing into a pipe whose reader has gone ends the run by SIGPIPE, as
// it ends cat, and leaves nothing behind.
TEST_F(CliInterrupted, ClosedListingPipeEndsTheRunBySigpipe) {
  folder_.MakeFifo("out.fifo");
  const Snapshot before = folder_.Take();
  // A reader is there when the run opens the listing, and gone before the
  // run writes to it (at the end of its input).
  int reader = ::open((folder_ / "out.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  Child child(folder_, {"in.fifo", "out.fifo", "1"}, {});
  std::optional<Feeder> feeder(std::in_place, folder_ / "in.fifo", "3E0576");
  ASSERT_TRUE(WaitForListingOpen(child.Pid(), fs::canonical(folder_.Path())));
  ::close(reader);
  feeder.reset();
  const RunResult result = child.Finish();
  EXPECT_EQ(result.status, "signal " + std::to_string(SIGPIPE));
  ExpectUnchanged(folder_.Take(), before);
}
// ---------------------------------------------------------------------------
// Whole listings of the bundled example against the golden files, and the
// header's date and time in the forms used without user settings.

struct GoldenCase {
  std::string flag;
  std::string golden;
};

void PrintTo(const GoldenCase& c, std::ostream* out) {
  *out << c.golden;
}

class CliGolden : public testing::TestWithParam<GoldenCase> {};

TEST_P(CliGolden, ExampleListing) {
  const GoldenCase& c = GetParam();
  Folder folder;
  fs::copy_file(kSourceDir + "/examples/copy_checksum.hex", folder / "copy_checksum.hex");
  const RunResult result = RunProgram(folder, {"copy_checksum.hex", "out.asm", c.flag});
  EXPECT_EQ(result.status, "exit 0");
  EXPECT_TRUE(SameBytes(result.out, Console({Completed("copy_checksum.hex", "out.asm")})));
  EXPECT_EQ(result.err, "");
  const std::string golden = ReadFile(kSourceDir + "/tests/golden/" + c.golden);
  ASSERT_NE(golden, "<unreadable>") << c.golden;
  EXPECT_TRUE(SameBytes(Masked(ReadFile(folder / "out.asm")), Masked(golden)));
}

INSTANTIATE_TEST_SUITE_P(Examples, CliGolden,
                         testing::Values(GoldenCase{"1", "copy_checksum_hex.asm"},
                                         GoldenCase{"0", "copy_checksum.asm"}),
                         [](const auto& p) { return p.index == 0 ? "WithHex" : "WithoutHex"; });

std::string Format(std::time_t when, const char* format) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, format, &local);
  std::string result(text, n);
  if (result.ends_with("AM") || result.ends_with("PM"))
    std::transform(result.end() - 2, result.end(), result.end() - 2,
                   [](char ch) { return static_cast<char>(ch - 'A' + 'a'); });
  return result;
}

// The date and time lines of a run, with the times the run may have read.
struct HeaderDates {
  std::string date, time;
  std::vector<std::string> dates, times;
};

HeaderDates RunForHeader(const std::string& locale, const char* dateFormat,
                         const char* timeFormat) {
  Folder folder;
  folder.Write("in.hex", "");
  RunOptions options;
  options.locale = locale;
  const std::time_t start = std::time(nullptr);
  const RunResult result = RunProgram(folder, {"in.hex", "out.asm", "1"}, options);
  const std::time_t end = std::time(nullptr);
  EXPECT_EQ(result.status, "exit 0");
  const std::string listing = ReadFile(folder / "out.asm");
  std::vector<std::string> lines;
  for (std::size_t at = 0, next = 0; (next = listing.find("\r\n", at)) != std::string::npos;
       at = next + 2)
    lines.push_back(listing.substr(at, next - at));
  HeaderDates header;
  if (lines.size() >= 4) {
    header.date = lines[2];
    header.time = lines[3];
  }
  for (std::time_t t = start; t <= end; ++t) {
    header.dates.push_back("; Date: " + Format(t, dateFormat));
    header.times.push_back("; Time: " + Format(t, timeFormat));
  }
  return header;
}

bool OneOf(const std::string& line, const std::vector<std::string>& choices) {
  return std::find(choices.begin(), choices.end(), line) != choices.end();
}

// m/d/yy and h:mm:ss am|pm, read from the clock during the run.
TEST(CliHeader, DateAndTimeOfTheRunInTheCForms) {
  const HeaderDates header = RunForHeader("C", "%-m/%-d/%y", "%-I:%M:%S %p");
  EXPECT_TRUE(OneOf(header.date, header.dates)) << header.date << ", expected " << header.dates[0];
  EXPECT_TRUE(OneOf(header.time, header.times)) << header.time << ", expected " << header.times[0];
}

// The program as built (with its C++ runtime linked in) still takes the
// user's formats from the system's locales.
TEST(CliHeader, DateAndTimeInAGermanLocale) {
  const locale_t german = ::newlocale(LC_TIME_MASK, "de_DE.UTF-8", locale_t{});
  if (german == locale_t{}) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  ::freelocale(german);
  const HeaderDates header = RunForHeader("de_DE.UTF-8", "%d.%m.%Y", "%H:%M:%S");
  EXPECT_TRUE(OneOf(header.date, header.dates)) << header.date << ", expected " << header.dates[0];
  EXPECT_TRUE(OneOf(header.time, header.times)) << header.time << ", expected " << header.times[0];
}

}  // namespace
