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
//
// Besides sessions: the facts of one instruction from its hex text (the
// library's DecodeText), from which the page takes its jump targets, and the
// library's window size, how far one step of the listing reads.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <emscripten/emscripten.h>

#include "decoder/decode_step.h"
#include "decoder/sink.h"
#include "listing/first_line.h"
#include "listing/texts.h"
#include "zendrik/instruction.h"

// Provided by zendrik.mjs: takes `size` bytes of the listing of `session`
// from `bytes`; they are overwritten once it returns.
extern "C" __attribute__((import_module("env"), import_name("zendrik_take"))) void ZendrikTake(
    const void* session, const char* bytes, std::size_t size);
// Provided by zendrik.mjs: takes the next `size` characters of the line of
// hex text that `session` reads (its CRs dropped), for a session that keeps
// the line.
extern "C" __attribute__((import_module("env"), import_name("zendrik_line"))) void ZendrikLine(
    const void* session, const char* text, std::size_t size);

namespace zendrik {
namespace {

// The bytes one push takes, and the listing's buffer.
constexpr std::size_t kInputRoom = 1 << 18;
constexpr std::size_t kListingRoom = 1 << 18;
// Characters the decoder may leave for the next piece (a window less one).
constexpr std::size_t kCarry = kWindowSize - 1;

// One listing in the making: the header, the first line of a file that
// arrives in pieces, the trailer. The sink's buffer is handed to JavaScript
// each time it fills, and at the end.
class Session final : public OutputSink {
 public:
  // What a session keeps besides the listing, any of: the length of each
  // instruction in the line of hex text, the length of each line of the
  // listing, and the line itself, handed to JavaScript as it is decoded.
  static constexpr unsigned kSteps = 1;
  static constexpr unsigned kLines = 2;
  static constexpr unsigned kLine = 4;
  // Only the index, no body lines: the instructions are found with the
  // decoder's lookup, the step before the decoder's own, as the decoder
  // finds them (a step that does not end the line needs a whole window), and
  // the unknown ones counted; the listing has its header and trailer only.
  // For a view that shows the listing's lines in sight before it has all.
  static constexpr unsigned kIndexOnly = 8;
  // Every kMarkEvery-th start is kept besides the lengths, so that any start
  // is a few additions away.
  static constexpr std::size_t kMarkEvery = 64;

  Session(bool includeHex, unsigned keeps) : decoder_(includeHex), keeps_(keeps) {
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
    Flush();  // the header goes out on its own, and its lines are counted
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
    const bool decodes = (keeps_ & kIndexOnly) == 0;
    const std::size_t used = decodes ? decoder_.Decode({input_, have}, lineEnds, *this)
                                     : IndexSteps({input_, have}, lineEnds);
    if ((keeps_ & kLine) != 0 && used > 0) ZendrikLine(this, input_, used);
    // The decoder has consumed whole instructions: their windows are complete.
    if (decodes && (keeps_ & kSteps) != 0) IndexSteps({input_, used}, true);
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
      Flush();  // the trailer goes out on its own, and its lines are counted
      stage_ = Stage::kTrailer;
      WriteTrailer(*this);
      Flush();
      countLine_ = UnknownCountLine(UnknownCount());
      stage_ = Stage::kFinished;
    }
    return true;
  }

  std::uint64_t UnknownCount() const {
    return (keeps_ & kIndexOnly) != 0 ? indexUnknown_ : decoder_.UnknownCount();
  }
  const std::string& CountLine() const { return countLine_; }

  // The index, once finished (see above); false where the session keeps
  // none or the listing outgrew it (4 GiB).
  bool Indexed() const { return keeps_ != 0 && !outgrown_ && stage_ == Stage::kFinished; }
  std::size_t HeaderLines() const { return headerLines_; }
  std::size_t TrailerLines() const { return trailerLines_; }
  const std::vector<std::uint8_t>& LineLengths() const { return lineLengths_; }
  const std::vector<std::uint32_t>& LineMarks() const { return lineMarks_; }
  const std::vector<std::uint8_t>& StepLengths() const { return stepLengths_; }
  const std::vector<std::uint32_t>& StepMarks() const { return stepMarks_; }

  // Room for the index of an input of `size` bytes, taken at once.
  void Reserve(std::size_t size) {
    // An instruction takes two characters or more, a line at least one.
    const std::size_t steps = size / 2 + 2;
    if ((keeps_ & kSteps) != 0) {
      stepLengths_.reserve(steps);
      stepMarks_.reserve(steps / kMarkEvery + 2);
    }
    if ((keeps_ & kLines) != 0) {
      lineLengths_.reserve(steps + 16);
      lineMarks_.reserve(steps / kMarkEvery + 2);
    }
  }

 private:
  void Take(std::string_view bytes) override {
    if (stage_ == Stage::kOpen) headerLines_ += CountLines(bytes);
    if (stage_ == Stage::kTrailer) trailerLines_ += CountLines(bytes);
    if ((keeps_ & kLines) != 0) IndexLines(bytes);
    ZendrikTake(this, bytes.data(), bytes.size());
  }

  static std::size_t CountLines(std::string_view bytes) {
    return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  }

  // Each LF ends a line; the next starts after it.
  void IndexLines(std::string_view bytes) {
    if (taken_ + bytes.size() > std::numeric_limits<std::uint32_t>::max()) outgrown_ = true;
    if (outgrown_) return;
    const char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    for (const char* at = begin; (at = static_cast<const char*>(std::memchr(
                                      at, '\n', static_cast<std::size_t>(end - at)))) != nullptr;) {
      ++at;
      const std::size_t next = taken_ + static_cast<std::size_t>(at - begin);
      if (next - lineStart_ > std::numeric_limits<std::uint8_t>::max()) {
        outgrown_ = true;
        return;
      }
      lineLengths_.push_back(static_cast<std::uint8_t>(next - lineStart_));
      lineStart_ = next;
      if (lineLengths_.size() % kMarkEvery == 0)
        lineMarks_.push_back(static_cast<std::uint32_t>(next));
    }
    taken_ += bytes.size();
  }

  // The instructions that start in `text`, measured as the decoder steps
  // over them (its MeasureStep: the form its lookup selects, without the
  // facts). Unless `lineEnds`, a step needs a whole window after it, as in
  // the decoder. Returns the characters taken.
  std::size_t IndexSteps(std::string_view text, bool lineEnds) {
    if (walked_ + text.size() > std::numeric_limits<std::uint32_t>::max()) outgrown_ = true;
    if (outgrown_) return text.size();
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at < end) {
      const auto left = static_cast<std::size_t>(end - at);
      if (left < kWindowSize && !lineEnds) break;
      const auto [advance, unknown] = MeasureStep({at, left});
      indexUnknown_ += unknown ? 1 : 0;
      stepLengths_.push_back(static_cast<std::uint8_t>(advance));
      walked_ += advance;
      at += advance;
      if (--untilStepMark_ == 0) {
        stepMarks_.push_back(static_cast<std::uint32_t>(walked_));
        untilStepMark_ = kMarkEvery;
      }
    }
    return static_cast<std::size_t>(at - text.data());
  }

  enum class Stage { kOpen, kBody, kLineEnded, kTrailer, kFinished };
  Decoder decoder_;
  unsigned keeps_;
  bool outgrown_ = false;
  Stage stage_ = Stage::kOpen;
  std::size_t taken_ = 0;
  std::size_t lineStart_ = 0;
  std::size_t walked_ = 0;
  std::size_t untilStepMark_ = kMarkEvery;
  std::uint64_t indexUnknown_ = 0;
  std::size_t headerLines_ = 0;
  std::size_t trailerLines_ = 0;
  std::vector<std::uint8_t> lineLengths_;
  std::vector<std::uint32_t> lineMarks_{0};
  std::vector<std::uint8_t> stepLengths_;
  std::vector<std::uint32_t> stepMarks_{0};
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

// A window of the line of hex text, decoded apart from any session: a
// reader's view draws the lines in sight from it before (or without) the
// whole listing. Decoding is the same from any instruction's start on.
std::string windowText;
std::string windowListing;

// The hex text of one instruction, and its facts as the page reads them:
// length, status, flow (the library's enumerators), whether it has a target,
// the target, and whether the target counts from where the instruction
// stands (JR, DJNZ), which the library tells by giving another target for
// the same text at the next address.
char factsText[kWindowSize];
std::uint32_t facts[6];

void DecodeFacts(std::size_t size, std::uint16_t address) {
  const std::string_view text(factsText, std::min(size, kWindowSize));
  const Instruction i = DecodeText(text, address);
  const bool relative =
      i.has_target && DecodeText(text, static_cast<std::uint16_t>(address + 1)).target != i.target;
  facts[0] = i.length;
  facts[1] = static_cast<std::uint32_t>(i.status);
  facts[2] = static_cast<std::uint32_t>(i.flow);
  facts[3] = i.has_target ? 1 : 0;
  facts[4] = i.target;
  facts[5] = relative ? 1 : 0;
}

// The names of the library's enumerators, as the page knows them; empty past
// the last.
const char* FlowName(int flow) {
  switch (static_cast<Flow>(flow)) {
    case Flow::kContinues:
      return "continues";
    case Flow::kJump:
      return "jump";
    case Flow::kConditionalJump:
      return "conditionalJump";
    case Flow::kCall:
      return "call";
    case Flow::kConditionalCall:
      return "conditionalCall";
    case Flow::kRestart:
      return "restart";
    case Flow::kReturn:
      return "return";
    case Flow::kConditionalReturn:
      return "conditionalReturn";
    case Flow::kIndirectJump:
      return "indirectJump";
    case Flow::kHalt:
      return "halt";
  }
  return "";
}
const char* StatusName(int status) {
  switch (static_cast<Status>(status)) {
    case Status::kInstruction:
      return "instruction";
    case Status::kUnknown:
      return "unknown";
    case Status::kCutShort:
      return "cutShort";
  }
  return "";
}

// The index's four arrays: 0 line lengths, 1 line marks, 2 instruction
// lengths, 3 instruction marks; their start and their count of elements.
std::pair<const void*, std::size_t> IndexArray(const Session& session, int which) {
  const auto array = [](const auto& elements) {
    return std::pair<const void*, std::size_t>{elements.data(), elements.size()};
  };
  switch (which) {
    case 0:
      return array(session.LineLengths());
    case 1:
      return array(session.LineMarks());
    case 2:
      return array(session.StepLengths());
    default:
      return array(session.StepMarks());
  }
}

}  // namespace
}  // namespace zendrik

using zendrik::Session;

extern "C" {

// A new session, owned by the caller until zendrik_close; `keeps` says what
// it keeps besides the listing (Session::kSteps, kLines, kLine).
EMSCRIPTEN_KEEPALIVE Session* zendrik_open(int includeHex, unsigned keeps) {
  return std::make_unique<Session>(includeHex != 0, keeps).release();
}

// Room for the index of an input of `size` bytes, taken before the first push.
EMSCRIPTEN_KEEPALIVE void zendrik_reserve(Session* session, double size) {
  session->Reserve(static_cast<std::size_t>(size));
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
EMSCRIPTEN_KEEPALIVE int zendrik_indexed(const Session* session) {
  return session->Indexed() ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE std::size_t zendrik_mark_every() {
  return Session::kMarkEvery;
}
EMSCRIPTEN_KEEPALIVE std::size_t zendrik_header_lines(const Session* session) {
  return session->HeaderLines();
}
EMSCRIPTEN_KEEPALIVE std::size_t zendrik_trailer_lines(const Session* session) {
  return session->TrailerLines();
}
EMSCRIPTEN_KEEPALIVE const void* zendrik_index_data(const Session* session, int which) {
  return zendrik::IndexArray(*session, which).first;
}
EMSCRIPTEN_KEEPALIVE std::size_t zendrik_index_size(const Session* session, int which) {
  return zendrik::IndexArray(*session, which).second;
}

// Where the window's text goes (`size` bytes), then its body lines: with
// `lineEnds`, the text ends the line; otherwise the text's last
// kWindowSize - 1 characters only complete the window of the instructions
// before them.
EMSCRIPTEN_KEEPALIVE char* zendrik_window_room(std::size_t size) {
  zendrik::windowText.resize(size);
  return zendrik::windowText.data();
}
EMSCRIPTEN_KEEPALIVE std::size_t zendrik_window(int includeHex, int lineEnds) {
  zendrik::Decoder decoder(includeHex != 0);
  zendrik::StringSink sink;
  decoder.Decode(zendrik::windowText, lineEnds != 0, sink);
  sink.Flush();
  zendrik::windowListing = std::move(sink.Text());
  return zendrik::windowListing.size();
}
EMSCRIPTEN_KEEPALIVE const char* zendrik_window_listing() {
  return zendrik::windowListing.data();
}

// The library's window: the most characters of hex text that one step of the
// listing reads.
EMSCRIPTEN_KEEPALIVE std::size_t zendrik_window_size() {
  return zendrik::kWindowSize;
}

// Where one instruction's hex text goes (zendrik_window_size() bytes at
// most), then its facts (see DecodeFacts) for the instruction at `address`:
// six 32-bit words, valid until the next call. Fewer than a window's
// characters mean the line ends there.
EMSCRIPTEN_KEEPALIVE char* zendrik_facts_room() {
  return zendrik::factsText;
}
EMSCRIPTEN_KEEPALIVE const std::uint32_t* zendrik_facts(std::size_t size, unsigned address) {
  zendrik::DecodeFacts(size, static_cast<std::uint16_t>(address));
  return zendrik::facts;
}

// The names of the library's flow kinds and statuses by value, for the
// page; empty past the last. NUL-terminated.
EMSCRIPTEN_KEEPALIVE const char* zendrik_flow_name(int flow) {
  return zendrik::FlowName(flow);
}
EMSCRIPTEN_KEEPALIVE const char* zendrik_status_name(int status) {
  return zendrik::StatusName(status);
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
