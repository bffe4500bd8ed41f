/*
 * Converts text between UTF-8 and UTF-16 at the Windows boundary, turns system error codes into
 * one-line texts, makes names usable by the wide file functions and writes byte buffers in full.
 * Utf8 and Wide give each other's input back, lone surrogates included: Utf8 writes an unpaired
 * surrogate as three bytes and Wide decodes that form. SystemName relies on Wide, and Fail, called
 * by SystemName and WriteAll, relies on Reason.
 */
#include "platform/windows/io.h"

#include <algorithm>
#include <cstdint>

namespace zendrik::windows {
namespace {

bool StartsWith(std::wstring_view text, std::wstring_view prefix) {
  // substr clamps to the text, so a text shorter than the prefix compares unequal instead of
  // throwing.
  return text.substr(0, prefix.size()) == prefix;
}

void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    // Four bytes for 0x10000 to 0x10FFFF; only a combined surrogate pair from Utf8 reaches this
    // branch, at most 0x10FFFF.
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::string Utf8(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    // The cast through uint16_t keeps each code unit in 0 to 0xFFFF.
    std::uint32_t code = static_cast<std::uint16_t>(wide[i]);
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < wide.size()) {
      const std::uint32_t low = static_cast<std::uint16_t>(wide[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    // A high surrogate with no low one after it, or a lone low one, arrives unchanged and gets
    // three bytes: D800 becomes ED A0 80.
    AppendUtf8(out, code);
  }
  return out;
}

std::wstring Wide(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(utf8[at]); };
  const auto continuation = [&](std::size_t at) {
    return at < utf8.size() && (byte(at) & 0xC0) == 0x80;
  };
  while (i < utf8.size()) {
    const std::uint8_t lead = byte(i);
    // With U+FFFD and length 1 as the defaults, a bad lead or a cut-short sequence replaces one
    // byte and decoding resumes at the next.
    std::uint32_t code = 0xFFFD;
    std::size_t length = 1;
    if (lead < 0x80) {
      code = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF && continuation(i + 1)) {
      // Leads C0 and C1 are refused above: they could only encode overlong forms of ASCII.
      code = ((lead & 0x1FU) << 6) | (byte(i + 1) & 0x3FU);
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF && continuation(i + 1) && continuation(i + 2) &&
               (lead != 0xE0 || byte(i + 1) >= 0xA0)) {
      // A lead of E0 needs a second byte of at least A0, refusing overlong forms below 0x800; ED
      // is not limited, so surrogates decode.
      code = ((lead & 0x0FU) << 12) | ((byte(i + 1) & 0x3FU) << 6) | (byte(i + 2) & 0x3FU);
      length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4 && continuation(i + 1) && continuation(i + 2) &&
               continuation(i + 3) && (lead != 0xF0 || byte(i + 1) >= 0x90) &&
               (lead != 0xF4 || byte(i + 1) <= 0x8F)) {
      // F0 needs at least 90, refusing overlong forms below 0x10000, and F4 at most 8F, refusing
      // anything above 0x10FFFF.
      code = ((lead & 0x07U) << 18) | ((byte(i + 1) & 0x3FU) << 12) | ((byte(i + 2) & 0x3FU) << 6) |
             (byte(i + 3) & 0x3FU);
      length = 4;
    }
    // Example: U+1F600 minus 0x10000 is 0xF600, giving D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (code >> 10));
      out += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
    } else {
      out += static_cast<wchar_t>(code);
    }
    i += length;
  }
  return out;
}

std::string Reason(DWORD error) {
  wchar_t* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
  // through the buffer argument, hence the cast of &text and the LocalFree below.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason;
  if (length != 0 && text != nullptr) reason = Utf8(std::wstring_view(text, length));
  if (text != nullptr) ::LocalFree(text);
  // One line, as strerror gives it: no line end, no closing period.
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.'))
    reason.pop_back();
  // Line breaks inside the text become spaces, so the reason stays on one line.
  std::replace(reason.begin(), reason.end(), '\r', ' ');
  std::replace(reason.begin(), reason.end(), '\n', ' ');
  // A code with no system text still gives a reason, such as "error 12345".
  if (reason.empty()) reason = "error " + std::to_string(error);
  return reason;
}

bool NotFound(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:  // a name no file can have ("a*b", "a:b")
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return true;
    default:
      return false;
  }
}

std::wstring SystemName(const std::string& name, DWORD& error) {
  error = ERROR_SUCCESS;
  const std::wstring wide = Wide(name);
  if (wide.empty() || wide.find(L'\0') != std::wstring::npos) {
    error = ERROR_PATH_NOT_FOUND;  // what CreateFileW says to an empty name
    return {};
  }
  std::wstring full;
  // Asked with size 0, GetFullPathNameW returns the buffer size needed, terminator included; given
  // enough room, it returns the length without the terminator.
  DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  bool done = false;
  for (int attempt = 0; size != 0 && !done && attempt < 3; ++attempt) {
    full.assign(size, L'\0');
    const DWORD length = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    // A length below the size given is success; a larger value is the new size needed, tried again
    // up to three times.
    done = length < size;
    // Otherwise the current folder changed in between: once more.
    size = length;
  }
  if (done) full.resize(size);
  if (!done || full.empty()) {
    error = ::GetLastError();
    // A failure that sets no error code still reports one.
    if (error == ERROR_SUCCESS) error = ERROR_INVALID_NAME;
    return {};
  }
  if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\")) return full;
  // \\server\share\f becomes \\?\UNC\server\share\f, the two leading backslashes dropped.
  if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring SystemName(const std::string& name) {
  DWORD error = ERROR_SUCCESS;
  std::wstring wide = SystemName(name, error);
  if (error != ERROR_SUCCESS) Fail(name, error);
  return wide;
}

void WriteAll(HANDLE handle, std::string_view bytes, const std::string& name) {
  while (!bytes.empty()) {
    // WriteFile takes a DWORD count, so each call writes at most 1 GiB, and a partial write only
    // advances the view.
    const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
    DWORD written = 0;
    if (::WriteFile(handle, bytes.data(), size, &written, nullptr) == 0)
      Fail(name, ::GetLastError());
    // A call that succeeds yet writes nothing would loop forever, so it is reported as a write
    // fault.
    if (written == 0) Fail(name, ERROR_WRITE_FAULT);
    bytes.remove_prefix(written);
  }
}

}  // namespace zendrik::windows
