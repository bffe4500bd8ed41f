// End-to-end tests of the Windows program: Zendrik.exe runs in a fresh
// folder per case, started with CreateProcessW, and its console output,
// standard error, listing bytes, the folder it leaves and its exit status are
// checked exactly. The listing's date and time values are masked before
// comparing. Names are UTF-8 here and UTF-16 towards the system.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/expected.h"

namespace {

using namespace zendrik::e2e;
using namespace std::string_literals;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Text

std::wstring W(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

std::string U(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size,
                        nullptr, nullptr);
  return utf8;
}

std::wstring Backslashes(std::wstring path) {
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

const std::wstring kProgram = Backslashes(W(ZENDRIK_EXE));
const std::wstring kSourceDir = Backslashes(W(ZENDRIK_SOURCE_DIR));

// The system's text for an error as an error line carries it: one line,
// without the closing period.
std::string Reason(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason = length != 0 ? U(std::wstring_view(text, length)) : "";
  if (text != nullptr) ::LocalFree(text);
  while (!reason.empty() && std::string_view("\r\n .").find(reason.back()) != std::string::npos)
    reason.pop_back();
  return reason;
}

std::string ErrorLine(const std::string& name, DWORD error) {
  return "Zendrik: " + name + ": " + Reason(error) + "\r\n";
}

// ---------------------------------------------------------------------------
// Handles and files

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~Handle() { Reset(); }
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  HANDLE Get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void Reset() {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

[[noreturn]] void Throw(const std::string& what) {
  const DWORD error = ::GetLastError();
  throw std::runtime_error(what + ": " + Reason(error) + " (" + std::to_string(error) + ")");
}

// A full path with the \\?\ prefix, for names of any length.
std::wstring Long(const std::wstring& path) {
  return L"\\\\?\\" + path;
}

std::string ReadWhole(const std::wstring& path) {
  const Handle file(::CreateFileW(Long(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
  if (!file) return "<unreadable>";
  std::string text;
  char buffer[65536];
  DWORD read = 0;
  while (::ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr) != 0 && read != 0)
    text.append(buffer, read);
  return text;
}

void WriteWhole(const std::wstring& path, std::string_view content, bool readOnly) {
  const Handle file(::CreateFileW(Long(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) Throw("cannot create " + U(path));
  DWORD written = 0;
  if (!content.empty() &&
      (::WriteFile(file.Get(), content.data(), static_cast<DWORD>(content.size()), &written,
                   nullptr) == 0 ||
       written != content.size()))
    Throw("cannot write " + U(path));
  if (readOnly && ::SetFileAttributesW(Long(path).c_str(), FILE_ATTRIBUTE_READONLY) == 0)
    Throw("cannot make " + U(path) + " read-only");
}

// What a folder holds, by relative name with "/" between folders; a
// folder's name ends in "/".
struct Entry {
  bool readOnly = false;
  std::string content;
};
using Snapshot = std::map<std::string, Entry>;

template <typename Visit>
void EachName(const std::wstring& folder, Visit visit) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(Long(folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") visit(name, found.dwFileAttributes);
  } while (::FindNextFileW(search, &found) != 0);
  ::FindClose(search);
}

void TakeFolder(const std::wstring& folder, const std::string& prefix, Snapshot& snapshot) {
  EachName(folder, [&](const std::wstring& name, DWORD attributes) {
    const std::wstring path = folder + L"\\" + name;
    const std::string shown = prefix + U(name);
    const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      snapshot[shown + "/"] = {readOnly, ""};
      TakeFolder(path, shown + "/", snapshot);
    } else {
      snapshot[shown] = {readOnly, ReadWhole(path)};
    }
  });
}

void RemoveTree(const std::wstring& folder) {
  EachName(folder, [&](const std::wstring& name, DWORD attributes) {
    const std::wstring path = Long(folder + L"\\" + name);
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      RemoveTree(folder + L"\\" + name);
    else
      ::DeleteFileW(path.c_str());
  });
  ::RemoveDirectoryW(Long(folder).c_str());
}

// The same names, read-only flags and bytes.
void ExpectUnchanged(const Snapshot& after, const Snapshot& before) {
  EXPECT_EQ(Names(after), Names(before)) << "names in the folder";
  for (const auto& [name, entry] : before) {
    const auto found = after.find(name);
    if (found == after.end()) continue;
    EXPECT_EQ(found->second.readOnly, entry.readOnly) << "read-only flag of " << name;
    EXPECT_TRUE(SameBytes(found->second.content, entry.content)) << "content of " << name;
  }
}

// A fresh folder for one case, removed afterwards.
class Folder {
 public:
  Folder() {
    static std::atomic<unsigned> counter{0};
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0) Throw("GetTempPathW");
    path_ = std::wstring(temp, length) + L"zendrik-e2e-" +
            std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(::GetTickCount64()) +
            L"-" + std::to_wstring(counter++);
    if (::CreateDirectoryW(Long(path_).c_str(), nullptr) == 0) Throw("cannot create " + U(path_));
  }
  ~Folder() { RemoveTree(path_); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  const std::wstring& Path() const { return path_; }
  std::wstring operator/(const std::string& name) const {
    return path_ + L"\\" + Backslashes(W(name));
  }

  void Write(const std::string& name, std::string_view content, bool readOnly = false) const {
    WriteWhole(*this / name, content, readOnly);
  }
  void MakeFolder(const std::string& name) const {
    if (::CreateDirectoryW(Long(*this / name).c_str(), nullptr) == 0)
      Throw("cannot create " + name);
  }
  Snapshot Take() const {
    Snapshot snapshot;
    TakeFolder(path_, "", snapshot);
    return snapshot;
  }

 private:
  std::wstring path_;
};

// ---------------------------------------------------------------------------
// Running the program

// One argument as the C runtime's parser reads it back.
std::wstring Quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    return argument;
  std::wstring out = L"\"";
  for (auto it = argument.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != argument.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == argument.end()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out += *it;
  }
  out += L'"';
  return out;
}

struct RunOptions {
  bool newProcessGroup = false;  // CREATE_NEW_PROCESS_GROUP, for Ctrl-Break
  HANDLE console = nullptr;      // standard output and error: this console instead of pipes
  std::chrono::seconds timeout = 120s;
};

struct RunResult {
  std::string status;  // "exit N" or "timed out"
  DWORD exitCode = 0;
  std::string out;
  std::string err;
};

// An inheritable pipe: the child's end and ours.
struct Pipe {
  Handle ours;
  Handle theirs;
};

Pipe OutputPipe() {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (::CreatePipe(&read, &write, &inherit, 0) == 0) Throw("CreatePipe");
  ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  return {Handle(read), Handle(write)};
}

// One run of the program, started in the case folder with standard input
// on NUL.
class Child {
 public:
  Child(const Folder& folder, const std::vector<std::string>& args, const RunOptions& options = {})
      : deadline_(Clock::now() + options.timeout) {
    std::wstring command = Quoted(kProgram);
    for (const auto& arg : args) command += L" " + Quoted(W(arg));

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const Handle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherit, OPEN_EXISTING, 0, nullptr));
    Pipe out;
    Pipe err;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.Get();
    if (options.console != nullptr) {
      startup.hStdOutput = options.console;
      startup.hStdError = options.console;
    } else {
      out = OutputPipe();
      err = OutputPipe();
      startup.hStdOutput = out.theirs.Get();
      startup.hStdError = err.theirs.Get();
    }
    PROCESS_INFORMATION process{};
    const DWORD flags =
        CREATE_UNICODE_ENVIRONMENT | (options.newProcessGroup ? CREATE_NEW_PROCESS_GROUP : 0);
    // Wine now and then fails to start a process with ERROR_INTERNAL_ERROR
    // before it runs any of the program; the start is tried again.
    for (int attempt = 1;; ++attempt) {
      if (::CreateProcessW(kProgram.c_str(), command.data(), nullptr, nullptr, TRUE, flags, nullptr,
                           folder.Path().c_str(), &startup, &process) != 0)
        break;
      if (::GetLastError() != ERROR_INTERNAL_ERROR || attempt == 5)
        Throw("cannot start " + U(kProgram));
      std::fprintf(stderr, "starting the program failed (ERROR_INTERNAL_ERROR); once more\n");
      ::Sleep(100);
    }
    process_ = Handle(process.hProcess);
    ::CloseHandle(process.hThread);
    id_ = process.dwProcessId;
    out_ = std::move(out.ours);
    err_ = std::move(err.ours);
  }
  ~Child() {
    if (process_) {
      ::TerminateProcess(process_.Get(), 1);
      ::WaitForSingleObject(process_.Get(), 10000);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  DWORD Id() const { return id_; }

  // Reads standard output until it holds `size` bytes, ends or the time is up.
  std::string ReadStdout(std::size_t size) {
    while (out_ && outText_.size() < size && Clock::now() < deadline_) {
      if (!Pump(out_, outText_)) ::Sleep(2);
    }
    return outText_;
  }
  void CloseStdout() { out_.Reset(); }

  // Ends the program at once, as the task manager does.
  void Terminate() { ::TerminateProcess(process_.Get(), 9); }

  // Whether it has ended within the time.
  bool Ended(std::chrono::milliseconds within) {
    return ::WaitForSingleObject(process_.Get(), static_cast<DWORD>(within.count())) ==
           WAIT_OBJECT_0;
  }

  // Reads both streams to their end and waits for the program.
  RunResult Finish() {
    RunResult result;
    bool timedOut = false;
    while (out_ || err_) {
      if (!timedOut && Clock::now() >= deadline_) {
        ::TerminateProcess(process_.Get(), 1);
        timedOut = true;
      }
      const bool gotOut = out_ && Pump(out_, outText_);
      const bool gotErr = err_ && Pump(err_, result.err);
      if (!gotOut && !gotErr) ::Sleep(2);
    }
    ::WaitForSingleObject(process_.Get(), 30000);
    ::GetExitCodeProcess(process_.Get(), &result.exitCode);
    process_.Reset();
    result.out = std::move(outText_);
    result.status = timedOut ? "timed out" : "exit " + std::to_string(result.exitCode);
    return result;
  }

 private:
  // One read from the stream, if it has bytes; closes it at its end.
  static bool Pump(Handle& stream, std::string& text) {
    DWORD available = 0;
    if (::PeekNamedPipe(stream.Get(), nullptr, 0, nullptr, &available, nullptr) == 0) {
      stream.Reset();  // the writer has gone and everything was read
      return true;
    }
    if (available == 0) return false;
    char buffer[65536];
    DWORD read = 0;
    if (::ReadFile(stream.Get(), buffer, std::min<DWORD>(available, sizeof buffer), &read,
                   nullptr) == 0) {
      stream.Reset();
      return true;
    }
    text.append(buffer, read);
    return true;
  }

  Clock::time_point deadline_;
  Handle process_;
  DWORD id_ = 0;
  Handle out_;
  Handle err_;
  std::string outText_;
};

RunResult RunProgram(const Folder& folder, const std::vector<std::string>& args,
                     const RunOptions& options = {}) {
  Child child(folder, args, options);
  return child.Finish();
}

// A named pipe with a few instances that a client can open; the program's
// look at the name may take one of them before it opens another.
class PipeServer {
 public:
  enum class Direction { kToClient, kFromClient };

  explicit PipeServer(Direction direction, int instances = 2) {
    static std::atomic<unsigned> counter{0};
    name_ = L"\\\\.\\pipe\\zendrik-e2e-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
            std::to_wstring(counter++);
    const DWORD access =
        (direction == Direction::kToClient ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) |
        FILE_FLAG_OVERLAPPED;
    for (int i = 0; i < instances; ++i) {
      // In place before the connection is awaited: the system writes into
      // its OVERLAPPED when a client comes.
      auto& instance = *instances_.emplace_back(std::make_unique<Instance>());
      instance.pipe =
          Handle(::CreateNamedPipeW(name_.c_str(), access, PIPE_TYPE_BYTE | PIPE_WAIT,
                                    PIPE_UNLIMITED_INSTANCES, 1 << 16, 1 << 16, 0, nullptr));
      if (!instance.pipe) Throw("CreateNamedPipeW");
      instance.event = Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
      instance.overlapped.hEvent = instance.event.Get();
      if (::ConnectNamedPipe(instance.pipe.Get(), &instance.overlapped) == 0) {
        if (::GetLastError() == ERROR_PIPE_CONNECTED)
          ::SetEvent(instance.event.Get());
        else if (::GetLastError() != ERROR_IO_PENDING)
          Throw("ConnectNamedPipe");
      }
    }
  }
  ~PipeServer() {
    for (auto& instance : instances_) {
      ::CancelIoEx(instance->pipe.Get(), &instance->overlapped);
      DWORD ignored = 0;
      ::GetOverlappedResult(instance->pipe.Get(), &instance->overlapped, &ignored, TRUE);
    }
  }
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  std::string Name() const { return U(name_); }

  // Writes the bytes to every instance that a client holds; the pipes stay
  // open, so a reader that waited for their end would hang.
  void Feed(std::string_view data) {
    for (auto& instance : instances_) {
      if (::WaitForSingleObject(instance->event.Get(), 0) != WAIT_OBJECT_0) continue;
      OVERLAPPED overlapped{};
      const Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
      overlapped.hEvent = event.Get();
      DWORD written = 0;
      if (::WriteFile(instance->pipe.Get(), data.data(), static_cast<DWORD>(data.size()), nullptr,
                      &overlapped) != 0 ||
          ::GetLastError() == ERROR_IO_PENDING)
        ::GetOverlappedResult(instance->pipe.Get(), &overlapped, &written, TRUE);
    }
  }

  // Everything the client of the first instance wrote, read until it has
  // closed its end.
  std::string Drain(std::chrono::seconds timeout) {
    std::string text;
    const auto deadline = Clock::now() + timeout;
    const auto left = [&] {
      const auto rest =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      return static_cast<DWORD>(std::max<long long>(rest.count(), 0));
    };
    for (auto& instance : instances_) {
      if (::WaitForSingleObject(instance->event.Get(), left()) != WAIT_OBJECT_0) break;
      for (;;) {
        OVERLAPPED overlapped{};
        const Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        overlapped.hEvent = event.Get();
        char buffer[65536];
        DWORD read = 0;
        if (::ReadFile(instance->pipe.Get(), buffer, sizeof buffer, nullptr, &overlapped) == 0 &&
            ::GetLastError() != ERROR_IO_PENDING)
          break;
        if (::WaitForSingleObject(event.Get(), left()) != WAIT_OBJECT_0) {
          ::CancelIoEx(instance->pipe.Get(), &overlapped);
          ::GetOverlappedResult(instance->pipe.Get(), &overlapped, &read, TRUE);
          break;
        }
        if (::GetOverlappedResult(instance->pipe.Get(), &overlapped, &read, FALSE) == 0) break;
        text.append(buffer, read);
      }
    }
    return text;
  }

 private:
  struct Instance {
    Handle pipe;
    Handle event;
    OVERLAPPED overlapped{};
  };
  std::wstring name_;
  std::vector<std::unique_ptr<Instance>> instances_;
};

// The names of the program's temporary files in a snapshot.
std::vector<std::string> TemporaryFiles(const Snapshot& snapshot) {
  std::vector<std::string> names;
  for (const auto& [name, entry] : snapshot)
    if (name.find(".Zendrik-") != std::string::npos) names.push_back(name);
  return names;
}

// Waits until the program has a temporary file in the folder.
bool TemporaryFileAppears(const Folder& folder, std::chrono::seconds within) {
  const auto deadline = Clock::now() + within;
  while (Clock::now() < deadline) {
    if (!TemporaryFiles(folder.Take()).empty()) return true;
    ::Sleep(10);
  }
  return false;
}

// ---------------------------------------------------------------------------
// The table of runs: arguments, the folder before, the console and the folder
// after.

// Names beyond ASCII, one of them beyond the 16-bit range (a surrogate pair
// in UTF-16).
const std::string kInputName = "r\u00e9sum\u00e9 \u2211 \u65e5\u672c.hex";
const std::string kListingName = "\u03a9mega \U0001F600.asm";

// The runs that only Windows has, besides the portable ones: how the command
// line is split, "\\" in names, names beyond ASCII, the null device.
std::vector<CliCase> Cases() {
  std::vector<CliCase> cases = PortableCases();
  cases.insert(cases.end(),
               {
                   {"ArgumentWithSpacesAndQuotesIsOne",
                    {"in.hex out.asm 1"},
                    {{"in.hex", "3E05"}},
                    Console(kUsage),
                    {{"in.hex", "3E05"}}},

                   {"InputInMissingFolder",
                    {"nodir\\in.hex", "out.asm", "1"},
                    {},
                    Console({"nodir\\in.hex: file doesn't exist"}),
                    {}},
                   {"WildcardNotExpanded",
                    {"*.hex", "out.asm", "1"},
                    {{"in.hex", "3E05"}},
                    Console({"*.hex: file doesn't exist"}),
                    {{"in.hex", "3E05"}}},

                   {"NonAsciiNamesEchoedAsUtf8",
                    {kInputName, kListingName, "0"},
                    {{kInputName, "C9"}},
                    Console({Completed(kInputName, kListingName)}),
                    {{kInputName, "C9"}, {kListingName, Listing({" RET"})}}},
                   {"SlashesAndDotsInNames",
                    {"sub/../sub\\in.hex", "./sub/out.asm", "0"},
                    {{"sub/", ""}, {"sub/in.hex", "C9"}},
                    Console({Completed("sub/../sub\\in.hex", "./sub/out.asm")}),
                    {{"sub/", ""}, {"sub/in.hex", "C9"}, {"sub/out.asm", Listing({" RET"})}}},
                   {"ListingToTheNullDevice",
                    {"in.hex", "NUL", "1"},
                    {{"in.hex", "C9"}},
                    Console({Completed("in.hex", "NUL")}),
                    {{"in.hex", "C9"}}},
               });
  return cases;
}

class CliRun : public testing::TestWithParam<CliCase> {};

TEST_P(CliRun, ConsoleListingAndStatus) {
  CheckRun<Folder>(GetParam(), [](const Folder& folder, const std::vector<std::string>& args) {
    return RunProgram(folder, args);
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, CliRun, testing::ValuesIn(Cases()),
                         [](const auto& p) { return p.param.name; });

// ---------------------------------------------------------------------------
// Failures of file operations: one line "Zendrik: NAME: reason" on standard
// error, exit status 1, no completion line, and the folder as it was (an
// earlier listing untouched, no temporary file left).

struct FailureCase {
  std::string name;
  std::vector<std::string> args;
  std::function<void(const Folder&)> setup;
  std::string held;  // a file that another program holds open during the run
  std::string reportedName;
  DWORD error;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.name;
}

void WithInput(const Folder& folder) {
  folder.Write("in.hex", "3E0576\r\n");
  folder.Write("out.asm", "earlier listing\r\n");
}

const FailureCase kFailures[] = {
    {"ListingInMissingFolder",
     {"in.hex", "nodir\\out.asm", "1"},
     WithInput,
     "",
     "nodir\\out.asm",
     ERROR_PATH_NOT_FOUND},
    {"ListingNameIsAFolder",
     {"in.hex", "sub", "1"},
     [](const Folder& folder) {
       folder.MakeFolder("sub");
       WithInput(folder);
     },
     "",
     "sub",
     ERROR_ACCESS_DENIED},
    {"ReadOnlyListing",
     {"in.hex", "out.asm", "1"},
     [](const Folder& folder) {
       folder.Write("in.hex", "3E0576\r\n");
       folder.Write("out.asm", "earlier listing\r\n", true);
     },
     "",
     "out.asm",
     ERROR_ACCESS_DENIED},
    {"ListingNameNoFileCanHave",
     {"in.hex", "a|b.asm", "1"},
     WithInput,
     "",
     "a|b.asm",
     ERROR_INVALID_NAME},
    {"InputHeldByAnotherProgram",
     {"in.hex", "out.asm", "1"},
     WithInput,
     "in.hex",
     "in.hex",
     ERROR_SHARING_VIOLATION},
    {"ListingHeldByAnotherProgram",
     {"in.hex", "out.asm", "1"},
     WithInput,
     "out.asm",
     "out.asm",
     ERROR_SHARING_VIOLATION},
};

class CliFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(CliFailure, ReportedAndFolderLeftAsItWas) {
  const FailureCase& c = GetParam();
  Folder folder;
  c.setup(folder);
  const Snapshot before = folder.Take();
  RunResult result;
  {
    // Shared with nobody, as an editor may hold a file.
    const Handle held(c.held.empty() ? nullptr
                                     : ::CreateFileW(Long(folder / c.held).c_str(), GENERIC_READ, 0,
                                                     nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_EQ(static_cast<bool>(held), !c.held.empty()) << "holding " << c.held;
    result = RunProgram(folder, c.args);
  }
  EXPECT_EQ(result.status, "exit 1");
  EXPECT_TRUE(SameBytes(result.err, ErrorLine(c.reportedName, c.error))) << "standard error";
  EXPECT_TRUE(SameBytes(result.out, Console({}))) << "no completion line";
  ExpectUnchanged(folder.Take(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, CliFailure, testing::ValuesIn(kFailures),
                         [](const auto& p) { return p.param.name; });

// ---------------------------------------------------------------------------
// Names past the old 260-character limit, relative and whole.

TEST(CliLongName, InputAndListingPastTheOldPathLimit) {
  Folder folder;
  const std::string deep =
      std::string(90, 'a') + "/" + std::string(90, 'b') + "/" + std::string(90, 'c');
  folder.MakeFolder(std::string(90, 'a'));
  folder.MakeFolder(std::string(90, 'a') + "/" + std::string(90, 'b'));
  folder.MakeFolder(deep);
  const std::string input = deep + "/" + std::string(40, 'i') + ".hex";
  const std::string listing = deep + "/" + std::string(40, 'o') + ".asm";
  folder.Write(input, "3E0576");
  folder.Write(listing, "earlier listing\r\n");
  ASSERT_GT(input.size(), 300u);

  RunResult result = RunProgram(folder, {input, listing, "1"});
  EXPECT_EQ(result.status, "exit 0");
  EXPECT_TRUE(SameBytes(result.out, Console({Completed(input, listing)})));
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(SameBytes(Masked(ReadWhole(folder / listing)),
                        Listing({" LD A,$05\t\t;3E05", " HALT\t\t;76"})));

  // The same files by their whole names, the listing replaced once more.
  const std::string whole = U(folder / input);
  result = RunProgram(folder, {whole, U(folder / listing), "0"});
  EXPECT_EQ(result.status, "exit 0");
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(SameBytes(Masked(ReadWhole(folder / listing)), Listing({" LD A,$05", " HALT"})));
  EXPECT_EQ(folder.Take().size(), 5u) << "three folders, the input and the listing";
}

// ---------------------------------------------------------------------------
// A replaced listing keeps the earlier file's DACL (here a protected one with
// a deny entry) and its attributes (hidden, archive), set on the new file by
// handle before the rename.

std::wstring DaclText(const std::wstring& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return L"<unreadable>";
  LPWSTR text = nullptr;
  std::wstring result = L"<no text>";
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr) != 0) {
    result = text;
    ::LocalFree(text);
  }
  ::LocalFree(descriptor);
  return result;
}

TEST(CliReplacedListing, KeepsItsDaclAndAttributes) {
  Folder folder;
  folder.Write("in.hex", "3E0576");
  folder.Write("out.asm", "earlier listing\r\n");
  const std::wstring listing = folder / "out.asm";
  PSECURITY_DESCRIPTOR wanted = nullptr;
  ASSERT_NE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                L"D:P(D;;FW;;;AN)(A;;FA;;;WD)", SDDL_REVISION_1, &wanted, nullptr),
            0);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(wanted, &present, &dacl, &defaulted);
  const DWORD set =
      ::SetNamedSecurityInfoW(const_cast<LPWSTR>(listing.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, dacl, nullptr);
  ::LocalFree(wanted);
  if (set != ERROR_SUCCESS) GTEST_SKIP() << "this system keeps no DACL on files (" << set << ")";
  ASSERT_NE(::SetFileAttributesW(listing.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE),
            0);
  const std::wstring before = DaclText(listing);
  const DWORD attributesBefore = ::GetFileAttributesW(listing.c_str());

  const RunResult result = RunProgram(folder, {"in.hex", "out.asm", "1"});
  EXPECT_EQ(result.status, "exit 0");
  EXPECT_TRUE(
      SameBytes(Masked(ReadWhole(listing)), Listing({" LD A,$05\t\t;3E05", " HALT\t\t;76"})));
  // Wine takes the DACL but shows one made from the file's mode bits: there
  // only the attributes can be seen.
  if (before.find(L"(D;") != std::wstring::npos) {
    EXPECT_EQ(U(DaclText(listing)), U(before));
  } else {
    std::printf("the DACL set was not kept by this system (%s): only attributes compared\n",
                U(before).c_str());
  }
  const DWORD attributesAfter = ::GetFileAttributesW(listing.c_str());
  EXPECT_EQ(attributesAfter & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE),
            attributesBefore & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_NE(attributesAfter & FILE_ATTRIBUTE_HIDDEN, 0u);
}

// ---------------------------------------------------------------------------
// Long lines: megabytes in one line, read and written in pieces.

TEST(CliLongLine, EveryUnitListedAndCounted) {
  const std::string unit = "DDCB\r05C6\r3E05G\rG";
  const std::string unitBody = Lines(
      {" SET 00,(IX+$05)\t\t;DDCB05C6", " LD A,$05\t\t;3E05", " .db $GG   ;Unknown opcode: GG"});
  constexpr std::size_t kTimes = 200000;
  std::string input;
  std::string body;
  for (std::size_t i = 0; i < kTimes; ++i) {
    input += unit;
    body += unitBody;
  }
  input += "C9\r\r\n00";
  body += Lines({" RET\t\t;C9"});

  Folder folder;
  folder.Write("in.hex", input);
  const RunResult result = RunProgram(folder, {"in.hex", "out.asm", "1"});
  EXPECT_EQ(result.status, "exit 0");
  EXPECT_TRUE(
      SameBytes(result.out, Console({UnknownLine(kTimes), Completed("in.hex", "out.asm")})));
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(SameBytes(Masked(ReadWhole(folder / "out.asm")), kHeader + body + kTrailer));
}

// ---------------------------------------------------------------------------
// Pipes: a named pipe as the input (its writer keeps it open after the first
// line) and as the listing (written in place).

TEST(CliPipe, InputFirstLineListedWithoutWaitingForTheEnd) {
  Folder folder;
  PipeServer pipe(PipeServer::Direction::kToClient);
  Child child(folder, {pipe.Name(), "out.asm", "1"}, {.timeout = 60s});
  ASSERT_EQ(child.ReadStdout(kBanner.size()), kBanner);
  ASSERT_TRUE(TemporaryFileAppears(folder, 30s)) << "the listing was never started";
  pipe.Feed("3E0576\r\nC9C9\r\n");
  const RunResult result = child.Finish();
  EXPECT_EQ(result.status, "exit 0");
  EXPECT_TRUE(SameBytes(result.out, Console({Completed(pipe.Name(), "out.asm")})));
  EXPECT_EQ(result.err, "");
  ExpectFolder(folder.Take(), {{"out.asm", Listing({" LD A,$05\t\t;3E05", " HALT\t\t;76"})}});
}

TEST(CliPipe, ListingWrittenInPlace) {
  Folder folder;
  folder.Write("in.hex", "3E0576");
  PipeServer pipe(PipeServer::Direction::kFromClient, 1);
  Child child(folder, {"in.hex", pipe.Name(), "1"}, {.timeout = 60s});
  const std::string written = pipe.Drain(60s);
  const RunResult result = child.Finish();
  EXPECT_EQ(result.status, "exit 0");
  EXPECT_TRUE(SameBytes(result.out, Console({Completed("in.hex", pipe.Name())})));
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(SameBytes(Masked(written), Listing({" LD A,$05\t\t;3E05", " HALT\t\t;76"})))
      << "what came through the pipe";
  ExpectFolder(folder.Take(), {{"in.hex", "3E0576"}});
}

// A console of the test's own, which the programs it starts share; the
// test's standard handles are put back afterwards. Wine without a display
// gives one whose screen does not work, and delivers no console events.
class OwnConsole {
 public:
  OwnConsole()
      : out_(::GetStdHandle(STD_OUTPUT_HANDLE)),
        err_(::GetStdHandle(STD_ERROR_HANDLE)),
        in_(::GetStdHandle(STD_INPUT_HANDLE)) {
    ::FreeConsole();
    if (::AllocConsole() == 0) {
      problem_ = "no console: " + Reason(::GetLastError());
      return;
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    screen_ = Handle(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                   nullptr));
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!screen_ || ::GetConsoleScreenBufferInfo(screen_.Get(), &info) == 0)
      problem_ = "the console's screen does not work: " + Reason(::GetLastError());
  }
  ~OwnConsole() {
    screen_.Reset();
    ::FreeConsole();
    ::SetStdHandle(STD_OUTPUT_HANDLE, out_);
    ::SetStdHandle(STD_ERROR_HANDLE, err_);
    ::SetStdHandle(STD_INPUT_HANDLE, in_);
  }
  OwnConsole(const OwnConsole&) = delete;
  OwnConsole& operator=(const OwnConsole&) = delete;

  // Empty when the console works.
  const std::string& Problem() const { return problem_; }
  HANDLE Screen() const { return screen_.Get(); }

  // A row of the screen, without the blanks after its text.
  std::wstring Row(SHORT row) const {
    wchar_t text[256];
    DWORD read = 0;
    ::ReadConsoleOutputCharacterW(screen_.Get(), text, 256, COORD{0, row}, &read);
    std::wstring line(text, read);
    line.erase(line.find_last_not_of(L' ') + 1);
    return line;
  }

 private:
  HANDLE out_;
  HANDLE err_;
  HANDLE in_;
  Handle screen_;
  std::string problem_;
};

// ---------------------------------------------------------------------------
// Interrupted runs leave the earlier listing and no temporary file.

// Starts the program on a named pipe that never delivers its line, with an
// earlier listing in the folder, and waits until the new listing is being
// written.
struct Waiting {
  Folder folder;
  PipeServer pipe{PipeServer::Direction::kToClient};
  Snapshot before;

  void Prepare() {
    folder.Write("out.asm", "earlier listing\r\n");
    before = folder.Take();
  }
};

TEST(CliInterrupted, EndedProcessLeavesTheEarlierListing) {
  Waiting run;
  run.Prepare();
  Child child(run.folder, {run.pipe.Name(), "out.asm", "1"}, {.timeout = 60s});
  ASSERT_TRUE(TemporaryFileAppears(run.folder, 30s)) << "the listing was never started";
  child.Terminate();
  ASSERT_TRUE(child.Ended(10s));
  // The system deletes the file when the ended process's handles close.
  const auto deadline = Clock::now() + 10s;
  while (!TemporaryFiles(run.folder.Take()).empty() && Clock::now() < deadline) ::Sleep(10);
  ExpectUnchanged(run.folder.Take(), run.before);
}

// Ctrl-Break reaches a process group on the same console.
TEST(CliInterrupted, CtrlBreakLeavesTheEarlierListing) {
  const OwnConsole console;
  if (!console.Problem().empty()) GTEST_SKIP() << console.Problem();
  Waiting run;
  run.Prepare();
  Child child(run.folder, {run.pipe.Name(), "out.asm", "1"},
              {.newProcessGroup = true, .timeout = 60s});
  ASSERT_TRUE(TemporaryFileAppears(run.folder, 30s)) << "the listing was never started";
  ASSERT_NE(::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, child.Id()), 0)
      << Reason(::GetLastError());
  ASSERT_TRUE(child.Ended(10s)) << "Ctrl-Break did not end the program";
  EXPECT_EQ(child.Finish().exitCode, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
  const auto deadline = Clock::now() + 10s;
  while (!TemporaryFiles(run.folder.Take()).empty() && Clock::now() < deadline) ::Sleep(10);
  ExpectUnchanged(run.folder.Take(), run.before);
}

// ---------------------------------------------------------------------------
// The console: standard output going away, and a real console.

// Standard output goes away after the banner: the completion line cannot be
// written, so the run must not end as a success.
TEST(CliConsole, CompletionLineCannotBeWritten) {
  Folder folder;
  PipeServer pipe(PipeServer::Direction::kToClient);
  Child child(folder, {pipe.Name(), "out.asm", "1"}, {.timeout = 60s});
  EXPECT_EQ(child.ReadStdout(kBanner.size()), kBanner);
  ASSERT_TRUE(TemporaryFileAppears(folder, 30s)) << "the listing was never started";
  child.CloseStdout();
  pipe.Feed("3E05\r\n");
  const RunResult result = child.Finish();
  EXPECT_EQ(result.status, "exit 1");
  EXPECT_TRUE(SameBytes(result.err, ErrorLine("standard output", ERROR_NO_DATA)));
}

// Lines on a console are written as UTF-16, so names beyond ASCII show as
// they are whatever the console's code page.
TEST(CliConsole, LinesOnAConsoleShowTheNamesAsGiven) {
  const OwnConsole console;
  if (!console.Problem().empty()) GTEST_SKIP() << console.Problem();
  Folder folder;
  RunOptions options;
  options.console = console.Screen();
  EXPECT_EQ(RunProgram(folder, {kInputName, "out.asm", "1"}, options).status, "exit 0");
  EXPECT_EQ(U(console.Row(0)), "Zendrik 0.1 by Tolvane");
  EXPECT_EQ(U(console.Row(1)), "");
  EXPECT_EQ(U(console.Row(2)), kInputName + ": file doesn't exist");
}

// ---------------------------------------------------------------------------
// Whole listings of the bundled example against the golden files, and the
// header's date and time in the user's formats.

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
  const std::string example = ReadWhole(kSourceDir + L"\\examples\\copy_checksum.hex");
  ASSERT_NE(example, "<unreadable>");
  folder.Write("copy_checksum.hex", example);
  const RunResult result = RunProgram(folder, {"copy_checksum.hex", "out.asm", c.flag});
  EXPECT_EQ(result.status, "exit 0");
  EXPECT_TRUE(SameBytes(result.out, Console({Completed("copy_checksum.hex", "out.asm")})));
  EXPECT_EQ(result.err, "");
  const std::string golden = ReadWhole(kSourceDir + L"\\tests\\golden\\" + W(c.golden));
  ASSERT_NE(golden, "<unreadable>") << c.golden;
  EXPECT_TRUE(SameBytes(Masked(ReadWhole(folder / "out.asm")), Masked(golden)));
}

INSTANTIATE_TEST_SUITE_P(Examples, CliGolden,
                         testing::Values(GoldenCase{"1", "copy_checksum_hex.asm"},
                                         GoldenCase{"0", "copy_checksum.asm"}),
                         [](const auto& p) { return p.index == 0 ? "WithHex" : "WithoutHex"; });

std::string Formatted(const SYSTEMTIME& time, bool date) {
  wchar_t text[128];
  const int length =
      date ? ::GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &time, nullptr, text, 128,
                               nullptr)
           : ::GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &time, nullptr, text, 128);
  return length > 0 ? U(std::wstring_view(text, static_cast<std::size_t>(length) - 1)) : "";
}

// The user's short date and time format, read from the clock during the run.
TEST(CliHeader, DateAndTimeOfTheRunInTheUsersFormats) {
  Folder folder;
  folder.Write("in.hex", "");
  SYSTEMTIME start{};
  ::GetLocalTime(&start);
  start.wMilliseconds = 0;
  const RunResult result = RunProgram(folder, {"in.hex", "out.asm", "1"});
  SYSTEMTIME end{};
  ::GetLocalTime(&end);
  ASSERT_EQ(result.status, "exit 0");
  const std::string listing = ReadWhole(folder / "out.asm");
  std::vector<std::string> lines;
  for (std::size_t at = 0, next = 0; (next = listing.find("\r\n", at)) != std::string::npos;
       at = next + 2)
    lines.push_back(listing.substr(at, next - at));
  ASSERT_GE(lines.size(), 4u);

  // Every second from the start to the end of the run.
  FILETIME from{};
  FILETIME to{};
  ::SystemTimeToFileTime(&start, &from);
  ::SystemTimeToFileTime(&end, &to);
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  std::vector<std::string> dates;
  std::vector<std::string> times;
  for (std::uint64_t t = ticks(from); t <= ticks(to); t += 10'000'000) {
    const FILETIME at{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
    SYSTEMTIME second{};
    ::FileTimeToSystemTime(&at, &second);
    dates.push_back("; Date: " + Formatted(second, true));
    times.push_back("; Time: " + Formatted(second, false));
  }
  EXPECT_NE(std::find(dates.begin(), dates.end(), lines[2]), dates.end())
      << "line 3: " << lines[2] << ", expected " << dates.front();
  EXPECT_NE(std::find(times.begin(), times.end(), lines[3]), times.end())
      << "line 4: " << lines[3] << ", expected " << times.front();
}

}  // namespace
