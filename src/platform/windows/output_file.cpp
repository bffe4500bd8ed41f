#include "platform/windows/output_file.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/temporary_name.h"
#include "platform/windows/io.h"
// After windows.h, which io.h brings.
#include <aclapi.h>

namespace zendrik::windows {
namespace {

// Held while a temporary file is created and marked for deletion, and while
// it is unmarked and renamed into place. The console handler takes it for
// good before it lets the process end, so the end never falls in between.
SRWLOCK gPlacing = SRWLOCK_INIT;

class Placing {
 public:
  Placing() { ::AcquireSRWLockExclusive(&gPlacing); }
  ~Placing() { ::ReleaseSRWLockExclusive(&gPlacing); }
  Placing(const Placing&) = delete;
  Placing& operator=(const Placing&) = delete;
};

BOOL WINAPI OnConsoleEvent(DWORD /*event*/) {
  ::AcquireSRWLockExclusive(&gPlacing);
  return FALSE;  // on to the system's handler, which ends the process
}

// A fresh name for a temporary file.
std::wstring NewTemporaryName() {
  static std::uint64_t state = [] {
    LARGE_INTEGER counter{};
    ::QueryPerformanceCounter(&counter);
    return static_cast<std::uint64_t>(counter.QuadPart) ^ (::GetTickCount64() << 20) ^
           (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 40);
  }();
  std::wstring name(kTemporaryNameSize, L'\0');
  NextTemporaryName(state, name.data());
  return name;
}

// Marks an open file to be deleted when its last handle closes, or keeps it.
bool SetDeletion(HANDLE file, bool remove) {
  FILE_DISPOSITION_INFO info{static_cast<BOOLEAN>(remove)};
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof info) != 0;
}

// Renames an open file over `target` (a \\?\ or \\.\ name), replacing a file
// of that name; ERROR_SUCCESS or the error.
DWORD RenameOver(HANDLE file, const std::wstring& target) {
  // The same path in the system's own form: \??\ in place of \\?\ or \\.\.
  const std::wstring path = L"\\??\\" + target.substr(4);
  const std::size_t nameBytes = path.size() * sizeof(wchar_t);
  const std::size_t size = offsetof(FILE_RENAME_INFO, FileName) + nameBytes + sizeof(wchar_t);
  std::vector<std::uint64_t> buffer(size / sizeof(std::uint64_t) + 1);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(info->FileName, path.data(), nameBytes);

  // Windows 10 and later: with POSIX semantics the rename also replaces a
  // listing that another program holds open with delete sharing. The
  // structure begins with a union of ReplaceIfExists and these flags; the
  // class has no name in every SDK (FileRenameInfoEx is 22).
  constexpr DWORD kFlags = 0x1 | 0x2;  // REPLACE_IF_EXISTS | POSIX_SEMANTICS
  constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  std::memcpy(buffer.data(), &kFlags, sizeof kFlags);
  if (::SetFileInformationByHandle(file, kFileRenameInfoEx, info, static_cast<DWORD>(size)) != 0)
    return ERROR_SUCCESS;
  // Older systems, other file systems and Wine: the plain rename.
  buffer[0] = 0;
  info->ReplaceIfExists = TRUE;
  if (::SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(size)) != 0)
    return ERROR_SUCCESS;
  return ::GetLastError();
}

// The path of the file an open handle reads, symbolic links followed.
std::wstring FinalName(HANDLE file, const std::string& name) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(
        file, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) Fail(name, ::GetLastError());
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.assign(length, L'\0');
  }
  if (path.rfind(L"\\\\?\\", 0) == 0) return path;
  return L"\\\\?\\" + path;
}

// Written in place: a device, a console or a pipe.
class StreamOutput final : public platform::Output {
 public:
  StreamOutput(std::string name, Handle handle)
      : name_(std::move(name)), handle_(std::move(handle)) {}
  void Write(std::string_view bytes) override { WriteAll(handle_.Get(), bytes, name_); }
  void Commit() override { handle_.Reset(); }

 private:
  std::string name_;
  Handle handle_;
};

// What a replaced listing hands on to the new one: its DACL (with whether it
// inherits from the folder) and its attributes (hidden, system, archive and
// the like).
struct Earlier {
  std::vector<BYTE> security;  // a self-relative security descriptor with the DACL
  DWORD attributes = 0;
};

// The earlier listing's DACL and attributes, read through its handle.
Earlier ReadEarlier(HANDLE file, DWORD attributes, const std::string& name) {
  Earlier earlier;
  earlier.attributes = attributes;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = ::GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                        nullptr, nullptr, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) Fail(name, error);
  const auto* bytes = static_cast<const BYTE*>(descriptor);
  earlier.security.assign(bytes, bytes + ::GetSecurityDescriptorLength(descriptor));
  ::LocalFree(descriptor);
  return earlier;
}

// Puts the earlier listing's DACL and attributes on the new file, by handle;
// ERROR_SUCCESS or the error.
DWORD CarryOver(HANDLE file, Earlier& earlier) {
  auto* descriptor = static_cast<PSECURITY_DESCRIPTOR>(earlier.security.data());
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) == 0 ||
      ::GetSecurityDescriptorControl(descriptor, &control, &revision) == 0)
    return ::GetLastError();
  if (present != FALSE) {
    const SECURITY_INFORMATION which =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                            : UNPROTECTED_DACL_SECURITY_INFORMATION);
    const DWORD error =
        ::SetSecurityInfo(file, SE_FILE_OBJECT, which, nullptr, nullptr, dacl, nullptr);
    if (error != ERROR_SUCCESS) return error;
  }
  // Times left as they are (0); only the attributes a file may be given.
  FILE_BASIC_INFO basic{};
  basic.FileAttributes =
      earlier.attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE);
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) == 0)
    return ::GetLastError();
  return ERROR_SUCCESS;
}

// A file written beside the listing, deleted by the system unless Commit
// keeps it and puts it in place.
class FileOutput final : public platform::Output {
 public:
  FileOutput(std::string name, std::wstring target, std::optional<Earlier> earlier)
      : name_(std::move(name)), target_(std::move(target)), earlier_(std::move(earlier)) {
    const std::wstring folder = target_.substr(0, target_.rfind(L'\\') + 1);
    for (int attempt = 0;; ++attempt) {
      temporary_ = folder + NewTemporaryName();
      DWORD error = ERROR_SUCCESS;
      {
        Placing placing;
        file_ = Handle(::CreateFileW(temporary_.c_str(), GENERIC_WRITE | DELETE | WRITE_DAC, 0,
                                     nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file_) {
          error = ::GetLastError();
        } else if (!SetDeletion(file_.Get(), true)) {
          error = ::GetLastError();
          file_.Reset();
          ::DeleteFileW(temporary_.c_str());
        }
      }
      if (error == ERROR_SUCCESS) return;
      if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == 99)
        Fail(name_, error);
    }
  }

  // Closing a file that was not kept deletes it.
  ~FileOutput() override = default;

  void Write(std::string_view bytes) override { WriteAll(file_.Get(), bytes, name_); }

  void Commit() override {
    if (earlier_) {
      if (const DWORD error = CarryOver(file_.Get(), *earlier_); error != ERROR_SUCCESS)
        Fail(name_, error);
      // On the disk before it takes the earlier listing's place.
      if (::FlushFileBuffers(file_.Get()) == 0) Fail(name_, ::GetLastError());
    }
    {
      Placing placing;
      const DWORD error =
          SetDeletion(file_.Get(), false) ? RenameOver(file_.Get(), target_) : ::GetLastError();
      if (error != ERROR_SUCCESS) {
        if (!SetDeletion(file_.Get(), true)) {
          file_.Reset();
          ::DeleteFileW(temporary_.c_str());
        }
        Fail(name_, error);
      }
    }
    file_.Reset();
  }

 private:
  std::string name_;
  std::wstring target_;
  std::wstring temporary_;
  std::optional<Earlier> earlier_;
  Handle file_;
};

}  // namespace

std::unique_ptr<platform::Output> OpenOutputFile(const std::string& name) {
  std::wstring target = SystemName(name);
  // As a direct open for writing would: refused for a folder, a file that
  // another program holds without write sharing, or one the user may not
  // write.
  Handle probe(::CreateFileW(target.c_str(), GENERIC_WRITE | READ_CONTROL,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!probe) {
    const DWORD error = ::GetLastError();
    // No file of that name yet: a new listing, in a folder that must exist.
    if (error != ERROR_FILE_NOT_FOUND || target.back() == L'\\') Fail(name, error);
    return std::make_unique<FileOutput>(name, std::move(target), std::nullopt);
  }
  // NUL, a console, a serial port or a pipe is written as it is.
  if (::GetFileType(probe.Get()) != FILE_TYPE_DISK)
    return std::make_unique<StreamOutput>(name, std::move(probe));

  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(probe.Get(), &info) == 0) Fail(name, ::GetLastError());
  // A read-only listing is refused, as the open above refuses it on Windows
  // (Wine running as root lets it through).
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) Fail(name, ERROR_ACCESS_DENIED);
  // A symbolic link is followed: the file it leads to is replaced.
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    target = FinalName(probe.Get(), name);
  Earlier earlier = ReadEarlier(probe.Get(), info.dwFileAttributes, name);
  // Closed before the rename: a file open here could not be replaced.
  probe.Reset();
  return std::make_unique<FileOutput>(name, std::move(target), std::move(earlier));
}

void InstallConsoleHandler() {
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace zendrik::windows
