// Sources assembled back: in each dialect, the linear source of 64 KiB of
// random bytes (and of 4 KiB ending at FFFFh) and the sources of the
// hand-built analyses must give back exactly the image's bytes, with the
// command that each source's header names.
//
// Exit status: 0 when all come back, 1 when not, 77 when an assembler is
// missing (the others are still checked).
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "assemble.h"
#include "fixtures.h"
#include "zendrik/source.h"

namespace zendrik::dialects {
namespace {

std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(engine() & 0xFF);
  return bytes;
}

// Assembles `source` and compares; says what differs.
bool Check(const std::string& folder, Dialect dialect, const std::string& what, std::uint16_t load,
           const std::string& source, const std::vector<std::uint8_t>& image) {
  const Assembled a = Assemble(folder, dialect, load, source);
  const std::string name(DialectName(dialect));
  if (!a.ok) {
    std::printf("%s: %s: not assembled:\n%s\n", name.c_str(), what.c_str(),
                a.messages.substr(0, 2000).c_str());
    return false;
  }
  if (a.bytes != image) {
    std::size_t at = 0;
    while (at < a.bytes.size() && at < image.size() && a.bytes[at] == image[at]) ++at;
    std::printf("%s: %s: %zu bytes back for %zu; first difference at %04Xh\n", name.c_str(),
                what.c_str(), a.bytes.size(), image.size(), static_cast<unsigned>(load + at));
    return false;
  }
  std::printf("%s: %s: %zu bytes back\n", name.c_str(), what.c_str(), image.size());
  return true;
}

}  // namespace
}  // namespace zendrik::dialects

int main() {
  using namespace zendrik;
  const std::vector<std::uint8_t> random64 = dialects::RandomBytes(0x10000, 24);
  const std::vector<std::uint8_t> random4 = dialects::RandomBytes(0x1000, 80);
  bool missing = false;
  bool failed = false;
  for (const Dialect d : {Dialect::kGas, Dialect::kZ80asm, Dialect::kPasmo}) {
    if (!dialects::AssemblerPresent(d)) {
      std::printf("%s: assembler not found; skipped\n", std::string(DialectName(d)).c_str());
      missing = true;
      continue;
    }
    const dialects::Scratch scratch;
    SourceOptions options;
    options.dialect = d;
    options.header = {"a round-trip check"};
    const std::string& folder = scratch.Path();
    failed |= !dialects::Check(folder, d, "linear 64 KiB at 0000h", 0,
                               WriteLinearSource(random64, 0, options), random64);
    failed |= !dialects::Check(folder, d, "linear 4 KiB at F000h", 0xF000,
                               WriteLinearSource(random4, 0xF000, options), random4);
    for (const fixtures::Fixture& f : fixtures::All()) {
      failed |= !dialects::Check(folder, d, f.name, f.analysis.load,
                                 WriteSource(f.image, f.analysis, options), f.image);
      failed |= !dialects::Check(folder, d, f.name + " (linear)", f.analysis.load,
                                 WriteLinearSource(f.image, f.analysis.load, options), f.image);
    }
  }
  if (failed) return 1;
  return missing ? 77 : 0;
}
