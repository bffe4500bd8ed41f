// Following a program's flow: which bytes of an image are code and which
// data, its labels and cross references, from its entry points and the
// user's marks. The same inputs give the same result, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zendrik/instruction.h"

namespace zendrik {

// What a byte of the image is.
enum class ByteKind : std::uint8_t {
  kCode,       // a byte of an instruction on some path
  kInline,     // data after a call or restart, from an `args` mark
  kData,       // bytes: a `bytes` mark
  kWords,      // words: a `words` or `pointers` mark
  kText,       // characters: a `text` mark
  kUnreached,  // no path and no mark reached it (written as data)
};

// The kind's name as the marks, the command line and the page spell it:
// "code", "inline", "data", "words", "text", "unreached".
std::string_view KindName(ByteKind kind);

// The user's marks, in the order their lines came; addresses are absolute.
struct Marks {
  struct Range {
    ByteKind kind;                     // kData (bytes), kWords (words, pointers) or kText
    std::uint16_t first, last;         // both included
    bool pointers = false;             // each word is an entry point and a reference
    std::size_t line = 0, column = 0;  // of the address, for errors
  };
  struct Named {
    std::uint16_t address;
    std::string name;  // may be empty for `code A`
    std::size_t line = 0, column = 0;
  };
  struct Args {
    std::uint16_t address;  // the routine a call or restart goes to
    std::uint16_t count;    // bytes of inline data after the call
    std::size_t line = 0, column = 0;
  };
  std::vector<Named> code;      // code A [NAME]
  std::vector<Range> ranges;    // bytes, words, pointers, text A-B
  std::vector<Named> noreturn;  // noreturn A (name empty)
  std::vector<Args> args;       // args A N
  std::vector<Named> labels;    // label A NAME
  std::vector<Named> comments;  // comment A TEXT (the text in `name`)
  std::vector<Named> refs;      // ref A (name empty)
};

// A mark that cannot be taken: where, and why ("unknown directive \"foo\"").
struct MarksError {
  std::size_t line = 0;    // 1-based
  std::size_t column = 0;  // 1-based, in bytes
  std::string message;
};

// Reads the marks' text format: one directive a line, `#` starts a comment.
// Addresses in hex: 8000, 8000h, 0x8000, $8000. On an error `marks` is left
// as it was and the error is returned.
std::optional<MarksError> ParseMarks(std::string_view text, Marks& marks);

// Whether `name` may be a label: a letter or `_`, then letters, digits or
// `_`, at most 32 characters, and not a register, condition or mnemonic.
bool ValidLabel(std::string_view name);

// Parses an address as the marks and the command line write them; nothing
// for anything else (or a value above FFFFh).
std::optional<std::uint16_t> ParseAddress(std::string_view text);

struct AnalysisOptions {
  std::uint16_t load = 0;
  std::vector<std::uint16_t> entries;  // besides the load address and `code` marks
  bool vectors = false;                // also 0000h, 0008h ... 0038h, 0066h inside the image
  Marks marks;
};

// How a reference reaches its target.
enum class ReferenceKind : std::uint8_t {
  kJump,     // JP, JR, DJNZ (conditional or not)
  kCall,     // CALL (conditional or not)
  kRestart,  // RST
  kRead,     // an (nn) operand read
  kWrite,    // an (nn) operand written
  kPointer,  // a word of a `pointers` mark
  kValue,    // a 16-bit immediate named by a `ref` mark
};

struct Reference {
  std::uint16_t from;  // the instruction's (or the pointer's) address
  std::uint16_t to;
  ReferenceKind kind;
  friend bool operator==(const Reference&, const Reference&) = default;
};

// A target inside an instruction already decoded: written as the label of
// the instruction's start plus the offset (`L8000+1`), never decoded twice.
struct Conflict {
  std::uint16_t target;
  std::uint16_t instruction;  // the start of the instruction that holds it
  std::uint16_t from;         // where the reference comes from
};

struct Analysis {
  std::uint16_t load = 0;
  std::size_t size = 0;                           // bytes of the image
  std::vector<ByteKind> kinds;                    // one per byte of the image
  std::vector<bool> starts;                       // one per byte: an instruction starts here
  std::map<std::uint16_t, std::string> labels;    // inside the image: address -> name
  std::map<std::uint16_t, std::string> comments;  // from `comment` marks
  std::vector<Reference> references;              // sorted by (to, from, kind), no duplicates
  std::vector<std::uint16_t> entries;             // every entry point followed, sorted
  std::vector<std::uint16_t> outside;             // targets outside the image, sorted, unique
  std::vector<std::uint16_t> indirect;            // indirect jumps met on a path, sorted
  std::vector<std::uint16_t> unknown;             // unknown opcodes met on a path, sorted
  std::vector<std::uint16_t> cut_short;           // instructions cut short by the image's end
  std::vector<Conflict> conflicts;                // sorted by target
  std::vector<std::uint16_t> value_refs;  // instructions whose immediate is an address (`ref`)

  bool Inside(std::uint16_t address) const {
    return static_cast<std::uint16_t>(address - load) < size;
  }
  std::size_t Offset(std::uint16_t address) const {
    return static_cast<std::uint16_t>(address - load);
  }
  // The name that writes `address` in a source: its label, a conflict's
  // `Lxxxx+k`, or nothing (a number is then written).
  std::optional<std::string> NameOf(std::uint16_t address) const;
};

// What makes an analysis impossible (exit 2 on the command line): an image
// above 64 KiB or past FFFFh from its load address, a mark outside the image,
// two range marks sharing a byte, a `code` mark inside a data range.
struct AnalysisError {
  std::size_t line = 0;  // the mark's line and column, 0 where no mark is at fault
  std::size_t column = 0;
  std::string message;
};

// Follows every path from the entry points (lowest address first). The
// image is at most 64 KiB and ends at or before FFFFh.
std::optional<AnalysisError> Analyse(std::span<const std::uint8_t> image,
                                     const AnalysisOptions& options, Analysis& analysis);

}  // namespace zendrik
