// The instruction tables, one per prefix group, each keyed by the byte text
// that selects an entry within the group (see KeyTable). Each is built at
// compile time from its group's source file.
#pragma once

#include <array>
#include <cstdint>

#include "form.h"

namespace zendrik {

// By the first byte; the four prefixes CB, DD, ED and FD redirect to their groups.
extern const KeyTable kUnprefixedForms;

// The key of every two-character byte text (under kKeyMask), indexed by its
// first character plus 256 times its second: one lookup per byte text in
// place of two digit lookups and a check. Above the key, as the first byte
// text of an instruction, the characters that its unprefixed form consumes,
// or 0 when it selects a prefix or no form: the decoding loop can then move
// on to the next instruction without waiting for the form. Of its 128 KiB
// the upper-case texts use four pages, the lower-case ones two more.
inline constexpr std::uint16_t kKeyMask = 0x3FF;
inline constexpr int kAdvanceShift = 10;
extern const std::array<std::uint16_t, 65536> kByteKeys;

// By the second byte after CB: rotates and shifts keyed by exact text, bit
// instructions by the number the byte text stands for.
extern const KeyTable kCbForms;

// By the second byte after ED: the Z80 and Z180 forms.
extern const KeyTable kEdForms;

// By the second byte after DD (IX) or FD (IY); CB redirects to the bit forms.
extern const KeyTable kIxForms;
extern const KeyTable kIyForms;

// By the fourth byte of DD CB d op (IX) or FD CB d op (IY).
extern const KeyTable kIxBitForms;
extern const KeyTable kIyBitForms;

// Each group's facts by byte value, for decoding bytes (ByteFacts).
extern const FactsTable kUnprefixedFacts, kCbFacts, kEdFacts, kIxFacts, kIyFacts, kIxBitFacts,
    kIyBitFacts;

// The table of a prefix's group, for following a redirect.
inline const KeyTable& TableOf(Group group) {
  switch (group) {
    case Group::kCb:
      return kCbForms;
    case Group::kEd:
      return kEdForms;
    case Group::kIx:
      return kIxForms;
    case Group::kIy:
      return kIyForms;
    case Group::kIxBits:
      return kIxBitForms;
    case Group::kIyBits:
      return kIyBitForms;
    case Group::kUnprefixed:
      break;
  }
  return kUnprefixedForms;
}

}  // namespace zendrik
