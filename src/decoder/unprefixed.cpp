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
  return forms;
}

}  // namespace

constinit const FormTable kUnprefixedForms = Build();

}  // namespace zendrik
