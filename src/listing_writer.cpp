/*
 * Formats the header's date and time in the user's time locale or in fixed fallback forms. It
 * writes the listing through ListingWriter's 1 MiB buffer into ListingFile. For a regular or new
 * target, ListingFile writes a mkstemp temporary beside the file the name finally leads to, and
 * Commit renames it over that file; the destructor removes a temporary never committed. Devices
 * and pipes are truncated and written in place.
 */
#include "listing_writer.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace zendrik {

FileError::FileError(std::string name, int error)
    : std::runtime_error(name + ": " + std::strerror(error)),
      name_(std::move(name)),
      error_(error) {}

// ---------------------------------------------------------------------------
// Date and time

namespace {

bool IsCLocale(const std::string& name) {
  // rfind at position 0 is a prefix test, so names such as C.UTF-8 count as C.
  return name.empty() || name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0;
}

std::string Strftime(const char* format, const std::tm& time, locale_t locale) {
  if (*format == '\0') return {};
  char text[256];
  const std::size_t n = strftime_l(text, sizeof text, format, &time, locale);
  return {text, n};
}

}  // namespace

TimeStyle TimeStyle::Named(const std::string& localeName) {
  TimeStyle style;
  if (!IsCLocale(localeName))
    style.locale_.reset(newlocale(LC_TIME_MASK, localeName.c_str(), locale_t{}));
  return style;
}

TimeStyle TimeStyle::FromEnvironment() {
  // The first variable that is set and non-empty wins, in the order of POSIX precedence.
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return Named(value);
  }
  return Named("C");
}

bool TimeStyle::Installed(const std::string& localeName) {
  locale_t l = newlocale(LC_TIME_MASK, localeName.c_str(), locale_t{});
  if (l == locale_t{}) return false;
  freelocale(l);
  return true;
}

std::string TimeStyle::Date(const std::tm& time) const {
  if (Fallback()) {
    // m/d/yy: no leading zeros on month and day, two-digit year.
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%d/%d/%02d", time.tm_mon + 1, time.tm_mday,
                                (time.tm_year + 1900) % 100);
    return {text, static_cast<std::size_t>(n)};
  }
  return Strftime(nl_langinfo_l(D_FMT, locale_.get()), time, locale_.get());
}

std::string TimeStyle::Time(const std::tm& time) const {
  if (Fallback()) {
    // h:mm:ss am/pm on a 12-hour clock.
    const int hour = time.tm_hour % 12 == 0 ? 12 : time.tm_hour % 12;
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%d:%02d:%02d %s", hour, time.tm_min,
                                time.tm_sec, time.tm_hour < 12 ? "am" : "pm");
    return {text, static_cast<std::size_t>(n)};
  }
  return Strftime(nl_langinfo_l(T_FMT, locale_.get()), time, locale_.get());
}

std::tm LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

// ---------------------------------------------------------------------------
// The file

namespace {

int Check(int result, const std::string& name) {
  if (result < 0) throw FileError(name, errno);
  return result;
}

mode_t CurrentUmask() {
  // umask has no read-only form: it is set to 0 to learn the old mask, which is put straight back.
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// The file a name leads to through any symbolic links, whether or not that
// file exists yet (a dangling link names the file to create).
std::string FollowLinks(const std::string& name) {
  std::string path = name;
  // At most 40 links are followed before the name is reported with ELOOP.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    char link[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), link, sizeof link);
    if (n < 0) throw FileError(name, errno);
    std::string target(link, static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    // A relative target is resolved against the link's own folder, so the link's path up to its
    // last slash is prefixed.
    if (target.front() != '/' && slash != std::string::npos) target.insert(0, path, 0, slash + 1);
    path = std::move(target);
  }
  throw FileError(name, ELOOP);
}

}  // namespace

ListingFile::ListingFile(const std::string& name) : name_(name), target_(name) {
  struct stat existing {};
  const bool exists = ::stat(name.c_str(), &existing) == 0;
  if (!exists && errno != ENOENT) throw FileError(name, errno);
  if (exists && !S_ISREG(existing.st_mode)) {
    // A device, pipe or terminal is written as it is; a directory fails here.
    fd_ = Check(::open(name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC), name);
    return;
  }
  // A symbolic link is followed: the file it leads to is replaced, or created
  // when the link dangles.
  target_ = FollowLinks(name);
  temporary_ = target_ + ".XXXXXX";
  fd_ = Check(::mkstemp(temporary_.data()), name);
  // An existing file keeps its permission bits; a new one gets 0666 less the umask, as open with
  // O_CREAT would give, since mkstemp creates it 0600.
  const mode_t mode = exists ? existing.st_mode & 07777 : 0666 & ~CurrentUmask();
  if (::fchmod(fd_, mode) != 0) {
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    ::unlink(temporary_.c_str());
    throw FileError(name, error);
  }
  if (exists && (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())) {
    // Keep the owner where we may (as root); otherwise the file becomes ours.
    [[maybe_unused]] const int ignored = ::fchown(fd_, existing.st_uid, existing.st_gid);
  }
}

ListingFile::~ListingFile() {
  if (fd_ >= 0) ::close(fd_);
  // Without Commit the temporary is removed, so the earlier file stays as it was.
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void ListingFile::Write(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(name_, errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void ListingFile::Commit() {
  // fd_ is set to -1 first, so the destructor will not close it again even if close fails.
  const int fd = std::exchange(fd_, -1);
  Check(::close(fd), name_);
  if (!temporary_.empty()) {
    Check(::rename(temporary_.c_str(), target_.c_str()), name_);
    // Cleared so that the destructor does not unlink the file now in place.
    temporary_.clear();
  }
}

ListingWriter::ListingWriter(const std::string& name)
    : file_(name),
      buffer_(std::make_unique_for_overwrite<char[]>(kBufferSize)),
      cursor_(buffer_.get()) {}

void ListingWriter::Append(std::string_view text) {
  while (!text.empty()) {
    if (cursor_ == End()) Flush();
    // Copies as much as fits and flushes whenever the buffer is full, so text longer than the
    // buffer is split across several writes.
    const std::size_t n = std::min(static_cast<std::size_t>(End() - cursor_), text.size());
    std::memcpy(cursor_, text.data(), n);
    cursor_ += n;
    text.remove_prefix(n);
  }
}

void ListingWriter::AppendLine(std::string_view text) {
  Append(text);
  Append("\r\n");
}

void ListingWriter::Flush() {
  file_.Write(buffer_.get(), static_cast<std::size_t>(cursor_ - buffer_.get()));
  cursor_ = buffer_.get();
}

void ListingWriter::Commit() {
  Flush();
  file_.Commit();
}

void WriteHeader(ListingWriter& listing, const TimeStyle& style) {
  // kRule and kOrigin already end in CR LF, so they go through Append; AppendLine("") adds the
  // empty line after each.
  listing.Append(kRule);
  listing.AppendLine("; Disassembled with Zendrik 0.1 by Tolvane");
  listing.AppendLine("; Date: " + style.Date(LocalTimeNow()));
  listing.AppendLine("; Time: " + style.Time(LocalTimeNow()));
  listing.Append(kRule);
  listing.AppendLine("");
  listing.Append(kOrigin);
  listing.AppendLine("");
}

}  // namespace zendrik
