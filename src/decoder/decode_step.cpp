#include "decode_step.h"

#include <array>
#include <cstring>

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

inline char* Put(char* out, std::string_view s) {
  std::memcpy(out, s.data(), s.size());
  return out + s.size();
}

}  // namespace

ByteWindow FillWindow(std::string_view rest) {
  auto take = [&rest](std::size_t at) {
    return at < rest.size() ? rest.substr(at, 2) : std::string_view();
  };
  return {take(0), take(2), take(4), take(6)};
}

std::optional<PairKey> ReadPairKey(const ByteWindow& window) {
  const int prefix = KeyValue(window.B1);
  const int second = KeyValue(window.B2);
  if (prefix < 0 || second < 0) return std::nullopt;
  return PairKey{static_cast<std::uint8_t>(second), static_cast<std::uint8_t>(prefix)};
}

const Form* Lookup(const ByteWindow& window) {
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

StepResult DecodeStep(std::string_view rest, bool includeHex, char* out) {
  const ByteWindow window = FillWindow(rest);
  const Form* form = Lookup(window);
  if (form == nullptr) {
    out = Put(out, " .db $");
    out = Put(out, window.B1);
    out = Put(out, "   ;Unknown opcode: ");
    out = Put(out, window.B1);
    out = Put(out, "\r\n");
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
    out = Put(out, "\t\t;");
    out = Put(out, rest.substr(0, advance));
  }
  out = Put(out, "\r\n");
  return {out, advance, false};
}

Decoder::Progress Decoder::Decode(std::string_view text, bool lineEnds, char* out,
                                  const char* outEnd) {
  std::size_t at = 0;
  std::uint64_t unknown = 0;
  const std::size_t whole = lineEnds ? 1 : 8;  // characters a step needs after the cursor
  while (text.size() - at >= whole && at < text.size() &&
         static_cast<std::size_t>(outEnd - out) >= kMaxLineSize) {
    const StepResult step = DecodeStep(text.substr(at), includeHex_, out);
    out = step.out;
    unknown += step.unknown;
    at += step.advance;
    if (at > text.size()) at = text.size();  // a form cut off by the end of the line
  }
  unknownCount_ += unknown;
  cursor_ += at;
  return {at, out};
}

std::string DecodeLine(std::string_view hexLine, bool includeHex, std::uint64_t* unknownCount) {
  Decoder decoder(includeHex);
  std::string lines;
  char buffer[4096];
  while (!hexLine.empty()) {
    const auto progress = decoder.Decode(hexLine, true, buffer, buffer + sizeof buffer);
    lines.append(buffer, progress.out);
    hexLine.remove_prefix(progress.consumed);
  }
  if (unknownCount != nullptr) *unknownCount = decoder.UnknownCount();
  return lines;
}

}  // namespace zendrik
