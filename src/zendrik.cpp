#include "zendrik.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>

#include "decoder/decode_step.h"
#include "decoder/sink.h"
#include "listing/first_line.h"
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

// The input's first line held in memory, for a listing that is written in
// place into the input's own file: the whole line is read before the first
// byte of the listing lands there.
class HeldLine final : public platform::Input {
 public:
  // Up to 256 MiB: a line that long in a file that is also its own listing
  // stream is refused rather than held.
  static constexpr std::size_t kLimit = std::size_t{256} << 20;

  // The line as the first-line rule keeps it, read piece by piece.
  HeldLine(platform::Input& input, const std::string& name) {
    for (bool ends = false; !ends;) {
      const std::size_t start = text_.size();
      if (start >= kLimit) throw FileError(name, "File too large");
      text_.resize(start + kReadSizeGrown);
      const std::size_t n = input.Read(text_.data() + start, kReadSizeGrown);
      const FirstLinePiece kept = KeepFirstLine(text_.data() + start, n);
      text_.resize(start + kept.size);
      ends = kept.lineEnds || n == 0;
    }
  }
  std::size_t Read(char* buffer, std::size_t size) override {
    const std::size_t n = std::min(size, text_.size() - offset_);
    std::copy_n(text_.data() + offset_, n, buffer);
    offset_ += n;
    return n;
  }

 private:
  std::string text_;
  std::size_t offset_ = 0;
};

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
    // The listing's name is looked up, and everything that would refuse
    // the listing checked, before the input is opened (a named pipe as the
    // input would wait for a writer); the listing is opened before anything
    // is read, so that one that cannot be written fails at once, as a
    // direct open would.
    const auto place = platform::FindListing(listingName);
    std::unique_ptr<platform::Input> input = platform::OpenInput(inputName);
    const auto output = place->Open(*input);
    if (output->ReachesInput()) input = std::make_unique<HeldLine>(*input, inputName);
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

  for (const std::string& line : SummaryLines(unknownCount, inputName, listingName)) Say(line);
  return 0;
}

// Memory kept aside from the start of the program: the first allocation that
// fails gives it back and throws std::bad_alloc, whose own allocation (and
// the error line's) then has room. Without it, an exhausted memory could not
// even be reported.
constexpr std::size_t kReserveSize = 64 << 10;
std::unique_ptr<void, decltype(&std::free)> gReserve(nullptr, &std::free);

void GiveBackReserve() {
  gReserve.reset();
  std::set_new_handler(nullptr);  // from now on, a failure throws at once
  throw std::bad_alloc();
}

Backslash NameStyle() {
  return platform::BackslashSeparatesFolders() ? Backslash::kSeparator : Backslash::kEscaped;
}

}  // namespace

int Main(const std::function<std::vector<std::string>()>& arguments) {
  gReserve.reset(std::malloc(kReserveSize));
  if (!gReserve) {
    // Nothing can be built now; the line is the one ErrorLine gives.
    platform::WriteError(kOutOfMemoryLine);
    return 1;
  }
  std::set_new_handler(GiveBackReserve);
  try {
    platform::Prepare();
    return Run(arguments());
  } catch (const std::bad_alloc&) {
    platform::WriteError(ErrorLine("out of memory"));
    return 1;
  }
}

int Run(const std::vector<std::string>& arguments) {
  try {
    return RunChecked(arguments);
  } catch (const FileError& e) {
    platform::WriteError(ErrorLine(e.Name(), e.Reason(), NameStyle()));
    return 1;
  } catch (const std::bad_alloc&) {
    // The run is about its input: that is the name the failure belongs to.
    if (arguments.size() == 3)
      platform::WriteError(ErrorLine(arguments[0], "out of memory", NameStyle()));
    else
      platform::WriteError(ErrorLine("out of memory"));
    return 1;
  }
}

}  // namespace zendrik
