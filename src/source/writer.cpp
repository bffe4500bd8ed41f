// Whole sources: the header, the origin, then code, data, labels and their
// cross references, line by line into one string.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "source/forms.h"
#include "zendrik/analysis.h"
#include "zendrik/instruction.h"
#include "zendrik/source.h"

namespace zendrik {
namespace {

using source::AppendDecimal;
using source::AppendHex;

// How long runs of one byte start to be written as a fill.
constexpr std::size_t kFillRun = 16;
// Bytes per `db` line, and the most numbers written after a string on a text line in the `db`
// dialects.
constexpr std::size_t kBytesPerLine = 8;
// Words per `dw` line, so each line covers sixteen bytes of the image.
constexpr std::size_t kWordsPerLine = 8;
// The most printable characters in one quoted string before a new line starts.
constexpr std::size_t kTextPerLine = 48;
// Who refers to a label: at most this many on its line.
constexpr std::size_t kReferencesShown = 12;

// The directive names one dialect uses. `text` matches `byte` outside gas, because `db` also takes
// quoted strings.
struct Spelling {
  std::string_view byte, word, text, fill;
};

// Gas gets the dotted directives. Every other dialect shares `db`, `dw` and `ds`.
constexpr Spelling SpellingOf(Dialect dialect) {
  if (dialect == Dialect::kGas) return {".byte", ".word", ".ascii", ".fill"};
  return {"db", "dw", "db", "ds"};
}

// What each line written is, where the caller asks (WriteSource's `lines`):
// Mark is called as each line starts.
struct LineMap {
  // Null when the caller wants no map; then Mark does nothing, so writers can call it
  // unconditionally.
  std::vector<SourceLine>* lines = nullptr;
  void Mark(SourceRole role, std::uint16_t address) const {
    if (lines != nullptr) lines->push_back({address, role});
  }
};

// Always exactly four uppercase digits, with no prefix or suffix: 0x1A gives "001A". Callers add
// the `h` where they need it.
void AppendAddressHex(std::string& out, std::uint16_t address) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(address >> shift) & 0xF];
}

// Marks one header line per line written (the header lines, the command line, and the `org` line
// outside gas) before writing them. The count in the loop below must match what follows, or the
// line map shifts.
void AppendHeader(std::string& out, const SourceOptions& options, std::uint16_t load,
                  const LineMap& map = {}) {
  // The command and the origin are two more lines.
  for (std::size_t i = 0; i < options.header.size() + (options.dialect == Dialect::kGas ? 1 : 2);
       ++i)
    map.Mark(SourceRole::kHeader, load);
  // Each header line becomes an assembler comment.
  for (const std::string& line : options.header) {
    out += "; ";
    out += line;
    out += '\n';
  }
  out += "; assemble with: ";
  out += AssembleCommand(options.dialect, load, options.name);
  out += '\n';
  // Gas gets no `org`: its load address reaches the linker through `-Ttext` in the command.
  if (options.dialect != Dialect::kGas) {
    out += "\torg ";
    AppendHex(out, options.dialect, load, 4);
    out += '\n';
  }
}

// A byte as a number in the dialect's spelling (0x3E or 03Eh): four
// characters at `to`.
void SpellByte(Dialect dialect, std::uint8_t value, char* to) {
  // Always four characters, so AppendBytes can size a line before writing it: gas gives "0x3E",
  // the others give "03Eh".
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  const bool gas = dialect == Dialect::kGas;
  to[0] = '0';
  to[1] = gas ? 'x' : kDigits[value >> 4];
  to[2] = gas ? kDigits[value >> 4] : kDigits[value & 15];
  to[3] = gas ? kDigits[value & 15] : 'h';
}

// A run of bytes as data lines: `db` eight a line, or a fill for a long run
// of one value; the first at `address`.
void AppendBytes(std::string& out, Dialect dialect, std::span<const std::uint8_t> bytes,
                 const LineMap& map = {}, std::uint16_t address = 0) {
  const Spelling spelling = SpellingOf(dialect);
  std::size_t i = 0;
  while (i < bytes.size()) {
    // The line is mapped to the address of its first byte; the address wraps at 16 bits.
    map.Mark(SourceRole::kData, static_cast<std::uint16_t>(address + i));
    // Counts equal bytes from `i`. Twenty zero bytes give same = 20, which reaches kFillRun and
    // becomes a single fill line.
    std::size_t same = 1;
    while (i + same < bytes.size() && bytes[i + same] == bytes[i]) ++same;
    // A gas `.fill` takes count, size 1 and value; `ds` takes count and value.
    if (same >= kFillRun) {
      out += '\t';
      out += spelling.fill;
      out += ' ';
      AppendDecimal(out, static_cast<int>(same));
      out += dialect == Dialect::kGas ? ",1," : ",";
      AppendHex(out, dialect, bytes[i], 2);
      out += '\n';
      i += same;
      continue;
    }
    // A line of up to eight, stopping before a long run.
    std::size_t end = std::min(bytes.size(), i + kBytesPerLine);
    // Looks for a long run starting inside the candidate line. Run counting stops at kFillRun, so
    // the scan stays short. For 01 followed by twenty zeros: i = 0, and at j = 1 the run reaches
    // 16, so end = 1. The line holds only 01, and the next pass writes the fill.
    for (std::size_t j = i + 1; j < end; ++j) {
      std::size_t run = 1;
      while (j + run < bytes.size() && bytes[j + run] == bytes[j] && run < kFillRun) ++run;
      if (run >= kFillRun) {
        end = j;
        break;
      }
    }
    // Written in place, the line's length known: unreached code and tables
    // are most of a large image's lines.
    const std::size_t start = out.size();
    // Tab plus newline is 2, plus the directive, plus five per byte (a separator and SpellByte's
    // four). "db" with eight bytes reserves 2 + 2 + 40 = 44 characters.
    out.resize(start + 2 + spelling.byte.size() + 5 * (end - i));
    char* to = out.data() + start;
    *to++ = '\t';
    to = std::copy(spelling.byte.begin(), spelling.byte.end(), to);
    for (std::size_t j = i; j < end; ++j) {
      *to++ = j == i ? ' ' : ',';
      SpellByte(dialect, bytes[j], to);
      to += 4;
    }
    *to = '\n';
    i = end;
  }
}

// An instruction a dialect cannot take: its bytes, with the listing's line.
void AppendInstructionBytes(std::string& out, Dialect dialect, std::span<const std::uint8_t> bytes,
                            std::string_view listing) {
  // The numbers come from AppendHex, and the listing's text is kept as a comment so the bytes stay
  // readable.
  out += '\t';
  out += SpellingOf(dialect).byte;
  for (std::size_t j = 0; j < bytes.size(); ++j) {
    out += j == 0 ? ' ' : ',';
    AppendHex(out, dialect, bytes[j], 2);
  }
  out += "\t; ";
  out += listing;
  out += '\n';
}

// The listing's line for an instruction's bytes, trimmed, for a comment.
std::string_view ListingComment(const LineText& line, const Instruction& facts) {
  // Unknown and truncated opcodes get fixed phrases instead of listing text.
  if (facts.status == Status::kUnknown) return "unknown opcode";
  if (facts.status == Status::kCutShort) return "cut short by the end";
  std::string_view text = line.view();
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

// One instruction (or its bytes) at `at` of `image`, as a line without its
// line end. Returns the bytes it covers.
std::size_t AppendCode(std::string& out, std::span<const std::uint8_t> image, std::size_t at,
                       std::uint16_t address, Dialect dialect, const source::Namer& name,
                       bool immediateIsAddress) {
  // At most kMaxLength bytes from `at`, fewer near the end of the image. Callers pass `at` below
  // the image size.
  const std::span<const std::uint8_t> rest =
      image.subspan(at, std::min(kMaxLength, image.size() - at));
  const Instruction facts = Decode(rest, address);
  // Clipped to what is present, so a truncated instruction covers only the bytes that exist.
  const std::size_t length = std::min<std::size_t>(facts.length, rest.size());
  const std::span<const std::uint8_t> bytes = rest.first(length);
  // Written as an instruction only when it decoded fully and the dialect accepts its encoding;
  // otherwise it is written as bytes.
  if (facts.status == Status::kInstruction &&
      !source::WritesAsBytes(dialect, source::KeyOf(bytes))) {
    out += '\t';
    if (source::AppendInstruction(out, bytes, facts, address, dialect, name, immediateIsAddress)) {
      return length;
    }
    out.pop_back();
  }
  // The fallback is a byte line; TextOf supplies the listing text.
  AppendInstructionBytes(out, dialect, bytes, ListingComment(TextOf(bytes, false), facts));
  // AppendInstructionBytes ends the line itself; the newline is dropped so the caller can add
  // comments first.
  out.pop_back();  // the caller ends the line
  return length;
}

// The labels by offset in the image: a bit per byte and the few labels
// sorted, not a pointer per byte (half a megabyte of pages to fault in for a
// 64 KiB image).
class LabelTable {
 public:
  // One flag per image byte, all cleared.
  void assign(std::size_t size) { has_.assign(size, false); }
  std::size_t size() const { return has_.size(); }
  // `offset` must be below size(). The entry list stays unsorted until Seal.
  void Set(std::size_t offset, const std::string* name) {
    has_[offset] = true;
    names_.emplace_back(offset, name);
    sorted_ = false;
  }
  // Must follow the last Set; lookups before it fall back to a linear scan.
  void Seal() {
    std::sort(names_.begin(), names_.end());
    sorted_ = true;
  }
  // The flag answers most offsets without any search.
  const std::string* operator[](std::size_t offset) const {
    if (offset >= has_.size() || !has_[offset]) return nullptr;
    if (!sorted_) {  // while the table is filled
      for (const auto& [at, name] : names_)
        if (at == offset) return name;
      return nullptr;
    }
    // An entry exists because the flag was set, so `it` always points at the offset's own entry.
    const auto it =
        std::lower_bound(names_.begin(), names_.end(), offset,
                         [](const auto& entry, std::size_t o) { return entry.first < o; });
    return it->second;
  }

 private:
  std::vector<bool> has_;
  // Non-owning pointers: the strings must outlive the table.
  std::vector<std::pair<std::size_t, const std::string*>> names_;
  // Starts true because an empty list is sorted.
  bool sorted_ = true;
};

// The names of a source: labels, and a conflict's `Lxxxx+k`.
struct Names {
  std::uint16_t load = 0;
  LabelTable label;                                             // by offset in the image
  // Pairs are sorted by target, then by start, for the binary search in Append.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> inside;  // target, instruction start

  // An exact label comes first. Otherwise a conflict target is named from its instruction's label:
  // a target of 0x8012 inside an instruction at 0x8010 labelled L8010 gives "L8010+2". On false,
  // `out` is left untouched.
  bool Append(std::uint16_t address, std::string& out) const {
    // Wraps at 16 bits, so an address below `load` becomes a large offset and fails the size
    // check.
    const auto offset = static_cast<std::uint16_t>(address - load);
    if (offset >= label.size()) return false;
    if (const std::string* name = label[offset]) {
      out += *name;
      return true;
    }
    const auto it =
        std::lower_bound(inside.begin(), inside.end(), std::pair{address, std::uint16_t{0}});
    if (it == inside.end() || it->first != address) return false;
    // The start may have no label if its instruction lay outside the image.
    const std::string* base = label[static_cast<std::uint16_t>(it->second - load)];
    if (base == nullptr) return false;
    out += *base;
    out += '+';
    AppendDecimal(out, static_cast<std::uint16_t>(address - it->second));
    return true;
  }
  // Packs `this` with a captureless function, so these Names must outlive the returned namer.
  source::Namer Namer() const {
    return {this, [](const void* self, std::uint16_t address, std::string& out) {
              return static_cast<const Names*>(self)->Append(address, out);
            }};
  }
};

std::string_view ReferenceText(ReferenceKind kind) {
  switch (kind) {
    case ReferenceKind::kJump:
      return "jumped to from";
    case ReferenceKind::kCall:
      return "called from";
    case ReferenceKind::kRestart:
      return "restart from";
    case ReferenceKind::kRead:
      return "read at";
    case ReferenceKind::kWrite:
      return "written at";
    case ReferenceKind::kPointer:
      return "pointed to from";
    case ReferenceKind::kValue:
      return "loaded at";
  }
  // Reached only for values outside the listed kinds.
  return "referred to from";
}

}  // namespace

std::string_view DialectName(Dialect dialect) {
  switch (dialect) {
    case Dialect::kGas:
      return "gas";
    case Dialect::kZ80asm:
      return "z80asm";
    case Dialect::kPasmo:
      return "pasmo";
  }
  // Reached only for values outside the three dialects.
  return "gas";
}

// Exact, case-sensitive match against the names DialectName gives; nullopt for anything else.
std::optional<Dialect> DialectNamed(std::string_view name) {
  for (const Dialect d : {Dialect::kGas, Dialect::kZ80asm, Dialect::kPasmo})
    if (DialectName(d) == name) return d;
  return std::nullopt;
}

std::string_view SourceExtension(Dialect dialect) {
  return dialect == Dialect::kGas ? ".s" : ".asm";
}

// `name` is the file stem; the source is the stem plus the dialect's extension.
std::string AssembleCommand(Dialect dialect, std::uint16_t load, std::string_view name) {
  std::string out;
  const std::string file{name};
  // The bytes assembled back go beside the image, never over it: the image
  // is usually NAME.bin.
  const std::string back = file + "-back.bin";
  switch (dialect) {
    case Dialect::kGas:
      // Assembles to an object, links at the load address, then copies out the raw binary: load
      // 0x8000 gives `-Ttext=0x8000`.
      out = "z80-unknown-coff-as -march=z180+full -o " + file + ".o " + file;
      out += SourceExtension(dialect);
      out += " && z80-unknown-coff-ld -Ttext=0x";
      AppendAddressHex(out, load);
      out += " -o " + file + ".out " + file + ".o && z80-unknown-coff-objcopy -O binary " + file +
             ".out " + back;
      break;
    case Dialect::kZ80asm:
      // These assemblers read the origin from the source's `org` line, so the command carries no
      // address.
      out = "z80asm -o " + back + " " + file;
      out += SourceExtension(dialect);
      break;
    case Dialect::kPasmo:
      out = "pasmo --bin " + file;
      out += SourceExtension(dialect);
      out += " " + back;
      break;
  }
  return out;
}

std::optional<std::string> InstructionSource(std::span<const std::uint8_t> bytes,
                                             std::uint16_t address, Dialect dialect,
                                             const NameOfAddress& name, bool immediateIsAddress) {
  const Instruction facts = Decode(bytes, address);
  // A length beyond `bytes` means the instruction is cut short.
  if (facts.status != Status::kInstruction || facts.length > bytes.size()) return std::nullopt;
  const auto whole = bytes.first(facts.length);
  if (source::WritesAsBytes(dialect, source::KeyOf(whole))) return std::nullopt;
  // Adapts NameOfAddress to the namer's form: an empty function names nothing, and text is
  // appended only when the function returns a value.
  const source::Namer namer{&name, [](const void* context, std::uint16_t a, std::string& out) {
                              const auto& f = *static_cast<const NameOfAddress*>(context);
                              if (!f) return false;
                              const std::optional<std::string> text = f(a);
                              if (text) out += *text;
                              return text.has_value();
                            }};
  std::string out;
  if (!source::AppendInstruction(out, whole, address, dialect, namer, immediateIsAddress))
    return std::nullopt;
  return out;
}

// The lines come without comment signs; AppendHeader adds them. The "Made by" line is always
// written, entry points only with an analysis, and marks only when non-empty.
std::vector<std::string> SourceHeader(std::string_view version, std::size_t size,
                                      std::uint16_t load, const Analysis* analysis, bool vectors,
                                      std::string_view marks, bool linear) {
  // Writes an address as four digits and `h`: 0x8000 gives "8000h".
  const auto hex = [](std::string& out, std::uint16_t address) {
    AppendAddressHex(out, address);
    out += 'h';
  };
  std::vector<std::string> lines;
  std::string made = "Made by ";
  made += kSourceProgram;
  made += ' ';
  made += version;
  made += linear ? " (linear)" : "";
  made += " from ";
  made += std::to_string(size);
  made += " bytes loaded at ";
  hex(made, load);
  lines.push_back(made);
  // Without an analysis, the header is the "Made by" line alone.
  if (analysis == nullptr) return lines;
  std::string entries = "Entry points:";
  for (const std::uint16_t e : analysis->entries) {
    entries += ' ';
    hex(entries, e);
  }
  if (vectors) entries += " (vectors included)";
  lines.push_back(entries);
  if (marks.empty()) return lines;
  lines.emplace_back("Marks:");
  // Marks are split at newlines, a trailing CR is dropped, blank lines are skipped, and each line
  // is indented two spaces.
  while (!marks.empty()) {
    const std::size_t end = marks.find('\n');
    std::string_view line = marks.substr(0, end);
    // With no newline left, the rest is consumed and the loop ends.
    marks.remove_prefix(end == std::string_view::npos ? marks.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    std::string mark = "  ";
    mark += line;
    lines.push_back(std::move(mark));
  }
  return lines;
}

// Decodes every byte in sequence from the start, with no labels, names or line map. The reserve
// guesses twelve characters per byte.
std::string WriteLinearSource(std::span<const std::uint8_t> image, std::uint16_t load,
                              const SourceOptions& options) {
  std::string out;
  out.reserve(64 + image.size() * 12);
  AppendHeader(out, options, load);
  const source::Namer none{};
  // Advances by the bytes each instruction covered.
  for (std::size_t at = 0; at < image.size();) {
    at += AppendCode(out, image, at, static_cast<std::uint16_t>(load + at), options.dialect, none,
                     false);
    out += '\n';
  }
  return out;
}

// Builds names first, then walks the image. Each position gives an unreached note, a label line,
// an instruction (plus equates for labels inside it), or a run of data. Every line is marked in
// `lines` when one is given.
std::string WriteSource(std::span<const std::uint8_t> image, const Analysis& analysis,
                        const SourceOptions& options, std::vector<SourceLine>* lines) {
  const Dialect dialect = options.dialect;
  const Spelling spelling = SpellingOf(dialect);
  const std::uint16_t load = analysis.load;
  // The shortest of the three arrays, so every index below `size` is valid in all of them.
  const std::size_t size = std::min({image.size(), analysis.kinds.size(), analysis.starts.size()});
  std::string out;
  out.reserve(256 + size * 16);
  const LineMap map{lines};
  // Cleared, so the map describes only this output, one entry per line.
  if (lines != nullptr) lines->clear();
  AppendHeader(out, options, load, map);

  // Names: the analysis' labels, and one at every instruction that holds a
  // conflict's target, for its `Lxxxx+k`.
  std::vector<std::string> extra;
  Names names;
  names.load = load;
  names.label.assign(size);
  // Labels outside the image are skipped.
  for (const auto& [address, name] : analysis.labels)
    if (analysis.Offset(address) < size) names.label.Set(analysis.Offset(address), &name);
  // `extra` is filled completely before the next loop takes pointers into it, and must not grow
  // afterwards.
  extra.reserve(analysis.conflicts.size());
  for (const Conflict& c : analysis.conflicts) {
    const std::size_t at = analysis.Offset(c.instruction);
    if (at >= size || names.label[at] != nullptr) continue;
    std::string label = "L";
    AppendAddressHex(label, c.instruction);
    extra.push_back(std::move(label));
  }
  {
    std::size_t next = 0;
    // Every in-image conflict goes into `inside`, including those whose instruction already had a
    // label.
    for (const Conflict& c : analysis.conflicts) {
      const std::size_t at = analysis.Offset(c.instruction);
      if (at >= size) continue;
      if (names.label[at] == nullptr) names.label.Set(at, &extra[next++]);
      names.inside.emplace_back(c.target, c.instruction);
    }
  }
  // Sorting is needed for the binary search in Names::Append; Seal switches the table to binary
  // search.
  std::sort(names.inside.begin(), names.inside.end());
  names.label.Seal();
  const source::Namer namer = names.Namer();

  // Where each byte's line must start: labels and comments break data lines.
  std::vector<bool> breaks(size, false);
  // A labelled byte must start its own line.
  for (std::size_t i = 0; i < size; ++i) breaks[i] = names.label[i] != nullptr;
  for (const auto& [address, text] : analysis.comments)
    if (analysis.Offset(address) < size) breaks[analysis.Offset(address)] = true;

  // A sorted copy for the binary search at each instruction.
  std::vector<std::uint16_t> value_refs = analysis.value_refs;
  std::sort(value_refs.begin(), value_refs.end());
  // Relies on `comments` being ordered by address; it appends every comment whose offset lies in
  // [from, to).
  auto comment = [&](std::size_t from, std::size_t to) {
    // The marks' comments on bytes from..to-1, on the line that holds them.
    auto it = analysis.comments.lower_bound(static_cast<std::uint16_t>(load + from));
    for (; it != analysis.comments.end() && analysis.Offset(it->first) < to; ++it) {
      out += "\t; ";
      out += it->second;
    }
  };
  // Relies on `references` sorted by target. Groups sources by kind, in the order each kind first
  // appears. Three jumps and a call give "\t; jumped to from A, B, C; called from D". Sources past
  // twelve are only counted.
  auto references = [&](std::uint16_t address) {
    auto it = std::lower_bound(analysis.references.begin(), analysis.references.end(), address,
                               [](const Reference& r, std::uint16_t a) { return r.to < a; });
    std::size_t shown = 0, more = 0;
    std::array<bool, 7> kindDone{};
    const auto first = it;
    // Finds the end of this address's references.
    for (; it != analysis.references.end() && it->to == address; ++it) {
    }
    const auto last = it;
    // Grouped by kind, in the order of the kinds.
    for (auto k = first; k != last; ++k) {
      const auto kind = static_cast<std::size_t>(k->kind);
      if (kindDone[kind]) continue;
      kindDone[kind] = true;
      bool any = false;
      for (auto r = k; r != last; ++r) {
        if (r->kind != k->kind) continue;
        if (shown == kReferencesShown) {
          ++more;
          continue;
        }
        // The first group opens the comment, later groups follow a semicolon, and sources within a
        // group are separated by commas.
        out += any ? ", " : (shown == 0 ? "\t; " : "; ");
        if (!any) {
          out += ReferenceText(r->kind);
          out += ' ';
        }
        any = true;
        ++shown;
        // A source without a name falls back to four hex digits and `h`.
        if (!names.Append(r->from, out)) {
          AppendAddressHex(out, r->from);
          out += 'h';
        }
      }
    }
    if (more != 0) {
      out += "; and ";
      AppendDecimal(out, static_cast<int>(more));
      out += " more";
    }
  };

  // Tracks the previous position's kind, so "; unreached" is written once at the start of each
  // unreached stretch.
  ByteKind previous = ByteKind::kCode;
  for (std::size_t at = 0; at < size;) {
    const auto address = static_cast<std::uint16_t>(load + at);
    const ByteKind kind = analysis.kinds[at];
    if (kind == ByteKind::kUnreached && (at == 0 || previous != ByteKind::kUnreached)) {
      map.Mark(SourceRole::kNote, address);
      out += "; unreached\n";
    }
    previous = kind;
    // The label line carries the label's cross references.
    if (names.label[at] != nullptr) {
      map.Mark(SourceRole::kLabel, address);
      out += *names.label[at];
      out += ':';
      references(address);
      out += '\n';
    }
    if (kind == ByteKind::kCode && analysis.starts[at]) {
      // Whether this instruction's immediate is to be written as an address name.
      const bool value = std::binary_search(value_refs.begin(), value_refs.end(), address);
      map.Mark(SourceRole::kCode, address);
      const std::size_t length =
          AppendCode(out, image.first(size), at, address, dialect, namer, value);
      comment(at, at + length);
      out += '\n';
      // Labels inside the instruction: defined from its start.
      for (std::size_t k = 1; k < length; ++k) {
        if (names.label[at + k] == nullptr) continue;
        map.Mark(SourceRole::kLabel, static_cast<std::uint16_t>(address + k));
        const std::string* start = names.label[at];
        out += *names.label[at + k];
        if (dialect == Dialect::kGas)
          out += " = ";
        else
          out += dialect == Dialect::kZ80asm ? ":\tequ " : "\tequ ";
        if (start != nullptr) {
          out += *start;
        } else {
          // An unlabelled start falls back to its hex address.
          AppendHex(out, dialect, address, 4);
        }
        out += '+';
        AppendDecimal(out, static_cast<int>(k));
        out += '\n';
      }
      at += length;
      continue;
    }

    // A run of data of one kind, up to the next label, comment or change.
    std::size_t end = at + 1;
    while (end < size && !breaks[end] && analysis.kinds[end] == kind &&
           !(kind == ByteKind::kCode && analysis.starts[end]))
      ++end;
    const std::span<const std::uint8_t> run = image.subspan(at, end - at);
    const std::size_t lineStart = out.size();
    if (kind == ByteKind::kWords) {
      std::size_t i = 0;
      for (; i + 1 < run.size(); i += 2 * kWordsPerLine) {
        map.Mark(SourceRole::kData, static_cast<std::uint16_t>(address + i));
        out += '\t';
        out += spelling.word;
        for (std::size_t j = i; j + 1 < run.size() && j < i + 2 * kWordsPerLine; j += 2) {
          out += j == i ? ' ' : ',';
          // Little-endian: bytes 34 12 give 0x1234.
          const auto word = static_cast<std::uint16_t>(run[j] | run[j + 1] << 8);
          if (!names.Append(word, out)) AppendHex(out, dialect, word, 4);
        }
        out += '\n';
      }
      // Rounds down to even, so an odd last byte goes to AppendBytes; an even run leaves an empty
      // span, which writes nothing.
      i = run.size() & ~std::size_t{1};
      AppendBytes(out, dialect, run.subspan(i), map, static_cast<std::uint16_t>(address + i));
    } else if (kind == ByteKind::kText) {
      // The quote and the backslash are excluded, so strings never need escaping; those bytes are
      // written as numbers.
      auto printable = [](std::uint8_t c) {
        return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
      };
      std::size_t i = 0;
      while (i < run.size()) {
        map.Mark(SourceRole::kData, static_cast<std::uint16_t>(address + i));
        out += '\t';
        if (printable(run[i])) {
          std::size_t j = i;
          while (j < run.size() && j < i + kTextPerLine && printable(run[j])) ++j;
          out += spelling.text;
          out += " \"";
          out.append(reinterpret_cast<const char*>(run.data() + i), j - i);
          out += '"';
          i = j;
          // In the `db` dialects, up to eight following unprintable bytes join the string's line.
          if (dialect != Dialect::kGas) {
            // db takes numbers after the text on the same line.
            while (i < run.size() && !printable(run[i]) && i < j + kBytesPerLine) {
              out += ',';
              AppendHex(out, dialect, run[i++], 2);
            }
          }
        } else {
          // A line of up to eight unprintable bytes.
          out += spelling.byte;
          for (std::size_t j = i; i < run.size() && !printable(run[i]) && i < j + kBytesPerLine;
               ++i) {
            out += i == j ? ' ' : ',';
            AppendHex(out, dialect, run[i], 2);
          }
        }
        out += '\n';
      }
    } else {
      AppendBytes(out, dialect, run, map, address);
    }
    // A mark's comment goes on the run's first line.
    if (analysis.comments.count(address) != 0) {
      const std::size_t eol = out.find('\n', lineStart);
      std::string text;
      auto it = analysis.comments.find(address);
      text = "\t; " + it->second;
      out.insert(eol, text);
    }
    // Continues at the next label, comment, kind change or instruction start.
    at = end;
  }
  return out;
}

}  // namespace zendrik
