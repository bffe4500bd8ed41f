// The unprefixed group: every first byte but the four prefixes.
#include "unprefixed.h"
#include "tables.h"

namespace zendrik {
namespace {

constexpr FormTable Build() {
  const TemplateMap map = MainMapBuilder(kHl).Build();
  FormTable forms{};
  for (int op = 0; op < 256; ++op)
    if (map[op]) forms[op] = Place(*map[op], 2);  // operands start at the second byte
  // The prefixes: the group's entry is selected by the second byte.
  forms[0xCB] = Redirect(Group::kCb, 2);
  forms[0xDD] = Redirect(Group::kIx, 2);
  forms[0xED] = Redirect(Group::kEd, 2);
  forms[0xFD] = Redirect(Group::kIy, 2);
  return forms;
}

constexpr FormTable kForms = Build();

}  // namespace

constinit const KeyTable kUnprefixedForms = Keyed(kForms);
constinit const FactsTable kUnprefixedFacts = FactsByByte(kForms);

constinit const std::array<std::uint16_t, 65536> kByteKeys = [] {
  static_assert(kNotByte <= kKeyMask && 8 << kAdvanceShift <= 0xFFFF);
  std::array<std::uint16_t, 65536> keys{};
  for (int second = 0; second < 256; ++second) {
    for (int first = 0; first < 256; ++first) {
      const std::size_t key = ByteTextKey(first, second);
      const Form& f = kForms[key < 256 ? key : 0];
      const bool plain = key < 256 && f.Present() && f.kind != Kind::kRedirect;
      const std::size_t advance = plain ? 2u * f.length : 0u;
      keys[static_cast<std::size_t>(second) * 256 + static_cast<std::size_t>(first)] =
          static_cast<std::uint16_t>(key | advance << kAdvanceShift);
    }
  }
  return keys;
}();

}  // namespace zendrik
