// The name of a listing's temporary file, the same on every platform: a fixed
// prefix and six letters from a per-process sequence, the same length whatever
// the listing's name, so that any valid listing name works.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zendrik {

inline constexpr std::string_view kTemporaryPrefix = ".Zendrik-";
inline constexpr std::size_t kTemporaryNameSize = kTemporaryPrefix.size() + 6;

// Writes the next name of the sequence `state` (splitmix64, seeded by the
// platform from its clock and the process id) to `out`: kTemporaryNameSize
// characters, without a terminator.
template <typename Char>
void NextTemporaryName(std::uint64_t& state, Char* out) {
  state += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  constexpr std::string_view kLetters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::size_t i = 0;
  for (; i < kTemporaryPrefix.size(); ++i) out[i] = static_cast<Char>(kTemporaryPrefix[i]);
  for (; i < kTemporaryNameSize; ++i) {
    out[i] = static_cast<Char>(kLetters[z % kLetters.size()]);
    z /= kLetters.size();
  }
}

}  // namespace zendrik
