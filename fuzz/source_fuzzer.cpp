// Fuzz target for the flow analysis, the marks' format and the source
// export.
//
// Input layout: byte 0 chooses the options (bit 0: the vectors; bits 1-2:
// the dialect; bit 3: linear), bytes 1 and 2 the load address (low, high);
// then the marks' text up to the first NUL, and the image after it (the
// rest of the input).
//
// Checked, aborting on any breach:
//  - the marks are taken, or refused with a line and column that exist;
//  - an image that runs past FFFFh from its load address is refused, any
//    other is analysed or refused for a mark (with that mark's line);
//  - the analysis gives every byte a kind, every instruction start is code
//    and so are the rest of its bytes, no two instructions share a byte, the
//    references are sorted without duplicates, every label lies inside the
//    image, and the same inputs give the same result;
//  - the source (and the linear source) is written, ends with a line end
//    and holds every label as a label line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "zendrik/analysis.h"
#include "zendrik/source.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zendrik;
  if (size < 3) return 0;
  const std::uint8_t flags = data[0];
  const auto load = static_cast<std::uint16_t>(data[1] | data[2] << 8);
  const std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
  const std::size_t nul = rest.find('\0');
  const std::string_view marksText = rest.substr(0, nul);
  const std::string_view imageText =
      nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
  const std::span image(reinterpret_cast<const std::uint8_t*>(imageText.data()), imageText.size());

  AnalysisOptions options;
  options.load = load;
  options.vectors = (flags & 1) != 0;
  if (const auto error = ParseMarks(marksText, options.marks)) {
    Require(error->line >= 1 && error->column >= 1 && !error->message.empty());
    return 0;
  }
  SourceOptions source;
  source.dialect = static_cast<Dialect>((flags >> 1) % 3);

  if ((flags & 8) != 0) {
    if (load + image.size() > 0x10000) return 0;
    const std::string text = WriteLinearSource(image, load, source);
    Require(!text.empty() && text.back() == '\n');
    return 0;
  }

  Analysis a;
  const auto error = Analyse(image, options, a);
  if (load + image.size() > 0x10000) {
    Require(error.has_value() && error->line == 0);
    return 0;
  }
  if (error) return 0;  // a mark outside the image, overlapping ranges, a name twice
  Require(a.kinds.size() == image.size() && a.starts.size() == image.size());
  std::size_t covered = 0;  // bytes up to here belong to earlier instructions
  for (std::size_t o = 0; o < image.size(); ++o) {
    if (a.starts[o]) {
      Require(o >= covered);
      const Instruction in = Decode(image.subspan(o), static_cast<std::uint16_t>(load + o));
      Require(in.status == Status::kInstruction && o + in.length <= image.size());
      for (std::size_t k = 0; k < in.length; ++k) Require(a.kinds[o + k] == ByteKind::kCode);
      covered = o + in.length;
    } else if (o >= covered) {
      Require(a.kinds[o] != ByteKind::kCode);
    }
  }
  for (std::size_t i = 1; i < a.references.size(); ++i) {
    const Reference& x = a.references[i - 1];
    const Reference& y = a.references[i];
    Require(x.to < y.to ||
            (x.to == y.to && (x.from < y.from || (x.from == y.from && x.kind < y.kind))));
  }
  for (const auto& [address, name] : a.labels) Require(a.Inside(address) && !name.empty());

  Analysis again;
  Require(!Analyse(image, options, again).has_value());
  Require(again.kinds == a.kinds && again.references == a.references && again.labels == a.labels);

  const std::string text = WriteSource(image, a, source);
  Require(!text.empty() && text.back() == '\n');
  // A label is defined at the start of a line: "NAME:" above its byte, or
  // "NAME equ ..." / "NAME = ..." where it lies inside an instruction.
  // (Another label may start with the same letters: L8022 and L8022X.)
  for (const auto& [address, name] : a.labels) {
    bool defined = false;
    for (std::size_t at = text.find("\n" + name); !defined && at != std::string::npos;
         at = text.find("\n" + name, at + 1)) {
      Require(at + 1 + name.size() < text.size());
      const char after = text[at + 1 + name.size()];
      defined = after == ':' || after == ' ' || after == '\t';
    }
    Require(defined);
  }
  // What each line is: one entry a line, the same text, code lines at
  // instruction starts and data lines going forward through the image.
  std::vector<SourceLine> lines;
  Require(WriteSource(image, a, source, &lines) == text);
  Require(lines.size() == static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
  std::size_t lastData = 0;
  bool anyData = false;
  for (const SourceLine& line : lines) {
    if (line.role == SourceRole::kHeader) continue;
    Require(a.Inside(line.address));
    const std::size_t offset = a.Offset(line.address);
    if (line.role == SourceRole::kCode)
      Require(a.starts[offset] && a.kinds[offset] == ByteKind::kCode);
    if (line.role == SourceRole::kData) {
      Require(a.kinds[offset] != ByteKind::kCode || !a.starts[offset]);
      Require(!anyData || offset > lastData);
      lastData = offset;
      anyData = true;
    }
  }
  return 0;
}
