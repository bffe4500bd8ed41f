// Small Windows helpers shared by the console, the input and the listing
// file: text conversion at the UTF-16 boundary, the system's names for
// files, its error texts and handles.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// platform::WriteConsole is the program's own, not the macro for the system's.
#undef WriteConsole

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace zendrik::windows {

// UTF-16 to UTF-8. A lone surrogate, which a Windows name may hold, gets the
// three-byte form of its code point, so that Wide gives the name back as it
// was.
std::string Utf8(std::wstring_view wide);
// UTF-8 to UTF-16, the three-byte forms of surrogates included; each byte
// that begins no valid sequence becomes U+FFFD.
std::wstring Wide(std::string_view utf8);

// The system's text for an error code in the user's language, without the
// line end and the closing period.
std::string Reason(DWORD error);

[[noreturn]] inline void Fail(const std::string& name, DWORD error) {
  throw FileError(name, Reason(error));
}

// The name for the wide file functions: the full path (GetFullPathNameW,
// which applies the usual rules for relative names, "/", "." and ".."), with
// the \\?\ prefix (\\?\UNC\ for a network path) so that it may be longer
// than 260 characters. A path in the device namespace (\\.\NUL, a pipe) is
// kept as it is. Returns an empty name and sets `error` when it fails.
std::wstring SystemName(const std::string& name, DWORD& error);

// The same for a name that must exist: a failure throws with `name`.
std::wstring SystemName(const std::string& name);

// Errors that say the name leads to no file at all.
bool NotFound(DWORD error);

// Writes all bytes to a file, pipe or device; a failure throws with `name`.
void WriteAll(HANDLE handle, std::string_view bytes, const std::string& name);

// A handle closed on every way out.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~Handle() { Reset(); }
  Handle(Handle&& other) noexcept : handle_(other.Release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = other.Release();
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE Get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  HANDLE Release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void Reset() {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace zendrik::windows
