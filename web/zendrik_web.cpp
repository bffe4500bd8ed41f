// The browser's way into the decoder: a session takes the raw bytes of a
// file in pieces, keeps its first line, decodes it and hands the listing's
// bytes to JavaScript as they are written. Plain C functions, called by
// zendrik.mjs in this order: zendrik_open, zendrik_header, zendrik_push as
// often as needed, zendrik_finish, zendrik_close.
//
// A session opened for a reader's view also keeps an index of the listing:
// where each line starts, where each instruction starts in the line of hex
// text, and that line itself, so that the page can show addresses and bytes
// and follow jumps without a step of its own per line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <emscripten/emscripten.h>

#include "decoder/decode_step.h"
#include "decoder/form.h"
#include "decoder/sink.h"
#include "listing/first_line.h"
#include "listing/texts.h"

// Provided by zendrik.mjs: takes `size` bytes of the listing of `session`
// from `bytes`; they are overwritten once it returns.
extern "C" __attribute__((import_module("env"), import_name("zendrik_take"))) void ZendrikTake(
    const void* session, const char* bytes, std::size_t size);

namespace zendrik {
namespace {

// The bytes one push takes, and the listing's buffer.
constexpr std::size_t kInputRoom = 1 << 18;
constexpr std::size_t kListingRoom = 1 << 18;
// Characters the decoder may leave for the next piece (a window less one).
constexpr std::size_t kCarry = 7;

// One listing in the making: the header, the first line of a file that
// arrives in pieces, the trailer. The sink's buffer is handed to JavaScript
// each time it fills, and at the end.
class Session final : public OutputSink {
 public:
  Session(bool includeHex, bool indexed) : decoder_(includeHex), indexed_(indexed) {
    UseBuffer(listing_, listing_ + kListingRoom);
    if (indexed_) lineStarts_.push_back(0);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() = default;

  // Where the next piece goes: after the characters the last push kept.
  char* Room() { return input_ + kept_; }

  bool Header(std::size_t dateSize, std::size_t timeSize) {
    if (stage_ != Stage::kOpen || dateSize + timeSize > kInputRoom) return false;
    WriteHeader(*this, {Room(), dateSize}, {Room() + dateSize, timeSize});
    Flush();
    headerLines_ = lineStarts_.size() - 1;
    stage_ = Stage::kBody;
    return true;
  }

  // Decodes the next `size` bytes of the file, which are at Room(). Returns
  // whether the line has ended: bytes pushed after that are ignored.
  bool Push(std::size_t size, bool fileEnds) {
    if (stage_ != Stage::kBody) return stage_ != Stage::kOpen;
    if (size > kInputRoom) size = kInputRoom;
    const FirstLinePiece kept = KeepFirstLine(Room(), size);
    const bool lineEnds = kept.lineEnds || fileEnds;
    const std::size_t have = kept_ + kept.size;
    const std::size_t used = decoder_.Decode({input_, have}, lineEnds, *this);
    if (indexed_) Index({input_, used});
    kept_ = have - used;
    std::memmove(input_, input_ + used, kept_);
    if (lineEnds) stage_ = Stage::kLineEnded;
    return lineEnds;
  }

  // Ends the line if no push did, writes the trailer and hands out the rest.
  bool Finish() {
    if (stage_ == Stage::kOpen) return false;
    if (stage_ == Stage::kBody) Push(0, true);
    if (stage_ == Stage::kLineEnded) {
      if (indexed_) stepStarts_.push_back(static_cast<std::uint32_t>(walked_));
      WriteTrailer(*this);
      Flush();
      countLine_ = UnknownCountLine(decoder_.UnknownCount());
      stage_ = Stage::kFinished;
    }
    return true;
  }

  std::uint64_t UnknownCount() const { return decoder_.UnknownCount(); }
  const std::string& CountLine() const { return countLine_; }

  // The index, once finished: the start of every line and the end of the
  // listing; the lines before the first instruction; the position in the
  // line of hex text where each instruction starts, and the line's length;
  // the line. Empty when the session keeps no index or the listing
  // outgrew it (4 GiB).
  bool Indexed() const { return indexed_ && stage_ == Stage::kFinished; }
  const std::vector<std::uint32_t>& LineStarts() const { return lineStarts_; }
  std::size_t HeaderLines() const { return headerLines_; }
  const std::vector<std::uint32_t>& StepStarts() const { return stepStarts_; }
  const std::string& Line() const { return line_; }

 private:
  void Take(std::string_view bytes) override {
    if (indexed_) IndexLines(bytes);
    ZendrikTake(this, bytes.data(), bytes.size());
  }

  // Each LF ends a line; the next starts after it.
  void IndexLines(std::string_view bytes) {
    if (taken_ + bytes.size() > std::numeric_limits<std::uint32_t>::max()) return Outgrown();
    const char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    for (const char* at = begin;
         (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)))) !=
         nullptr;) {
      ++at;
      lineStarts_.push_back(static_cast<std::uint32_t>(taken_ + static_cast<std::size_t>(at - begin)));
    }
    taken_ += bytes.size();
  }

  // The instructions that start in `text`, which the decoder has just
  // consumed whole: each is the length of the form that the decoder's
  // lookup finds there (an unknown byte, one), cut short at the line's end
  // as the decoder cuts it.
  void Index(std::string_view text) {
    if (line_.size() + text.size() > std::numeric_limits<std::uint32_t>::max()) return Outgrown();
    line_.append(text);
    while (!text.empty()) {
      stepStarts_.push_back(static_cast<std::uint32_t>(walked_));
      const Form* form = Lookup(FillWindow(text));
      const std::size_t advance = std::min<std::size_t>(form != nullptr ? 2U * form->length : 2U, text.size());
      walked_ += advance;
      text.remove_prefix(advance);
    }
  }

  void Outgrown() {
    indexed_ = false;
    lineStarts_ = {};
    stepStarts_ = {};
    line_ = {};
  }

  enum class Stage { kOpen, kBody, kLineEnded, kFinished };
  Decoder decoder_;
  bool indexed_;
  Stage stage_ = Stage::kOpen;
  std::size_t taken_ = 0;
  std::size_t walked_ = 0;
  std::size_t headerLines_ = 0;
  std::vector<std::uint32_t> lineStarts_;
  std::vector<std::uint32_t> stepStarts_;
  std::string line_;
  std::size_t kept_ = 0;
  std::string countLine_;
  char input_[kCarry + kInputRoom];
  char listing_[kListingRoom];
};

// The text that every unknown-opcode line holds and no other line does: what
// the decoder writes between the two copies of an unknown byte's text.
std::string UnknownMark() {
  constexpr std::string_view kProbe = "ZZ";
  const std::string line = DecodeLine(kProbe, false);
  const std::size_t first = line.find(kProbe);
  const std::size_t last = line.rfind(kProbe);
  if (first == std::string::npos || last <= first) return {};
  return line.substr(first + kProbe.size(), last - first - kProbe.size());
}

}  // namespace
}  // namespace zendrik

using zendrik::Session;

extern "C" {

// A new session, owned by the caller until zendrik_close; `indexed` keeps
// the index for a reader's view.
EMSCRIPTEN_KEEPALIVE Session* zendrik_open(int includeHex, int indexed) {
  return std::make_unique<Session>(includeHex != 0, indexed != 0).release();
}

// Where the next bytes go (the header's texts or a piece of the file), and
// how many fit.
EMSCRIPTEN_KEEPALIVE char* zendrik_room(Session* session) {
  return session->Room();
}
EMSCRIPTEN_KEEPALIVE std::size_t zendrik_room_size() {
  return zendrik::kInputRoom;
}

// Writes the header with the date (the first `dateSize` bytes at the room)
// and the time (the next `timeSize`); 0 when the session is past that point.
EMSCRIPTEN_KEEPALIVE int zendrik_header(Session* session, std::size_t dateSize,
                                        std::size_t timeSize) {
  return session->Header(dateSize, timeSize) ? 1 : 0;
}

// Decodes the next `size` bytes of the file, placed at the room; returns 1
// once the first line has ended, so that the rest of the file can be left
// unread.
EMSCRIPTEN_KEEPALIVE int zendrik_push(Session* session, std::size_t size) {
  return session->Push(size, false) ? 1 : 0;
}

// The file has ended: decodes what is left, writes the trailer and hands out
// the rest of the listing. Returns 0 before the header.
EMSCRIPTEN_KEEPALIVE int zendrik_finish(Session* session) {
  return session->Finish() ? 1 : 0;
}

// The unknown opcodes so far (exact below 2^53).
EMSCRIPTEN_KEEPALIVE double zendrik_unknown_count(const Session* session) {
  return static_cast<double>(session->UnknownCount());
}

// After zendrik_finish: the console's line about the unknown opcodes, empty
// when there are none; NUL-terminated, valid until the session closes.
EMSCRIPTEN_KEEPALIVE const char* zendrik_count_line(const Session* session) {
  return session->CountLine().c_str();
}

// After zendrik_finish, the index (see Session): 0 when there is none.
// Line starts: zendrik_line_count() + 1 entries, the last the listing's size.
// Step starts: zendrik_step_count() + 1 entries, the last the line's length.
EMSCRIPTEN_KEEPALIVE int zendrik_indexed(const Session* session) {
  return session->Indexed() ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE std::size_t zendrik_line_count(const Session* session) {
  return session->LineStarts().size() - 1;
}
EMSCRIPTEN_KEEPALIVE const std::uint32_t* zendrik_line_starts(const Session* session) {
  return session->LineStarts().data();
}
EMSCRIPTEN_KEEPALIVE std::size_t zendrik_header_lines(const Session* session) {
  return session->HeaderLines();
}
EMSCRIPTEN_KEEPALIVE std::size_t zendrik_step_count(const Session* session) {
  return session->StepStarts().size() - 1;
}
EMSCRIPTEN_KEEPALIVE const std::uint32_t* zendrik_step_starts(const Session* session) {
  return session->StepStarts().data();
}
EMSCRIPTEN_KEEPALIVE const char* zendrik_hex_line(const Session* session) {
  return session->Line().data();
}
EMSCRIPTEN_KEEPALIVE std::size_t zendrik_hex_line_size(const Session* session) {
  return session->Line().size();
}

EMSCRIPTEN_KEEPALIVE void zendrik_close(Session* session) {
  const std::unique_ptr<Session> owned(session);
}

// The text that marks an unknown-opcode line; NUL-terminated.
EMSCRIPTEN_KEEPALIVE const char* zendrik_unknown_mark() {
  static const std::string mark = zendrik::UnknownMark();
  return mark.c_str();
}

}  // extern "C"
