// What the driver needs from the operating system, one implementation per
// platform (src/platform/posix, src/platform/windows), chosen by CMake. Names
// and console texts are byte strings; a platform whose system names are wide
// converts them at this boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zendrik {

// A file operation that failed: the name as the user gave it (or a word such
// as "standard output") and the system's text for the reason.
class FileError : public std::runtime_error {
 public:
  FileError(std::string name, std::string reason)
      : std::runtime_error(name + ": " + reason),
        name_(std::move(name)),
        reason_(std::move(reason)) {}
  const std::string& Name() const { return name_; }
  const std::string& Reason() const { return reason_; }

 private:
  std::string name_;
  std::string reason_;
};

namespace platform {

// Sets the process up before anything else runs: standard streams that were
// closed are opened on the null device so no file takes their numbers, and
// an interrupted run removes what it had started.
void Prepare();

// Writes bytes to standard output; a failure throws ("standard output").
void WriteConsole(std::string_view bytes);
// Writes one diagnostic line to standard error with the platform's line end;
// a failure there has nowhere to go and is ignored.
void WriteError(std::string_view line);

// Whether a backslash in a name separates folders, as on Windows: messages
// then show it as it is instead of escaping it.
bool BackslashSeparatesFolders();

// Whether the name denotes an existing file that is not a folder. A name
// that leads nowhere is not one; any other failure to look throws.
bool ExistingFile(const std::string& name);

// Which file an open file is (device and node), to tell when the listing is
// the input itself.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t node = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The input, open for reading until destroyed.
class Input {
 public:
  virtual ~Input() = default;
  // Reads up to `size` bytes; 0 at the end. A failure throws FileError.
  virtual std::size_t Read(char* buffer, std::size_t size) = 0;
  // The file it reads, where the platform can tell.
  virtual std::optional<FileIdentity> Identity() const { return std::nullopt; }
};
std::unique_ptr<Input> OpenInput(const std::string& name);

// The listing file. A file is written to a temporary file in the listing's
// folder and put in place by Commit only when complete; destroying it before
// that leaves the earlier file and no trace. Devices, pipes and the
// program's own standard streams are written in place, as streams.
class Output {
 public:
  virtual ~Output() = default;
  virtual void Write(std::string_view bytes) = 0;
  virtual void Commit() = 0;
  // Whether what is written lands at once in the input's own file (a stream
  // such as /dev/fd/N open on it): the input's line must then be read in
  // full before any of the listing is written.
  virtual bool ReachesInput() const { return false; }
};

// The listing's name, looked up and checked before the input is opened, so
// that a listing that may not be written fails before the input is touched;
// nothing is created until Open.
class ListingPlace {
 public:
  virtual ~ListingPlace() = default;
  virtual std::unique_ptr<Output> Open(const Input& input) = 0;
};
std::unique_ptr<ListingPlace> FindListing(const std::string& name);

// The date and the time of the run in the user's formats, from two readings
// of the clock, the date's first.
struct DateAndTime {
  std::string date;
  std::string time;
};
DateAndTime Now();

}  // namespace platform
}  // namespace zendrik
