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

}  // namespace

constinit const KeyTable kUnprefixedForms = Keyed(Build());

}  // namespace zendrik
