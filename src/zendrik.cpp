#include "zendrik.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>
#include <system_error>

#include "decoder/decode_step.h"
#include "line_reader.h"
#include "listing_writer.h"

namespace zendrik {
namespace {

constexpr std::size_t kReadSize = 1 << 20;

void WriteAll(int fd, std::string_view text, const std::string& name) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(name, errno);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A console line goes out at once, so a failing standard output stops the
// run before it claims anything.
void Say(std::string_view line) {
  std::string text(line);
  text += "\r\n";
  WriteAll(STDOUT_FILENO, text, "standard output");
}

// The input file, open for reading; closed on every way out.
class InputFile {
 public:
  explicit InputFile(const std::string& name)
      : name_(name), fd_(::open(name.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) throw FileError(name, errno);
  }
  ~InputFile() { ::close(fd_); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  FirstLineReader::ReadFn Reader() const {
    return [fd = fd_](char* buffer, std::size_t size) { return ::read(fd, buffer, size); };
  }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  int fd_;
};

// Whether the name denotes a file that exists and is not a directory. Only
// a name that leads nowhere counts as missing; any other failure to look is a
// failure of the platform.
bool ExistingFile(const std::string& name) {
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw FileError(name, errno);
  }
  return !S_ISDIR(info.st_mode);
}

// Reads the first line of the input piece by piece and decodes it into the
// listing; returns the number of unknown opcodes.
std::uint64_t DecodeInput(InputFile& input, ListingWriter& listing, bool includeHex) {
  FirstLineReader reader(input.Reader(), kReadSize);
  Decoder decoder(includeHex);
  std::size_t keep = 0;
  for (;;) {
    std::string_view piece;
    try {
      piece = reader.Next(keep);
    } catch (const std::system_error& e) {
      throw FileError(input.Name(), e.code().value());
    }
    const bool lineEnds = reader.Done();
    for (;;) {
      const auto progress = decoder.Decode(piece, lineEnds, listing.Cursor(), listing.End());
      listing.Advance(progress.out);
      piece.remove_prefix(progress.consumed);
      if (static_cast<std::size_t>(listing.End() - listing.Cursor()) >= kLineRoom) break;
      listing.Flush();
    }
    if (lineEnds) return decoder.UnknownCount();
    keep = piece.size();
  }
}

int Run(const std::vector<std::string>& arguments) {
  Say(kBanner);
  Say("");
  if (arguments.size() != 3) {
    Say("Syntax: Zendrik [FILE TO DISASSEMBLE] [FILE TO WRITE TO] [INCLUDE ORIGINAL HEX]");
    Say("[FILE TO DISASSEMBLE]:  The file with the HEX data");
    Say("[FILE TO WRITE TO]:     The file to write the disassembled data to");
    Say("[INCLUDE ORIGINAL HEX]: Add the original hexcodes after each line (1 or 0)");
    return 0;
  }
  const std::string& inputName = arguments[0];
  const std::string& listingName = arguments[1];
  const bool includeHex = arguments[2] == "1";
  if (!ExistingFile(inputName)) {
    Say(inputName + ": file doesn't exist");
    return 0;
  }

  std::uint64_t unknownCount = 0;
  {
    InputFile input(inputName);
    ListingWriter listing(listingName);
    WriteHeader(listing, TimeStyle::FromEnvironment());
    unknownCount = DecodeInput(input, listing, includeHex);
    listing.Append(kTrailer);
    listing.Commit();
  }

  if (unknownCount != 0)
    Say("There are " + std::to_string(unknownCount) + " unknown opcodes in your file");
  Say("File " + inputName + " succesfully decompiled to " + listingName);
  return 0;
}

}  // namespace

int Zendrik(const std::vector<std::string>& arguments) {
  try {
    return Run(arguments);
  } catch (const FileError& e) {
    const std::string message = "Zendrik: " + e.Name() + ": " + std::strerror(e.Error()) + "\n";
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, message.data(), message.size());
    return 1;
  } catch (const std::bad_alloc&) {
    static constexpr std::string_view kMessage = "Zendrik: out of memory\n";
    [[maybe_unused]] const ssize_t ignored =
        ::write(STDERR_FILENO, kMessage.data(), kMessage.size());
    return 1;
  }
}

}  // namespace zendrik
