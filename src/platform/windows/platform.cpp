// The Windows platform layer: the console, the input file, the listing and
// the date and time. Names reach the system as UTF-16 through the wide
// functions; console lines reach a console as UTF-16 and a file or pipe as
// the UTF-8 bytes.
#include <algorithm>
#include <utility>

#include "platform/platform.h"
#include "platform/windows/io.h"
#include "platform/windows/output_file.h"

namespace zendrik::platform {
namespace {

using windows::Fail;
using windows::Handle;

// Writes to a standard handle: a console gets the text as UTF-16, anything
// else the bytes as they are.
void WriteStandard(DWORD which, std::string_view bytes, const std::string& name) {
  HANDLE handle = ::GetStdHandle(which);
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || ::GetConsoleMode(handle, &mode) == 0) {
    windows::WriteAll(handle, bytes, name);
    return;
  }
  const std::wstring text = windows::Wide(bytes);
  std::wstring_view rest = text;
  while (!rest.empty()) {
    const auto size = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1U << 14));
    DWORD written = 0;
    if (::WriteConsoleW(handle, rest.data(), size, &written, nullptr) == 0)
      Fail(name, ::GetLastError());
    if (written == 0) Fail(name, ERROR_WRITE_FAULT);
    rest.remove_prefix(written);
  }
}

class InputFile final : public Input {
 public:
  explicit InputFile(const std::string& name)
      : name_(name),
        // Shared for writing and deleting: the listing may replace this file.
        handle_(::CreateFileW(windows::SystemName(name).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)) {
    if (!handle_) Fail(name_, ::GetLastError());
  }
  std::size_t Read(char* buffer, std::size_t size) override {
    DWORD read = 0;
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30));
    if (::ReadFile(handle_.Get(), buffer, wanted, &read, nullptr) == 0) {
      const DWORD error = ::GetLastError();
      // A pipe whose writer has gone: the end of the input.
      if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
      Fail(name_, error);
    }
    return read;
  }

 private:
  std::string name_;
  Handle handle_;
};

// The local time in one of the user's formats.
std::string FormatNow(bool date) {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  const auto format = [&](wchar_t* text, int size) {
    return date ? ::GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &now, nullptr, text,
                                    size, nullptr)
                : ::GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &now, nullptr, text, size);
  };
  const int size = format(nullptr, 0);
  if (size <= 0) return {};
  std::wstring text(static_cast<std::size_t>(size), L'\0');
  const int length = format(text.data(), size);
  if (length <= 0) return {};
  text.resize(static_cast<std::size_t>(length) - 1);  // without the closing NUL
  return windows::Utf8(text);
}

}  // namespace

void Prepare() {
  // A drive without a disk is an error to report, not a dialog box.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  windows::InstallConsoleHandler();
}

void WriteConsole(std::string_view bytes) {
  WriteStandard(STD_OUTPUT_HANDLE, bytes, "standard output");
}

void WriteError(std::string_view line) {
  std::string text(line);
  text += "\r\n";
  try {
    WriteStandard(STD_ERROR_HANDLE, text, "standard error");
  } catch (const FileError&) {
    // Nowhere left to say it.
  }
}

bool BackslashSeparatesFolders() {
  return true;
}

bool ExistingFile(const std::string& name) {
  DWORD error = ERROR_SUCCESS;
  const std::wstring path = windows::SystemName(name, error);
  if (error != ERROR_SUCCESS) {
    if (windows::NotFound(error)) return false;
    Fail(name, error);
  }
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
      return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  } else if (windows::NotFound(::GetLastError())) {
    return false;
  }
  // A symbolic link, or a name whose attributes cannot be read (a pipe):
  // what an open handle finds there.
  const Handle handle(::CreateFileW(path.c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) {
    error = ::GetLastError();
    if (windows::NotFound(error)) return false;
    Fail(name, error);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handle.Get(), &info) == 0) return true;  // a device or pipe
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::unique_ptr<Input> OpenInput(const std::string& name) {
  return std::make_unique<InputFile>(name);
}

namespace {

// The listing's name; the system looks it up when the listing is opened.
class ListingName final : public ListingPlace {
 public:
  explicit ListingName(std::string name) : name_(std::move(name)) {}
  std::unique_ptr<Output> Open(const Input& /*input*/) override {
    return windows::OpenOutputFile(name_);
  }

 private:
  std::string name_;
};

}  // namespace

std::unique_ptr<ListingPlace> FindListing(const std::string& name) {
  return std::make_unique<ListingName>(name);
}

DateAndTime Now() {
  DateAndTime now;
  now.date = FormatNow(true);
  now.time = FormatNow(false);
  return now;
}

}  // namespace zendrik::platform
