// zendrik-source: a program's bytes in, a source that assembles back to
// them out, with its code told from its data by the flow analysis.
#include "zendrik_source.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "listing/texts.h"
#include "platform/platform.h"
#include "version.h"
#include "zendrik/analysis.h"
#include "zendrik/source.h"

namespace zendrik {
namespace {

constexpr std::string_view kProgram = kSourceProgram;

constexpr std::string_view kUsage =
    "Usage: zendrik-source [OPTION]... IMAGE\n"
    "Write a source for the Z80 program in IMAGE (its raw bytes; - for standard\n"
    "input) that assembles back to the same bytes, its code told from its data\n"
    "by following the program from its entry points.\n"
    "\n"
    "  --load ADDR        the image's load address (default 0000)\n"
    "  --entry ADDR       an entry point besides the load address (repeatable)\n"
    "  --vectors          also follow the restart and interrupt vectors\n"
    "                     (0000h, 0008h ... 0038h, 0066h) inside the image\n"
    "  --marks FILE       the user's marks: code, bytes, words, text, pointers,\n"
    "                     noreturn, args, label, comment, ref (one a line)\n"
    "  --dialect NAME     gas (GNU as, the default), z80asm or pasmo\n"
    "  --linear           decode every byte in order, as the listing does\n"
    "  --output FILE      write the source to FILE (replaced only when complete)\n"
    "                     instead of standard output\n"
    "  --help             show this text\n"
    "  --version          show the version\n"
    "\n"
    "ADDR is hexadecimal: 8000, 8000h, 0x8000 or $8000.\n"
    "Exit status: 0 done, 1 a file could not be read or written, 2 bad options,\n"
    "marks or image.\n";

// A name as the error lines show it: control characters and bytes that are
// not UTF-8 escaped, as in Zendrik's own.
std::string Shown(std::string_view name) {
  // EscapedName is told whether a backslash is a folder separator on this platform, and that
  // decides how a backslash in the name is shown.
  return EscapedName(
      name, platform::BackslashSeparatesFolders() ? Backslash::kSeparator : Backslash::kEscaped);
}

// A fault in what the user asked: one line, exit 2.
struct UsageError {
  // RunSource prints it after the program's name and a colon, and the run exits with status 2.
  std::string message;
};

// Holds what the command line asked for: load defaults to 0000 and the dialect to gas. Once
// ParseArguments has returned, image is empty only when --help or --version was given.
struct Options {
  std::uint16_t load = 0;
  std::vector<std::uint16_t> entries;
  bool vectors = false;
  std::optional<std::string> marks;
  Dialect dialect = Dialect::kGas;
  bool linear = false;
  std::optional<std::string> output;
  std::optional<std::string> image;
  bool help = false, version = false;
};

std::uint16_t AddressArgument(std::string_view option, std::string_view value) {
  // ParseAddress gives no value for text it rejects; the error then names both the option and the
  // value as typed.
  if (const auto address = ParseAddress(value)) return *address;
  throw UsageError{std::string(option) + ": \"" + std::string(value) +
                   "\" is not an address (hex, at most FFFF)"};
}

Options ParseArguments(const std::vector<std::string>& arguments) {
  Options o;
  bool onlyNames = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view arg = arguments[i];
    // An argument is an image name if it is a lone -, does not start with - (an empty argument
    // counts), or comes after --. Only one image name is allowed, so a second one is an error.
    if (onlyNames || arg == "-" || arg.substr(0, 1) != "-") {
      if (o.image) throw UsageError{"more than one image: \"" + std::string(arg) + "\""};
      o.image = std::string(arg);
      continue;
    }
    if (arg == "--") {
      onlyNames = true;
      continue;
    }
    // --name VALUE or --name=VALUE
    std::string_view name = arg;
    std::optional<std::string_view> inlineValue;
    // The split is at the first =, so --output=a=b gives the name --output and the value a=b.
    // --vectors= gives an empty but present value, which flag() still refuses.
    if (const auto eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      inlineValue = arg.substr(eq + 1);
    }
    // Without an inline value, the next argument is consumed whatever it looks like, so --output
    // --help names the output file --help.
    auto value = [&]() -> std::string_view {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= arguments.size()) throw UsageError{std::string(name) + " needs a value"};
      return arguments[++i];
    };
    auto flag = [&] {
      if (inlineValue) throw UsageError{std::string(name) + " takes no value"};
    };
    if (name == "--load") {
      o.load = AddressArgument(name, value());
    } else if (name == "--entry") {
      o.entries.push_back(AddressArgument(name, value()));
    } else if (name == "--vectors") {
      flag();
      o.vectors = true;
    } else if (name == "--marks") {
      o.marks = std::string(value());
    } else if (name == "--dialect") {
      const std::string_view d = value();
      const auto dialect = DialectNamed(d);
      if (!dialect)
        throw UsageError{"--dialect: \"" + std::string(d) + "\" is not gas, z80asm or pasmo"};
      o.dialect = *dialect;
    } else if (name == "--linear") {
      flag();
      o.linear = true;
    } else if (name == "--output") {
      o.output = std::string(value());
    } else if (name == "--help") {
      flag();
      o.help = true;
    } else if (name == "--version") {
      flag();
      o.version = true;
    } else {
      throw UsageError{"unknown option " + std::string(name)};
    }
  }
  // Every option has already been parsed at this point, so a bad option is reported even when
  // --help is given.
  if (!o.help && !o.version && !o.image) throw UsageError{"no image given"};
  return o;
}

// Opens a file to read; "-" is standard input.
std::unique_ptr<platform::Input> Open(const std::string& name) {
  // The single name - is mapped to /dev/stdin before it reaches platform::OpenInput.
  return platform::OpenInput(name == "-" ? "/dev/stdin" : name);
}

// A whole file; at most `limit` bytes and one more are kept, so that a larger
// file is told apart.
std::string ReadAll(platform::Input& input, std::size_t limit) {
  std::string bytes;
  char buffer[1 << 14];
  for (;;) {
    const std::size_t n = input.Read(buffer, sizeof buffer);
    if (n == 0) break;
    // Each read keeps at most the room left up to limit + 1 bytes, and the loop stops once that
    // many are held, so a larger file reaches the caller as exactly limit + 1 bytes. With limit
    // 0x10000 and a 70000-byte file, four 16384-byte reads fill 65536 bytes and the fifth keeps
    // one byte.
    bytes.append(buffer, std::min(n, limit + 1 - std::min(bytes.size(), limit + 1)));
    if (bytes.size() > limit) break;
  }
  return bytes;
}

std::string Hex4(std::uint16_t value) {
  char text[8];
  // The value is written as four digits with leading zeros followed by h, so 0x8000 gives 8000h,
  // which fits in the 8 bytes.
  std::snprintf(text, sizeof text, "%04Xh", static_cast<unsigned>(value));
  return text;
}

// The name the assemble-back command uses: the output's own name without
// its folder and extension, or "program".
std::string CommandName(const Options& o) {
  // Only / counts as a folder separator. out/game.asm gives game. A name whose only dot is its
  // first character keeps it, because dot > 0 is required, so .asm stays .asm. A name ending in /
  // leaves nothing and falls back to program.
  if (!o.output) return "program";
  std::string name = *o.output;
  if (const auto slash = name.find_last_of('/'); slash != std::string::npos)
    name.erase(0, slash + 1);
  if (const auto dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) name.erase(dot);
  return name.empty() ? "program" : name;
}

int RunChecked(const std::vector<std::string>& arguments) {
  const Options o = ParseArguments(arguments);
  // If both are given, --help wins over --version, and neither of them reads a file.
  if (o.help) {
    platform::WriteConsole(kUsage);
    return 0;
  }
  if (o.version) {
    platform::WriteConsole(std::string(kProgram) + " " + std::string(kVersion) + "\n");
    return 0;
  }
  // The output's name is checked before anything is read, as Zendrik's
  // listing is.
  std::unique_ptr<platform::ListingPlace> place;
  if (o.output) place = platform::FindListing(*o.output);

  std::string marksText;
  AnalysisOptions analysis;
  if (o.marks) {
    // The marks are read and parsed before the image is opened, so their errors come first,
    // reported as NAME:LINE:COLUMN.
    marksText = ReadAll(*Open(*o.marks), std::size_t{1} << 24);
    if (const auto error = ParseMarks(marksText, analysis.marks))
      throw UsageError{Shown(*o.marks) + ":" + std::to_string(error->line) + ":" +
                       std::to_string(error->column) + ": " + error->message};
  }
  const auto imageInput = Open(*o.image);
  const std::string bytes = ReadAll(*imageInput, 0x10000);
  const std::span image(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  // ReadAll keeps one byte past 64 KiB, so a size above 0x10000 means the file is larger. These
  // checks also cover --linear, which never calls Analyse.
  if (image.size() > 0x10000)
    throw UsageError{Shown(*o.image) + ": the image holds more than 64 KiB"};
  // The sum is taken in size_t, so it cannot wrap. Load FF00h with 0x100 bytes ends at FFFFh and
  // passes; with 0x101 bytes it is refused.
  if (o.load + image.size() > 0x10000)
    throw UsageError{Shown(*o.image) + ": the image runs past FFFFh from its load address " +
                     Hex4(o.load)};

  SourceOptions source;
  source.dialect = o.dialect;
  source.name = CommandName(o);
  std::string text;
  if (o.linear) {
    // The linear source uses neither the parsed marks nor the entries or vectors; only the marks'
    // text is passed on, and only to the header.
    source.header = SourceHeader(kVersion, image.size(), o.load, nullptr, false, marksText, true);
    text = WriteLinearSource(image, o.load, source);
  } else {
    analysis.load = o.load;
    analysis.entries = o.entries;
    analysis.vectors = o.vectors;
    Analysis result;
    if (const auto error = Analyse(image, analysis, result)) {
      // A nonzero line places the error in the marks, so it is reported with the marks file's name
      // and position; any other error is reported against the image.
      if (error->line != 0)
        throw UsageError{Shown(*o.marks) + ":" + std::to_string(error->line) + ":" +
                         std::to_string(error->column) + ": " + error->message};
      throw UsageError{Shown(*o.image) + ": " + error->message};
    }
    source.header = SourceHeader(kVersion, image.size(), o.load, &result, o.vectors, marksText);
    text = WriteSource(image, result, source);
  }

  // Without --output, the source goes to the console.
  if (!place) {
    platform::WriteConsole(text);
    return 0;
  }
  // The output is opened only after the whole text exists, and it is committed after the write,
  // which keeps the usage's promise that FILE is replaced only when complete.
  const auto output = place->Open(*imageInput);
  output->Write(text);
  output->Commit();
  return 0;
}

}  // namespace

// Turns a run's exceptions into its exit status: 2 for a usage error, 1 for a file error (shown
// with the escaped name and the reason), and 1 for running out of memory. Any other exception
// passes on to the caller.
int RunSource(const std::vector<std::string>& arguments) {
  try {
    return RunChecked(arguments);
  } catch (const UsageError& e) {
    platform::WriteError(std::string(kProgram) + ": " + e.message);
    return 2;
  } catch (const FileError& e) {
    platform::WriteError(std::string(kProgram) + ": " + Shown(e.Name()) + ": " + e.Reason());
    return 1;
  } catch (const std::bad_alloc&) {
    platform::WriteError(std::string(kProgram) + ": out of memory");
    return 1;
  }
}

}  // namespace zendrik
