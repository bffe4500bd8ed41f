// The browser's way into the decoder: a session takes the raw bytes of a
// file in pieces, keeps its first line, decodes it and hands the listing's
// bytes to JavaScript as they are written. Plain C functions, called by
// zendrik.mjs in this order: zendrik_open, zendrik_header, zendrik_push as
// often as needed, zendrik_finish, zendrik_close.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <emscripten/emscripten.h>

#include "decoder/decode_step.h"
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
  explicit Session(bool includeHex) : decoder_(includeHex) {
    UseBuffer(listing_, listing_ + kListingRoom);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() = default;

  // Where the next piece goes: after the characters the last push kept.
  char* Room() { return input_ + kept_; }

  bool Header(std::size_t dateSize, std::size_t timeSize) {
    if (stage_ != Stage::kOpen || dateSize + timeSize > kInputRoom) return false;
    WriteHeader(*this, {Room(), dateSize}, {Room() + dateSize, timeSize});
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
      WriteTrailer(*this);
      Flush();
      countLine_ = UnknownCountLine(decoder_.UnknownCount());
      stage_ = Stage::kFinished;
    }
    return true;
  }

  std::uint64_t UnknownCount() const { return decoder_.UnknownCount(); }
  const std::string& CountLine() const { return countLine_; }

 private:
  void Take(std::string_view bytes) override { ZendrikTake(this, bytes.data(), bytes.size()); }

  enum class Stage { kOpen, kBody, kLineEnded, kFinished };
  Decoder decoder_;
  Stage stage_ = Stage::kOpen;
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

// A new session, owned by the caller until zendrik_close.
EMSCRIPTEN_KEEPALIVE Session* zendrik_open(int includeHex) {
  return std::make_unique<Session>(includeHex != 0).release();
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

EMSCRIPTEN_KEEPALIVE void zendrik_close(Session* session) {
  const std::unique_ptr<Session> owned(session);
}

// The text that marks an unknown-opcode line; NUL-terminated.
EMSCRIPTEN_KEEPALIVE const char* zendrik_unknown_mark() {
  static const std::string mark = zendrik::UnknownMark();
  return mark.c_str();
}

}  // extern "C"
