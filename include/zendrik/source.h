// A source that assembles back to the same bytes, in the dialect of one of
// three assemblers: GNU as for the Z80 (-march=z180+full), z80asm and pasmo.
// Instructions a dialect lacks or assembles differently are written as bytes
// with the instruction in a comment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zendrik/analysis.h"

namespace zendrik {

enum class Dialect : std::uint8_t { kGas, kZ80asm, kPasmo };

// "gas", "z80asm", "pasmo"; and back (nothing for another name).
std::string_view DialectName(Dialect dialect);
std::optional<Dialect> DialectNamed(std::string_view name);

struct SourceOptions {
  Dialect dialect = Dialect::kGas;
  // Comment lines at the top (without the comment character), saying how
  // the source was made; the command that assembles it back follows them.
  std::vector<std::string> header;
  // The file name used in that command ("f" gives f.s / f.asm).
  std::string name = "program";
};

// The extension of a source file in `dialect`: ".s" for GNU as, ".asm" else.
std::string_view SourceExtension(Dialect dialect);

// The command that assembles a source named `name` (without extension) back
// into `name`-back.bin (beside the image, never over it) for the image
// loaded at `load`.
std::string AssembleCommand(Dialect dialect, std::uint16_t load, std::string_view name);

// What a line of a source is, and the address it stands for: the header's
// lines (the load address), a note ("; unreached"), a label (also one
// defined inside an instruction), an instruction, a line of data.
enum class SourceRole : std::uint8_t { kHeader, kNote, kLabel, kCode, kData };
struct SourceLine {
  std::uint16_t address;
  SourceRole role;
  friend bool operator==(const SourceLine&, const SourceLine&) = default;
};

// The source of an analysed image: labels, code with cross-reference
// comments, data as db, dw, text and ds. With `lines`, also what each of
// its lines is, one entry a line in order (for a view of the source).
std::string WriteSource(std::span<const std::uint8_t> image, const Analysis& analysis,
                        const SourceOptions& options, std::vector<SourceLine>* lines = nullptr);

// The program that makes sources from an analysis, as their header names it.
inline constexpr std::string_view kSourceProgram = "zendrik-source";

// The comment lines that say how a source was made, from its inputs alone
// (SourceOptions::header): the program and `version`, the image's size and
// load address; with an analysis, the entry points followed, whether the
// vectors were, and the marks' lines as given (blank lines left out).
std::vector<std::string> SourceHeader(std::string_view version, std::size_t size,
                                      std::uint16_t load, const Analysis* analysis, bool vectors,
                                      std::string_view marks, bool linear = false);

// The source of every byte decoded in order, as the listing reads them.
std::string WriteLinearSource(std::span<const std::uint8_t> image, std::uint16_t load,
                              const SourceOptions& options);

// One instruction in `dialect`, without label or comment: nothing when the
// dialect cannot take it exactly (it is then written as bytes). `name(a)`
// gives the text for an address operand `a` (a jump, call or (nn) target; a
// label), or nothing for a number; with `immediateIsAddress` a 16-bit
// immediate (LD HL,nn) is such an operand too. `bytes` holds the whole
// instruction.
using NameOfAddress = std::function<std::optional<std::string>(std::uint16_t)>;
std::optional<std::string> InstructionSource(std::span<const std::uint8_t> bytes,
                                             std::uint16_t address, Dialect dialect,
                                             const NameOfAddress& name,
                                             bool immediateIsAddress = false);

}  // namespace zendrik
