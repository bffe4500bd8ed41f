// The page's program view: the library's flow analysis and source export on
// one image at a time, the same as zendrik-source runs them. Plain C
// functions, called by zendrik.mjs: the image and the marks' text go into
// rooms (zendrik_program_image, zendrik_program_marks), zendrik_program_analyse
// follows the program, and its results are read out: the kind of every byte,
// the rest as a JSON text, and the source in a dialect with what each of its
// lines is. A failed analysis (a bad mark, an image past FFFFh) keeps the
// last good one for the page to go on showing.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <emscripten/emscripten.h>

#include "version.h"
#include "zendrik/analysis.h"
#include "zendrik/source.h"

namespace zendrik {
namespace {

struct Program {
  std::vector<std::uint8_t> image;
  std::string marks;  // the room for the marks' text
  std::string name;   // the room for the source's file name (no extension)

  // The last good analysis, and what it was made from.
  bool analysed = false;
  Analysis analysis;
  std::vector<std::uint8_t> kinds;
  std::string analysedMarks;
  bool vectors = false;
  std::string facts;  // JSON, see FactsJson

  // The last failure.
  std::string error;
  std::size_t errorLine = 0;
  std::size_t errorColumn = 0;

  // The last source written.
  std::string source;
  std::vector<SourceLine> lines;
  std::vector<std::uint32_t> lineWords;  // address | role << 16, a line each
};

Program program;

// A library's name as a NUL-terminated text for JavaScript, valid until the
// next call.
const char* Named(std::string_view name) {
  static std::string text;
  text = name;
  return text.c_str();
}

void AppendHex4(std::string& out, std::uint16_t value) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  out += '"';
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
  out += '"';
}

void AppendAddresses(std::string& out, std::string_view key,
                     const std::vector<std::uint16_t>& addresses) {
  out += ",\"";
  out += key;
  out += "\":[";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i != 0) out += ',';
    AppendHex4(out, addresses[i]);
  }
  out += ']';
}

// A label name or a comment as a JSON string: labels are letters, digits and
// `_`; comments are the marks' text, any byte but a line end.
void AppendString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      constexpr std::string_view kDigits = "0123456789abcdef";
      out += "\\u00";
      out += kDigits[u >> 4];
      out += kDigits[u & 15];
    } else {
      out += c;
    }
  }
  out += '"';
}

// What the page shows besides the bytes' kinds, addresses as four hex digits:
//   labels [[address, name]...], comments [[address, text]...], entries,
//   outside, indirect, unknown, cutShort, conflicts [[target, instruction,
//   from]...], references [[from, to, kind]...], totals { code, inline, data,
//   words, text, unreached } in bytes.
// key: [[address, text]...] from a map of texts by address.
void AppendTexts(std::string& out, std::string_view key,
                 const std::map<std::uint16_t, std::string>& texts) {
  out += '"';
  out += key;
  out += "\":[";
  bool first = true;
  for (const auto& [address, text] : texts) {
    out += first ? "[" : ",[";
    first = false;
    AppendHex4(out, address);
    out += ',';
    AppendString(out, text);
    out += ']';
  }
  out += ']';
}

std::string FactsJson(const Analysis& a) {
  std::string out = "{";
  AppendTexts(out, "labels", a.labels);
  out += ',';
  AppendTexts(out, "comments", a.comments);
  AppendAddresses(out, "entries", a.entries);
  AppendAddresses(out, "outside", a.outside);
  AppendAddresses(out, "indirect", a.indirect);
  AppendAddresses(out, "unknown", a.unknown);
  AppendAddresses(out, "cutShort", a.cut_short);
  out += ",\"conflicts\":[";
  for (std::size_t i = 0; i < a.conflicts.size(); ++i) {
    out += i == 0 ? "[" : ",[";
    AppendHex4(out, a.conflicts[i].target);
    out += ',';
    AppendHex4(out, a.conflicts[i].instruction);
    out += ',';
    AppendHex4(out, a.conflicts[i].from);
    out += ']';
  }
  out += "],\"references\":[";
  for (std::size_t i = 0; i < a.references.size(); ++i) {
    const Reference& r = a.references[i];
    out += i == 0 ? "[" : ",[";
    AppendHex4(out, r.from);
    out += ',';
    AppendHex4(out, r.to);
    out += ',';
    out += std::to_string(static_cast<int>(r.kind));
    out += ']';
  }
  out += "],\"totals\":{";
  std::size_t totals[6] = {};
  for (const ByteKind kind : a.kinds) ++totals[static_cast<std::size_t>(kind)];
  for (std::size_t k = 0; k < 6; ++k) {
    if (k != 0) out += ',';
    AppendString(out, KindName(static_cast<ByteKind>(k)));
    out += ':';
    out += std::to_string(totals[k]);
  }
  out += "}}";
  return out;
}

void Fail(std::string message, std::size_t line, std::size_t column) {
  program.error = std::move(message);
  program.errorLine = line;
  program.errorColumn = column;
}

// 0 analysed; 1 the marks cannot be read (line and column in the marks);
// 2 the analysis is impossible (line and column of the mark at fault, or 0).
int AnalyseProgram(std::uint16_t load, bool vectors) {
  AnalysisOptions options;
  options.load = load;
  options.vectors = vectors;
  if (const auto error = ParseMarks(program.marks, options.marks)) {
    Fail(error->message, error->line, error->column);
    return 1;
  }
  Analysis analysis;
  if (const auto error = Analyse(program.image, options, analysis)) {
    Fail(error->message, error->line, error->column);
    return 2;
  }
  program.analysis = std::move(analysis);
  program.kinds.resize(program.analysis.kinds.size());
  for (std::size_t i = 0; i < program.kinds.size(); ++i)
    program.kinds[i] = static_cast<std::uint8_t>(program.analysis.kinds[i]);
  program.analysedMarks = program.marks;
  program.vectors = vectors;
  program.facts = FactsJson(program.analysis);
  program.analysed = true;
  Fail({}, 0, 0);
  return 0;
}

// The source of the last good analysis in `dialect`, with the header
// zendrik-source writes for the same inputs and the command for a file
// named program.name plus the dialect's extension.
std::size_t WriteProgramSource(int dialect) {
  if (!program.analysed || dialect < 0 || dialect > static_cast<int>(Dialect::kPasmo)) return 0;
  SourceOptions options;
  options.dialect = static_cast<Dialect>(dialect);
  options.name = program.name.empty() ? "program" : program.name;
  options.header = SourceHeader(kVersion, program.image.size(), program.analysis.load,
                                &program.analysis, program.vectors, program.analysedMarks);
  program.source = WriteSource(program.image, program.analysis, options, &program.lines);
  program.lineWords.resize(program.lines.size());
  for (std::size_t i = 0; i < program.lines.size(); ++i)
    program.lineWords[i] =
        program.lines[i].address | static_cast<std::uint32_t>(program.lines[i].role) << 16;
  return program.source.size();
}

}  // namespace
}  // namespace zendrik

using zendrik::program;

extern "C" {

// Where the image (`size` bytes), the marks' text and the source's file name
// go before zendrik_program_analyse and zendrik_program_source.
EMSCRIPTEN_KEEPALIVE std::uint8_t* zendrik_program_image(std::size_t size) {
  program.image.assign(size, 0);
  program.analysed = false;
  return program.image.data();
}
EMSCRIPTEN_KEEPALIVE char* zendrik_program_marks(std::size_t size) {
  program.marks.assign(size, '\0');
  return program.marks.data();
}
EMSCRIPTEN_KEEPALIVE char* zendrik_program_name(std::size_t size) {
  program.name.assign(size, '\0');
  return program.name.data();
}

// Follows the image loaded at `load` from the load address, the marks'
// entry points and, with `vectors`, the Z80's vectors. 0 done; 1 a mark
// cannot be read, 2 the analysis is impossible: zendrik_program_error says
// why, and the last good analysis stays.
EMSCRIPTEN_KEEPALIVE int zendrik_program_analyse(unsigned load, int vectors) {
  return zendrik::AnalyseProgram(static_cast<std::uint16_t>(load), vectors != 0);
}
EMSCRIPTEN_KEEPALIVE const char* zendrik_program_error() {
  return program.error.c_str();
}
EMSCRIPTEN_KEEPALIVE std::size_t zendrik_program_error_line() {
  return program.errorLine;
}
EMSCRIPTEN_KEEPALIVE std::size_t zendrik_program_error_column() {
  return program.errorColumn;
}

// The last good analysis: whether there is one, the kind of each byte of its
// image (zendrik_program_kind_name names them), its load address and the
// rest as JSON (see FactsJson). Valid until the next analysis.
EMSCRIPTEN_KEEPALIVE int zendrik_program_analysed() {
  return program.analysed ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* zendrik_program_kinds() {
  return program.kinds.data();
}
EMSCRIPTEN_KEEPALIVE std::size_t zendrik_program_size() {
  return program.kinds.size();
}
EMSCRIPTEN_KEEPALIVE unsigned zendrik_program_load() {
  return program.analysis.load;
}
EMSCRIPTEN_KEEPALIVE const char* zendrik_program_facts() {
  return program.facts.c_str();
}

// The source of the last good analysis in a dialect (by value, see
// zendrik_dialect_name): its size in bytes (0 for none); its text, and a
// 32-bit word a line saying what the line is: the address | the role << 16
// (zendrik_source_role_name). Valid until the next source.
EMSCRIPTEN_KEEPALIVE std::size_t zendrik_program_source(int dialect) {
  return zendrik::WriteProgramSource(dialect);
}
EMSCRIPTEN_KEEPALIVE const char* zendrik_program_source_text() {
  return program.source.data();
}
EMSCRIPTEN_KEEPALIVE const std::uint32_t* zendrik_program_source_lines() {
  return program.lineWords.data();
}
EMSCRIPTEN_KEEPALIVE std::size_t zendrik_program_source_line_count() {
  return program.lineWords.size();
}

// The library's names, by value; empty past the last. NUL-terminated.
EMSCRIPTEN_KEEPALIVE const char* zendrik_kind_name(int kind) {
  return zendrik::Named(kind >= 0 && kind <= static_cast<int>(zendrik::ByteKind::kUnreached)
                            ? zendrik::KindName(static_cast<zendrik::ByteKind>(kind))
                            : "");
}
EMSCRIPTEN_KEEPALIVE const char* zendrik_dialect_name(int dialect) {
  return zendrik::Named(dialect >= 0 && dialect <= static_cast<int>(zendrik::Dialect::kPasmo)
                            ? zendrik::DialectName(static_cast<zendrik::Dialect>(dialect))
                            : "");
}
EMSCRIPTEN_KEEPALIVE const char* zendrik_source_role_name(int role) {
  switch (static_cast<zendrik::SourceRole>(role)) {
    case zendrik::SourceRole::kHeader:
      return "header";
    case zendrik::SourceRole::kNote:
      return "note";
    case zendrik::SourceRole::kLabel:
      return "label";
    case zendrik::SourceRole::kCode:
      return "code";
    case zendrik::SourceRole::kData:
      return "data";
  }
  return "";
}
EMSCRIPTEN_KEEPALIVE const char* zendrik_dialect_extension(int dialect) {
  return zendrik::Named(zendrik::SourceExtension(static_cast<zendrik::Dialect>(dialect)));
}

}  // extern "C"
