// The marks' text format: one directive a line, read by the command line and
// the page alike.
#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "zendrik/analysis.h"

namespace zendrik {
namespace {

// The cast to unsigned char keeps std::tolower defined for bytes above 0x7F.
char Lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Compares case-insensitively, byte by byte; it is used to test names against kReserved.
bool EqualFolded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

// Words no label may be, in any case: they would read as an operand or an
// instruction in one of the three dialects.
constexpr std::string_view kReserved[] = {
    // registers and conditions
    "a", "b", "c", "d", "e", "f", "h", "l", "i", "r", "af", "bc", "de", "hl", "sp", "ix", "iy",
    "ixh", "ixl", "iyh", "iyl", "xh", "xl", "yh", "yl", "pc", "nz", "z", "nc", "po", "pe", "p", "m",
    // mnemonics, Z180 ones included
    "adc", "add", "and", "bit", "call", "ccf", "cp", "cpd", "cpdr", "cpi", "cpir", "cpl", "daa",
    "dec", "di", "djnz", "ei", "ex", "exx", "halt", "im", "in", "inc", "ind", "indr", "ini", "inir",
    "jp", "jr", "ld", "ldd", "lddr", "ldi", "ldir", "neg", "nop", "or", "otdr", "otir", "out",
    "outd", "outi", "pop", "push", "res", "ret", "reti", "retn", "rl", "rla", "rlc", "rlca", "rld",
    "rr", "rra", "rrc", "rrca", "rrd", "rst", "sbc", "scf", "set", "sla", "sl1", "sll", "sli",
    "sra", "srl", "sub", "xor", "in0", "out0", "tst", "tstio", "mlt", "slp", "otim", "otdm",
    "otimr", "otdmr",
    // directives the assemblers know without a dot
    "org", "equ", "db", "dw", "ds", "dm", "defb", "defw", "defs", "defm", "defl", "end", "if",
    "else", "endif", "macro", "endm", "local", "public", "include", "incbin", "proc", "endp",
    "rept", "irp", "align"};

// One line being read, and the first fault found in it.
struct LineReader {
  // A cursor `at` over one line. Only the first Fail is kept, so later checks after a fault cannot
  // replace its message.
  explicit LineReader(std::string_view text) : line(text) {}

  std::string_view line;
  std::size_t at = 0;
  std::size_t column = 0;  // where the last word read began (1-based)
  std::optional<std::pair<std::size_t, std::string>> fault;

  void SkipBlanks() {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  }
  // A '#' starts a comment that runs to the end of the line.
  bool AtEnd() {
    SkipBlanks();
    return at >= line.size() || line[at] == '#';
  }
  // The next word: up to a blank, a '#' or (where `dash`) a '-'.
  std::string_view Word(bool dash = false) {
    // The column is set before the word is read, so an empty word's "missing" error points at
    // where the word should have been.
    SkipBlanks();
    column = at + 1;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '#' &&
           !(dash && line[at] == '-'))
      ++at;
    return line.substr(start, at - start);
  }
  // Returns false so that callers can write `return r.Fail(...)`.
  bool Fail(std::size_t where, std::string message) {
    if (!fault) fault.emplace(where, std::move(message));
    return false;
  }
  // An address; `dash` stops it at a '-' (a range's first end).
  std::optional<std::uint16_t> Address(bool dash, std::string_view what);
  // A label name, which may be left out where `optional`.
  std::optional<std::string> Name(bool optional);
  // Nothing but blanks and a comment after the directive.
  bool End() {
    if (AtEnd()) return true;
    const std::string_view extra = Word();
    return Fail(column, "unexpected \"" + std::string(extra) + "\"");
  }
};

std::string Quoted(std::string_view text) {
  std::string quoted(1, '"');
  quoted.append(text);
  quoted += '"';
  return quoted;
}

// An empty word is reported as missing `what`; any other word that ParseAddress rejects is
// reported as not an address.
std::optional<std::uint16_t> LineReader::Address(bool dash, std::string_view what) {
  const std::string_view word = Word(dash);
  if (word.empty()) {
    Fail(column, "missing " + std::string(what));
    return std::nullopt;
  }
  auto value = ParseAddress(word);
  if (!value) Fail(column, Quoted(word) + " is not an address (hex, at most FFFF)");
  return value;
}

// A code mark may leave out its name; the empty string it gets here is skipped when labels are
// assigned.
std::optional<std::string> LineReader::Name(bool optional) {
  const std::string_view word = Word();
  if (word.empty()) {
    if (optional) return std::string();
    Fail(column, "missing name");
    return std::nullopt;
  }
  if (!ValidLabel(word)) {
    Fail(column, Quoted(word) +
                     " is not a label name (a letter or _, then letters, digits or _, at most 32, "
                     "not a register, condition or mnemonic)");
    return std::nullopt;
  }
  return std::string(word);
}

}  // namespace

std::string_view KindName(ByteKind kind) {
  switch (kind) {
    case ByteKind::kCode:
      return "code";
    case ByteKind::kInline:
      return "inline";
    case ByteKind::kData:
      return "data";
    case ByteKind::kWords:
      return "words";
    case ByteKind::kText:
      return "text";
    case ByteKind::kUnreached:
      break;
  }
  return "unreached";
}

// Accepts one of a 0x prefix, a $ prefix or an h suffix, or bare hex. For example, "0x8000",
// "$8000", "8000h" and "8000" all give 8000h. "0x" alone is not stripped, and its 'x' fails as a
// digit.
std::optional<std::uint16_t> ParseAddress(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && Lower(text[1]) == 'x') {
    text.remove_prefix(2);
  } else if (!text.empty() && text[0] == '$') {
    text.remove_prefix(1);
  } else if (!text.empty() && Lower(text.back()) == 'h') {
    text.remove_suffix(1);
  }
  // At most six digits keeps `value` below 2^24, so it cannot overflow before the FFFF check.
  if (text.empty() || text.size() > 6) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    const char l = Lower(c);
    unsigned digit = 0;
    if (l >= '0' && l <= '9') {
      digit = static_cast<unsigned>(l - '0');
    } else if (l >= 'a' && l <= 'f') {
      digit = static_cast<unsigned>(l - 'a' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  if (value > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// ASCII only: 1 to 32 characters, a letter or '_' first, and no reserved word in any case. For
// example, "Ldir" and "HL" are rejected, while "loop1" is accepted.
bool ValidLabel(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(name[0])) return false;
  for (char c : name)
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  return std::none_of(std::begin(kReserved), std::end(kReserved),
                      [name](std::string_view word) { return EqualFolded(word, name); });
}

namespace {

// Reads the rest of a line after its directive into `read`; false on a fault
// (in r.fault) or an unknown directive (no fault).
bool TakeDirective(std::string_view directive, LineReader& r, std::size_t number, Marks& read) {
  if (directive == "code" || directive == "label") {
    const auto at = r.Address(false, "address");
    if (!at) return false;
    // The address's column is saved now, because Name moves `r.column` to the name.
    const std::size_t column = r.column;
    auto label = r.Name(directive == "code");
    if (!label || !r.End()) return false;
    (directive == "code" ? read.code : read.labels)
        .push_back({*at, std::move(*label), number, column});
    return true;
  }
  if (directive == "bytes" || directive == "words" || directive == "text" ||
      directive == "pointers") {
    // The dash stops the first address so that "8000-8010" parses; a lone address gives a one-byte
    // range.
    const auto first = r.Address(true, "range (A-B)");
    if (!first) return false;
    const std::size_t column = r.column;
    std::uint16_t last = *first;
    r.SkipBlanks();
    if (r.at < r.line.size() && r.line[r.at] == '-') {
      ++r.at;
      const auto second = r.Address(false, "end of the range");
      if (!second) return false;
      if (*second < *first) return r.Fail(r.column, "the range ends before it starts");
      last = *second;
    }
    if (!r.End()) return false;
    // Pointers are stored as word ranges whose `pointers` flag is set.
    const ByteKind kind = directive == "bytes"  ? ByteKind::kData
                          : directive == "text" ? ByteKind::kText
                                                : ByteKind::kWords;
    read.ranges.push_back({kind, *first, last, directive == "pointers", number, column});
    return true;
  }
  if (directive == "noreturn" || directive == "ref") {
    const auto at = r.Address(false, "address");
    if (!at) return false;
    const std::size_t column = r.column;
    if (!r.End()) return false;
    (directive == "noreturn" ? read.noreturn : read.refs).push_back({*at, {}, number, column});
    return true;
  }
  if (directive == "args") {
    const auto at = r.Address(false, "address");
    if (!at) return false;
    const std::size_t column = r.column;
    const std::string_view count = r.Word();
    if (count.empty()) return r.Fail(r.column, "missing count of bytes");
    // Checking for a value over 255 before each digit stops long texts from overflowing: "10000"
    // becomes 0 at its fifth digit. Any non-digit also gives 0, so either case fails below.
    // Leading zeros are allowed, e.g. "007" is 7.
    unsigned value = 0;
    for (char d : count) {
      if (d < '0' || d > '9' || value > 255) {
        value = 0;
        break;
      }
      value = value * 10 + static_cast<unsigned>(d - '0');
    }
    if (value == 0 || value > 255)
      return r.Fail(r.column, Quoted(count) + " is not a count of bytes (decimal, 1 to 255)");
    if (!r.End()) return false;
    read.args.push_back({*at, static_cast<std::uint16_t>(value), number, column});
    return true;
  }
  if (directive == "comment") {
    const auto at = r.Address(false, "address");
    if (!at) return false;
    const std::size_t column = r.column;
    r.SkipBlanks();
    // The rest of the line is taken as it is, a '#' included, with only trailing blanks trimmed.
    std::string_view comment = r.line.substr(r.at);
    while (!comment.empty() && (comment.back() == ' ' || comment.back() == '\t'))
      comment.remove_suffix(1);
    if (comment.empty()) return r.Fail(r.at + 1, "missing comment text");
    for (std::size_t i = 0; i < comment.size(); ++i)
      if (static_cast<unsigned char>(comment[i]) < 0x20 && comment[i] != '\t')
        return r.Fail(r.at + 1 + i, "a comment holds a control character");
    read.comments.push_back({*at, std::string(comment), number, column});
    return true;
  }
  return false;
}

}  // namespace

// Appends to the given marks. The work is done on a copy that replaces `marks` only if every line
// parses, so the first error leaves them unchanged. Lines split at '\n' are numbered from 1, and a
// trailing '\r' is dropped.
std::optional<MarksError> ParseMarks(std::string_view text, Marks& marks) {
  Marks read = marks;
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    LineReader r(line);
    if (r.AtEnd()) continue;
    const std::string_view directive = r.Word();
    const std::size_t directiveColumn = r.column;
    if (!TakeDirective(directive, r, number, read)) {
      // TakeDirective returns false without a fault only for an unknown directive; names are
      // matched case-sensitively, so "Code" is unknown.
      if (!r.fault)
        r.Fail(directiveColumn, "unknown directive " + Quoted(directive) +
                                    " (code, bytes, words, text, pointers, noreturn, args, label, "
                                    "comment, ref)");
      return MarksError{number, r.fault->first, r.fault->second};
    }
  }
  marks = std::move(read);
  return std::nullopt;
}

}  // namespace zendrik
