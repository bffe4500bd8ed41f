#include "zendrik.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

#include "decoder/decode_step.h"
#include "decoder/sink.h"
#include "listing/line_reader.h"
#include "listing/texts.h"
#include "platform/platform.h"
#include "version.h"

namespace zendrik {
namespace {

// Sizes of the input's pieces and of the listing's buffer. Every page that a
// run touches first costs a fault, so large buffers slow the small and
// mid-size runs, while a large listing goes out faster in large writes. So
// the input is read in 128 KiB pieces, and the listing's buffer holds 128 KiB
// until 1 MiB of listing has gone out, then 1 MiB. Against 1 MiB buffers
// throughout, that halved the page faults of a 64 KiB program's run (277 to
// 151) and those of a 1 MiB image's (601 to 409); against 128 KiB
// throughout, a 16 MiB run took 5 to 10% less system time and as little as
// with 1 MiB throughout.
constexpr std::size_t kReadSize = 128 << 10;
constexpr std::size_t kListingBufferSmall = 128 << 10;
constexpr std::size_t kListingBufferLarge = 1 << 20;

// A console line goes out at once, so a failing standard output stops the
// run before it claims anything.
void Say(std::string_view line) {
  std::string text(line);
  text += kLineEnd;
  platform::WriteConsole(text);
}

// The listing's buffer, emptied into the output file; a larger one once the
// listing proves large.
class ListingSink final : public OutputSink {
 public:
  explicit ListingSink(platform::Output& output) : output_(output) {
    Allocate(kListingBufferSmall);
  }

 private:
  void Take(std::string_view bytes) override {
    output_.Write(bytes);
    written_ += bytes.size();
    if (size_ < kListingBufferLarge && written_ >= kListingBufferLarge)
      Allocate(kListingBufferLarge);
  }

  void Allocate(std::size_t size) {
    buffer_ = std::make_unique_for_overwrite<char[]>(size);
    size_ = size;
    UseBuffer(buffer_.get(), buffer_.get() + size);
  }

  platform::Output& output_;
  std::unique_ptr<char[]> buffer_;
  std::size_t size_ = 0;
  std::uint64_t written_ = 0;
};

// Reads the first line of the input piece by piece and decodes it into the
// listing; returns the number of unknown opcodes.
std::uint64_t DecodeInput(platform::Input& input, OutputSink& listing, bool includeHex) {
  FirstLineReader reader(
      [&input](char* buffer, std::size_t size) {
        return static_cast<std::ptrdiff_t>(input.Read(buffer, size));
      },
      kReadSize);
  Decoder decoder(includeHex);
  std::size_t keep = 0;
  for (;;) {
    std::string_view piece = reader.Next(keep);
    const bool lineEnds = reader.Done();
    piece.remove_prefix(decoder.Decode(piece, lineEnds, listing));
    if (lineEnds) return decoder.UnknownCount();
    keep = piece.size();
  }
}

int RunChecked(const std::vector<std::string>& arguments) {
  Say(std::string(kTitle) + std::string(kLineEnd));  // the banner and an empty line
  if (arguments.size() != 3) {
    for (const std::string_view line : UsageLines()) Say(line);
    return 0;
  }
  const std::string& inputName = arguments[0];
  const std::string& listingName = arguments[1];
  const bool includeHex = arguments[2] == "1";
  if (!platform::ExistingFile(inputName)) {
    Say(MissingInputLine(inputName));
    return 0;
  }

  std::uint64_t unknownCount = 0;
  {
    auto input = platform::OpenInput(inputName);
    // Opened before anything is read, so a listing that cannot be written
    // fails at once, as a direct open would.
    const auto output = platform::OpenOutput(listingName);
    ListingSink listing(*output);
    const platform::DateAndTime now = platform::Now();
    WriteHeader(listing, now.date, now.time);
    unknownCount = DecodeInput(*input, listing, includeHex);
    // Closed before the listing is put in place: Windows cannot replace a
    // file that is open, and the listing may be the input itself.
    input.reset();
    WriteTrailer(listing);
    listing.Flush();
    output->Commit();
  }

  if (unknownCount != 0) Say(UnknownCountLine(unknownCount));
  Say(CompletedLine(inputName, listingName));
  return 0;
}

}  // namespace

std::string EscapedName(std::string_view name) {
  std::string shown;
  shown.reserve(name.size());
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\n':
        shown += "\\n";
        break;
      case '\t':
        shown += "\\t";
        break;
      case '\r':
        shown += "\\r";
        break;
      case '\\':
        shown += platform::BackslashSeparatesFolders() ? "\\" : "\\\\";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          shown += hex;
        } else {
          shown += ch;
        }
    }
  }
  return shown;
}

int Run(const std::vector<std::string>& arguments) {
  try {
    return RunChecked(arguments);
  } catch (const FileError& e) {
    platform::WriteError("Zendrik: " + EscapedName(e.Name()) + ": " + e.Reason());
    return 1;
  } catch (const std::bad_alloc&) {
    platform::WriteError("Zendrik: out of memory");
    return 1;
  }
}

}  // namespace zendrik
