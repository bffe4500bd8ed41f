// The DD and FD groups: the unprefixed map with HL read as IX or IY, H and L
// as the index register's halves and (HL) as the indexed operand (IX+d). An
// opcode belongs to the group exactly when that reading changes its line,
// save EX DE,HL, which has no indexed form; CB after the prefix begins the
// indexed bit forms (index_cb.cpp). HALT keeps its line, so it has none either.
#include "tables.h"
#include "unprefixed.h"

namespace zendrik {
namespace {

constexpr HlNames kIx{"IX", "IXH", "IXL", "(IX+$", true};
constexpr HlNames kIy{"IY", "IYH", "IYL", "(IY+$", true};

constexpr FormTable Build(const HlNames& names, Group bits) {
  const TemplateMap plain = MainMapBuilder(kHl).Build();
  const TemplateMap indexed = MainMapBuilder(names).Build();
  FormTable forms{};
  for (int op = 0; op < 256; ++op) {
    if (!indexed[op] || *indexed[op] == *plain[op] || op == 0xEB) continue;
    Form& f = forms[op] = Place(*indexed[op], 3);  // operands start after the opcode byte
    // The four-byte forms are loads, written with a TAB after LD.
    if (f.length == 4) {
      if (f.Text().substr(0, 4) != " LD ") throw "four-byte indexed form that is not LD";
      f.image[3] = '\t';
    }
  }
  // DD CB d op: the bit form is selected by the fourth byte.
  forms[0xCB] = Redirect(bits, 4);
  return forms;
}

constexpr FormTable kIxByByte = Build(kIx, Group::kIxBits);
constexpr FormTable kIyByByte = Build(kIy, Group::kIyBits);

}  // namespace

constinit const KeyTable kIxForms = Keyed(kIxByByte);
constinit const KeyTable kIyForms = Keyed(kIyByByte);
constinit const FactsTable kIxFacts = FactsByByte(kIxByByte);
constinit const FactsTable kIyFacts = FactsByByte(kIyByByte);

}  // namespace zendrik
