// Byte texts read as numbers: the bit-number column test of the bit
// instructions, and the two-digit hexadecimal texts of byte values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zendrik {

// "00" to "FF", for the compile-time tables and the bit numbers.
inline constexpr std::array<std::array<char, 2>, 256> kHexByte = [] {
  constexpr char kDigit[] = "0123456789ABCDEF";
  std::array<std::array<char, 2>, 256> t{};
  for (int v = 0; v < 256; ++v) t[v] = {kDigit[v >> 4], kDigit[v & 15]};
  return t;
}();

constexpr std::string_view HexByteText(std::uint8_t value) {
  return {kHexByte[value].data(), 2};
}

// The value of a text made of one or more hexadecimal digits in either case,
// or nothing for any other text (empty, a sign, a blank, any other byte).
constexpr std::optional<std::uint64_t> HexNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    // Past 2^60 the exact value no longer matters to a byte-sized column;
    // saturate rather than wrap, so a long text never lands in one by accident.
    value =
        value >= (std::uint64_t{1} << 59) ? value : value * 16 + static_cast<std::uint64_t>(digit);
  }
  return value;
}

// Whether `text` lies in the bit-number column that starts at the bit-0
// opcode `base`: text - base is 0, 8, ..., 56. Both are read as hexadecimal
// numbers in either case; a text that is not a number never matches.
constexpr bool BitFieldMatch(std::string_view text, std::string_view base) {
  const auto value = HexNumber(text);
  const auto start = HexNumber(base);
  if (!value || !start || *value < *start) return false;
  const std::uint64_t d = *value - *start;
  return d % 8 == 0 && d / 8 <= 7;
}

// The bit number (text - base) / 8 as two upper-case hexadecimal digits.
// Only meaningful where BitFieldMatch holds for the same text and base.
constexpr std::string_view BitNumberText(std::string_view text, std::string_view base) {
  const auto value = HexNumber(text);
  const auto start = HexNumber(base);
  if (!value || !start || *value < *start) return HexByteText(0);
  return HexByteText(static_cast<std::uint8_t>((*value - *start) / 8));
}

}  // namespace zendrik
