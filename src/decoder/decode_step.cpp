#include "decode_step.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "tables.h"

namespace zendrik {
namespace {

// Character classes for reading byte texts: the value of an upper-case
// hexadecimal digit (exact keys), and of a digit in either case (the bit
// columns); 16 marks any other character.
constexpr std::uint8_t kNotDigit = 16;

constexpr std::array<std::uint8_t, 256> DigitTable(bool eitherCase) {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    if (c >= '0' && c <= '9') {
      t[c] = static_cast<std::uint8_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      t[c] = static_cast<std::uint8_t>(c - 'A' + 10);
    } else if (eitherCase && c >= 'a' && c <= 'f') {
      t[c] = static_cast<std::uint8_t>(c - 'a' + 10);
    } else {
      t[c] = kNotDigit;
    }
  }
  return t;
}
constexpr auto kUpperDigit = DigitTable(false);
constexpr auto kAnyDigit = DigitTable(true);

// The byte a two-character text stands for, or -1.
inline int ByteValue(std::string_view text, const std::array<std::uint8_t, 256>& digits) {
  if (text.size() != 2) return -1;
  const std::uint8_t high = digits[static_cast<unsigned char>(text[0])];
  const std::uint8_t low = digits[static_cast<unsigned char>(text[1])];
  if ((high | low) & kNotDigit) return -1;
  return high << 4 | low;
}

inline int KeyValue(std::string_view text) {
  return ByteValue(text, kUpperDigit);
}

// An entry of `forms` selected by `text`: exact upper-case text for the
// text-keyed entries, the number in either case for the bit columns.
inline const Form* Select(const FormTable& forms, std::string_view text) {
  if (const int key = KeyValue(text); key >= 0) {
    const Form& f = forms[key];
    return f.Present() ? &f : nullptr;
  }
  if (const int number = ByteValue(text, kAnyDigit); number >= 0) {
    const Form& f = forms[number];
    return f.Present() && f.numeric ? &f : nullptr;
  }
  return nullptr;
}

inline const Form* Found(const Form& f) {
  return f.Present() ? &f : nullptr;
}

// The fixed texts of a body line. The unknown-opcode line is written as this
// template with the byte text in its two slots.
constexpr std::string_view kUnknownLine = " .db $XX   ;Unknown opcode: XX\r\n";
constexpr std::size_t kUnknownSlot1 = 6;
constexpr std::size_t kUnknownSlot2 = 28;
static_assert(kUnknownLine.size() == 32 && kUnknownLine.substr(kUnknownSlot1, 2) == "XX" &&
              kUnknownLine.substr(kUnknownSlot2, 2) == "XX");
constexpr std::string_view kCommentMark = "\t\t;";

inline char* Put(char* out, std::string_view s) {
  std::memcpy(out, s.data(), s.size());
  return out + s.size();
}

// The key of a prefixed form: the second byte and the prefix, both present as
// two upper-case hexadecimal digits ("43ED" is ED 43).
struct PairKey {
  std::uint8_t second;
  std::uint8_t prefix;
};

inline std::optional<PairKey> ReadPairKey(const ByteWindow& window) {
  const int prefix = KeyValue(window.B1);
  const int second = KeyValue(window.B2);
  if (prefix < 0 || second < 0) return std::nullopt;
  return PairKey{static_cast<std::uint8_t>(second), static_cast<std::uint8_t>(prefix)};
}

inline const Form* LookupIn(const ByteWindow& window) {
  const int first = KeyValue(window.B1);
  if (first < 0) return nullptr;
  switch (first) {
    case 0xCB:
      // The CB group is keyed by the second byte alone, the bit columns by number.
      return Select(kCbForms, window.B2);
    case 0xED: {
      const auto key = ReadPairKey(window);
      return key ? Found(kEdForms[key->second]) : nullptr;
    }
    case 0xDD:
    case 0xFD: {
      const auto key = ReadPairKey(window);
      if (!key) return nullptr;
      const bool ix = first == 0xDD;
      if (key->second == 0xCB) return Select(ix ? kIxBitForms : kIyBitForms, window.B4);
      return Found((ix ? kIxForms : kIyForms)[key->second]);
    }
    default:
      return &kUnprefixedForms[first];
  }
}

// Fixed-size copies: the step moves whole blocks and then advances by the
// length it needs, which the output's spare room allows.
template <std::size_t N>
inline void Copy(char* to, const char* from) {
  std::memcpy(to, from, N);
}

// The line of a form whose window is whole (two characters in every byte
// text), written with fixed-size moves.
inline char* PutForm(const Form& f, const char* at, bool includeHex, char* out) {
  const char* text = f.text.data();
  Copy<kTextCapacity>(out, text);
  if (f.operands == 0) {
    out += f.size;
  } else {
    out += f.at[0];
    Copy<2>(out, at + 2 * (f.from[0] - 1));
    out += 2;
    if (f.operands == 2) {
      Copy<kPieceCapacity>(out, text + f.at[0]);
      out += f.at[1] - f.at[0];
      Copy<2>(out, at + 2 * (f.from[1] - 1));
      out += 2;
    }
    const std::uint8_t last = f.at[f.operands - 1];
    Copy<kPieceCapacity>(out, text + last);
    out += f.size - last;
  }
  if (includeHex) {
    // One four-byte move, its terminating NUL included; the next move covers it.
    Copy<kCommentMark.size() + 1>(out, kCommentMark.data());
    Copy<8>(out + kCommentMark.size(), at);
    out += kCommentMark.size() + 2 * f.length;
  }
  Copy<kLineEnd.size()>(out, kLineEnd.data());
  return out + kLineEnd.size();
}

// The unknown-opcode line for a whole two-character byte text.
inline char* PutUnknown(const char* at, char* out) {
  Copy<kUnknownLine.size()>(out, kUnknownLine.data());
  Copy<2>(out + kUnknownSlot1, at);
  Copy<2>(out + kUnknownSlot2, at);
  return out + kUnknownLine.size();
}

}  // namespace

const Form* Lookup(const ByteWindow& window) {
  return LookupIn(window);
}

ByteWindow FillWindow(std::string_view rest) {
  // Past the end a text is empty but still points into the line, so copying
  // it never hands memcpy a null pointer.
  auto take = [&rest](std::size_t at) { return rest.substr(std::min(at, rest.size()), 2); };
  return {take(0), take(2), take(4), take(6)};
}

StepResult DecodeStep(std::string_view rest, bool includeHex, char* out) {
  const ByteWindow window = FillWindow(rest);
  const Form* form = LookupIn(window);
  if (form == nullptr) {
    // B1 may be a single character here, so the template goes in pieces.
    out = Put(out, kUnknownLine.substr(0, kUnknownSlot1));
    out = Put(out, window.B1);
    out = Put(out, kUnknownLine.substr(kUnknownSlot1 + 2, kUnknownSlot2 - kUnknownSlot1 - 2));
    out = Put(out, window.B1);
    out = Put(out, kLineEnd);
    return {out, 2, true};
  }
  const std::string_view bytes[5] = {{}, window.B1, window.B2, window.B3, window.B4};
  const std::string_view text = form->Text();
  std::size_t from = 0;
  for (std::uint8_t i = 0; i < form->operands; ++i) {
    out = Put(out, text.substr(from, form->at[i] - from));
    out = Put(out, bytes[form->from[i]]);
    from = form->at[i];
  }
  out = Put(out, text.substr(from));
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
  const bool includeHex = includeHex_;
  // Whole windows: every byte text has its two characters.
  while (end - at >= 8 && outEnd - out >= static_cast<std::ptrdiff_t>(kLineRoom)) {
    const ByteWindow window{{at, 2}, {at + 2, 2}, {at + 4, 2}, {at + 6, 2}};
    if (const Form* form = LookupIn(window)) {
      out = PutForm(*form, at, includeHex, out);
      at += 2 * form->length;
    } else {
      out = PutUnknown(at, out);
      at += 2;
      ++unknown;
    }
  }
  // The end of the line, where byte texts may be short or missing.
  while (lineEnds && at < end && outEnd - out >= static_cast<std::ptrdiff_t>(kLineRoom)) {
    const StepResult step = DecodeStep({at, static_cast<std::size_t>(end - at)}, includeHex, out);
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
