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
// run touches first costs a fault (some 15 us on the machine of the
// benchmark), so large buffers slow the small and mid-size runs, while a
// large listing goes out faster in large writes. So both buffers start at
// 16 KiB and grow as the run proves large: the input's to 128 KiB after
// 256 KiB of the line, the listing's to 128 KiB after 1 MiB of listing and
// to 1 MiB after 16 MiB. See the README's benchmark section for the figures.
constexpr std::size_t kReadSize = 16 << 10;
constexpr std::size_t kReadSizeGrown = 128 << 10;
constexpr std::uint64_t kReadGrowAfter = 256 << 10;

struct BufferStep {
  std::uint64_t after;  // listing bytes written before the buffer takes this size
  std::size_t size;
};
constexpr BufferStep kListingBuffer[] = {{0, 16 << 10}, {1 << 20, 128 << 10}, {16 << 20, 1 << 20}};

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
  explicit ListingSink(platform::Output& output) : output_(output) { Allocate(); }

 private:
  void Take(std::string_view bytes) override {
    output_.Write(bytes);
    written_ += bytes.size();
    if (step_ + 1 < std::size(kListingBuffer) && written_ >= kListingBuffer[step_ + 1].after) {
      ++step_;
      Allocate();
    }
  }

  void Allocate() {
    const std::size_t size = kListingBuffer[step_].size;
    buffer_ = std::make_unique_for_overwrite<char[]>(size);
    UseBuffer(buffer_.get(), buffer_.get() + size);
  }

  platform::Output& output_;
  std::unique_ptr<char[]> buffer_;
  std::size_t step_ = 0;
  std::uint64_t written_ = 0;
};

// Reads the first line of the input piece by piece and decodes it into the
// listing; returns the number of unknown opcodes.
std::uint64_t DecodeInput(platform::Input& input, OutputSink& listing, bool includeHex) {
  FirstLineReader reader(
      [&input](char* buffer, std::size_t size) {
        return static_cast<std::ptrdiff_t>(input.Read(buffer, size));
      },
      kReadSize, kReadSizeGrown, kReadGrowAfter);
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
