#include "decode_step.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "tables.h"

namespace zendrik {
namespace {

// The entry of kByteKeys for the whole byte text at `at`, and its key.
inline std::size_t ByteKeys(const char* at) {
  const auto first = static_cast<unsigned char>(at[0]);
  const auto second = static_cast<unsigned char>(at[1]);
  return kByteKeys[first | static_cast<std::size_t>(second) << 8];
}
inline std::size_t KeyAt(const char* at) {
  return ByteKeys(at) & kKeyMask;
}

// The key of a byte text of any length: only two characters make a byte.
inline std::size_t KeyOf(std::string_view text) {
  return text.size() == 2 ? KeyAt(text.data()) : kNotByte;
}

// The entry that a prefix's redirect leads to, for a whole window at `at`;
// a redirect after a prefix (DD CB) is followed too.
inline const Form& Resolve(const Form* f, const char* at) {
  while (f->kind == Kind::kRedirect) f = &TableOf(f->next)[KeyAt(at + f->keyAt)];
  return *f;
}

inline char* Put(char* out, std::string_view s) {
  std::memcpy(out, s.data(), s.size());
  return out + s.size();
}

// Fixed-size moves: the loop moves whole blocks and then advances by the
// length it needs, which the output's spare room allows.
template <std::size_t N>
inline void Copy(char* to, const char* from) {
  std::memcpy(to, from, N);
}

// Every move of a step stays within the line's room: the image, and the
// window's characters after the longest text's comment mark.
static_assert(kImageCapacity <= kLineRoom && kImageCapacity + 8 <= kLineRoom);
static_assert(kImageCapacity + 8 + kLineEnd.size() <= kMaxLineSize);

// Decodes `steps` whole windows from `at`, which the caller has checked the
// text and the output's room allow; returns the new end of the output and
// advances `at` past the characters consumed.
template <bool kIncludeHex>
char* DecodeSteps(const char*& at, std::size_t steps, char* out, std::uint64_t& unknown) {
  const char* in = at;
  for (; steps != 0; --steps) {
    // An unprefixed form's advance comes with its key, so the next step
    // waits for two loads only, not for the form; a prefix or an unknown
    // opcode takes the longer way.
    const std::size_t keys = ByteKeys(in);
    const Form* f = &kUnprefixedForms[keys & kKeyMask];
    std::size_t advance = keys >> kAdvanceShift;
    if (advance == 0) [[unlikely]] {
      f = &Resolve(f, in);
      unknown += f->kind == Kind::kUnknown;
      advance = f->advance;
    }
    // The form's numbers are read before the line is written: the output is
    // characters, which the compiler must assume may alias the table.
    const std::size_t put0 = f->put[0], take0 = f->take[0];
    const std::size_t put1 = f->put[1], take1 = f->take[1];
    const std::size_t size = f->size, lineEnd = kIncludeHex ? f->end : f->size;
    Copy<kImageCapacity>(out, f->image.data());
    Copy<2>(out + put0, in + take0);
    Copy<2>(out + put1, in + take1);
    if constexpr (kIncludeHex) Copy<8>(out + size + kCommentMark.size(), in);
    Copy<kLineEnd.size()>(out + lineEnd, kLineEnd.data());
    out += lineEnd + kLineEnd.size();
    in += advance;
  }
  at = in;
  return out;
}

}  // namespace

const Form* Lookup(const ByteWindow& window) {
  const std::string_view bytes[] = {window.B1, window.B2, window.B3, window.B4};
  const Form* f = &kUnprefixedForms[KeyOf(window.B1)];
  while (f->kind == Kind::kRedirect) f = &TableOf(f->next)[KeyOf(bytes[f->keyAt / 2])];
  return f->kind == Kind::kForm ? f : nullptr;
}

ByteWindow FillWindow(std::string_view rest) {
  // Past the end a text is empty but still points into the line, so copying
  // it never hands memcpy a null pointer.
  auto take = [&rest](std::size_t at) { return rest.substr(std::min(at, rest.size()), 2); };
  return {take(0), take(2), take(4), take(6)};
}

StepSize MeasureStep(std::string_view rest) {
  const Form* form = Lookup(FillWindow(rest));
  const std::size_t advance = form != nullptr ? 2u * form->length : 2u;
  return {std::min(advance, rest.size()), form == nullptr};
}

StepResult DecodeStep(std::string_view rest, bool includeHex, char* out) {
  const ByteWindow window = FillWindow(rest);
  const Form* form = Lookup(window);
  if (form == nullptr) {
    // B1 may be a single character here, so the line goes in pieces around it.
    out = Put(out, kUnknownStart);
    out = Put(out, window.B1);
    out = Put(out, kUnknownMiddle);
    out = Put(out, window.B1);
    out = Put(out, kLineEnd);
    return {out, 2, true};
  }
  const std::string_view bytes[5] = {{}, window.B1, window.B2, window.B3, window.B4};
  const std::string_view image = form->Text();
  std::size_t from = 0;
  for (std::uint8_t i = 0; i < form->operands; ++i) {
    out = Put(out, image.substr(from, form->at[i] - from));
    out = Put(out, bytes[form->from[i]]);
    from = form->at[i] + 2u;
  }
  out = Put(out, image.substr(from));
  const std::size_t advance = 2u * form->length;
  if (includeHex) {
    out = Put(out, kCommentMark);
    out = Put(out, rest.substr(0, advance));
  }
  out = Put(out, kLineEnd);
  return {out, advance, false};
}

Decoder::Progress Decoder::DecodeInto(std::string_view text, bool lineEnds, char* out,
                                      const char* outEnd) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* at = begin;
  std::uint64_t unknown = 0;
  // Whole windows, every byte text with its two characters, in runs of
  // steps that the text and the room allow whatever the forms: a step
  // consumes at most a window and writes at most kMaxLineSize characters.
  constexpr std::ptrdiff_t kWindow = 8;
  constexpr auto kRoom = static_cast<std::ptrdiff_t>(kLineRoom);
  constexpr auto kLine = static_cast<std::ptrdiff_t>(kMaxLineSize);
  for (;;) {
    const std::ptrdiff_t left = end - at;
    const std::ptrdiff_t room = outEnd - out;
    if (left < kWindow || room < kRoom) break;
    const auto steps =
        static_cast<std::size_t>(std::min((left - kWindow) / kWindow, (room - kRoom) / kLine) + 1);
    out = includeHex_ ? DecodeSteps<true>(at, steps, out, unknown)
                      : DecodeSteps<false>(at, steps, out, unknown);
  }
  // The end of the line, where byte texts may be short or missing.
  while (lineEnds && at < end && outEnd - out >= static_cast<std::ptrdiff_t>(kLineRoom)) {
    const StepResult step = DecodeStep({at, static_cast<std::size_t>(end - at)}, includeHex_, out);
    out = step.out;
    unknown += step.unknown;
    // A form cut off by the end of the line consumes what is there.
    at += std::min(step.advance, static_cast<std::size_t>(end - at));
  }
  unknownCount_ += unknown;
  const auto consumed = static_cast<std::size_t>(at - begin);
  cursor_ += consumed;
  return {consumed, out};
}

std::size_t Decoder::Decode(std::string_view text, bool lineEnds, OutputSink& sink) {
  std::size_t consumed = 0;
  for (;;) {
    const Progress progress = DecodeInto(text, lineEnds, sink.cursor_, sink.end_);
    sink.cursor_ = progress.out;
    consumed += progress.consumed;
    text.remove_prefix(progress.consumed);
    // Stopped with room to spare: the text is used up as far as it can be.
    if (static_cast<std::size_t>(sink.end_ - sink.cursor_) >= kLineRoom) return consumed;
    sink.Flush();
  }
}

std::string DecodeLine(std::string_view hexLine, bool includeHex, std::uint64_t* unknownCount) {
  Decoder decoder(includeHex);
  StringSink sink;
  decoder.Decode(hexLine, true, sink);
  sink.Flush();
  if (unknownCount != nullptr) *unknownCount = decoder.UnknownCount();
  return std::move(sink.Text());
}

}  // namespace zendrik
