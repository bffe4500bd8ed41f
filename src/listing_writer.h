// The listing file: its header and trailer lines, the date and time of the
// run, and the file itself, written in big blocks through one reused buffer
// and put in place only when complete.
#pragma once

#include <locale.h>  // NOLINT(modernize-deprecated-headers): locale_t and newlocale are POSIX
#include <clocale>
#include <cstddef>
#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zendrik {

// A file operation that failed: the name the user gave and the errno value.
class FileError : public std::runtime_error {
 public:
  FileError(std::string name, int error);
  const std::string& Name() const { return name_; }
  int Error() const { return error_; }

 private:
  std::string name_;
  int error_;
};

// How the header writes the date and time: the user's time locale, or the
// fallback forms ("12/3/26", "3:04:05 pm") when the locale is C or POSIX.
class TimeStyle {
 public:
  // The style of a locale name; a name that is C, POSIX, a C variant such as
  // C.UTF-8, or not installed gives the fallback forms.
  static TimeStyle Named(const std::string& localeName);
  // The style of the user's settings: LC_ALL, else LC_TIME, else LANG.
  static TimeStyle FromEnvironment();
  // Whether a locale of that name is installed (tests skip cases without).
  static bool Installed(const std::string& localeName);

  bool Fallback() const { return locale_ == nullptr; }
  std::string Date(const std::tm& time) const;
  std::string Time(const std::tm& time) const;

 private:
  struct FreeLocale {
    void operator()(locale_t l) const { freelocale(l); }
  };
  std::unique_ptr<std::remove_pointer_t<locale_t>, FreeLocale> locale_;
};

// The local time now, read from the clock.
std::tm LocalTimeNow();

inline constexpr std::string_view kRule =
    ";---------------------------------------------------------\r\n";
inline constexpr std::string_view kOrigin = ".org\t9D95h\r\n";
inline constexpr std::string_view kTrailer = "\r\n.end\r\n";

// The listing file under construction. A regular file (or a new name) is
// written to a temporary file beside it and renamed into place by Commit, so
// a failed run leaves an earlier file as it was; any other kind of file
// (a terminal, /dev/stdout, a named pipe) is written in place.
class ListingFile {
 public:
  explicit ListingFile(const std::string& name);
  ~ListingFile();
  ListingFile(const ListingFile&) = delete;
  ListingFile& operator=(const ListingFile&) = delete;

  void Write(const char* data, std::size_t size);
  void Commit();

 private:
  std::string name_;       // as the user gave it, for messages
  std::string target_;     // the file that is replaced
  std::string temporary_;  // empty when written in place
  int fd_ = -1;
};

// The listing's output buffer: lines go straight into it and leave in big
// blocks.
class ListingWriter {
 public:
  static constexpr std::size_t kBufferSize = 1 << 20;

  explicit ListingWriter(const std::string& name);

  void Append(std::string_view text);
  void AppendLine(std::string_view text);  // text and CR LF

  // Room for the decoder to write into directly.
  char* Cursor() { return cursor_; }
  const char* End() const { return buffer_.get() + kBufferSize; }
  void Advance(char* to) { cursor_ = to; }

  void Flush();
  // Writes what is left, closes the file and puts it in place.
  void Commit();

 private:
  ListingFile file_;
  std::unique_ptr<char[]> buffer_;
  char* cursor_;
};

// The eight header lines, reading the clock once for the date and again for
// the time.
void WriteHeader(ListingWriter& listing, const TimeStyle& style);

}  // namespace zendrik
