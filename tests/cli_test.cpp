// End-to-end tests of the program: each case's arguments, the folder before,
// and the console, standard error, folder and exit status expected after.
#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.h"

namespace {

using namespace zendrik::e2e;

// ---------------------------------------------------------------------------
// The table of runs: arguments, the folder before, the console and the folder
// after.

const std::string kHighName = "r\351sum\351 $HOME 'a' \"b\" *.hex";

// The runs that only POSIX systems have, besides the portable ones.
std::vector<CliCase> Cases() {
  std::vector<CliCase> cases = PortableCases();
  cases.insert(cases.end(),
               {
                   {"InputInMissingFolder",
                    {"nodir/in.hex", "out.asm", "1"},
                    {},
                    Console({"nodir/in.hex: file doesn't exist"}),
                    {}},
                   // A name that goes through a file leads nowhere (ENOTDIR).
                   {"InputNameThroughAFile",
                    {"in.hex/x", "out.asm", "1"},
                    {{"in.hex", "C9"}},
                    Console({"in.hex/x: file doesn't exist"}),
                    {{"in.hex", "C9"}}},
                   // Names: echoed as given, an existing listing replaced, input and listing
                   // the same file.
                   {"NamesEchoedAsGiven",
                    {"./" + kHighName, "-x;y.asm", "0"},
                    {{kHighName, "C9"}},
                    Console({Completed("./" + kHighName, "-x;y.asm")}),
                    {{kHighName, "C9"}, {"-x;y.asm", Listing({" RET"})}}},
                   {"LongestValidListingName",
                    {"in.hex", std::string(251, 'n') + ".asm", "0"},
                    {{"in.hex", "C9"}},
                    Console({Completed("in.hex", std::string(251, 'n') + ".asm")}),
                    {{"in.hex", "C9"}, {std::string(251, 'n') + ".asm", Listing({" RET"})}}},
                   // The console keeps a name as given; only error messages escape it.
                   {"MissingInputNameWithControlCharacters",
                    {"a\nb\033[1m.hex", "out.asm", "1"},
                    {},
                    Console({"a\nb\033[1m.hex: file doesn't exist"}),
                    {}},
               });
  return cases;
}

class CliRun : public testing::TestWithParam<CliCase> {};

TEST_P(CliRun, ConsoleListingAndStatus) {
  CheckRun<Folder>(GetParam(), [](const Folder& folder, const std::vector<std::string>& args) {
    return RunProgram(folder, args);
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, CliRun, testing::ValuesIn(Cases()),
                         [](const auto& p) { return p.param.name; });

// ---------------------------------------------------------------------------
// Long lines: megabytes in one line, read in pieces; instructions and CRs fall
// across the piece boundaries.

struct LongCase {
  std::string name;
  std::string unit;                   // repeated in the input file
  std::vector<std::string> unitBody;  // the body lines of one unit
  std::size_t times;
  std::string tail;  // after the repeated units
  std::vector<std::string> tailBody;
  std::uint64_t unknown;
};

void PrintTo(const LongCase& c, std::ostream* out) {
  *out << c.name;
}

const LongCase kLongCases[] = {
    {"NonHexThreeMebibytesAndOne",
     "GG",
     {" .db $GG   ;Unknown opcode: GG"},
     3 << 19,
     "G\r\nGG\r\n",
     {" .db $G   ;Unknown opcode: G"},
     (3 << 19) + 1},
    {"InstructionsAcrossReadBoundaries",
     "DDCB05C63E05GG",
     {" SET 00,(IX+$05)\t\t;DDCB05C6", " LD A,$05\t\t;3E05", " .db $GG   ;Unknown opcode: GG"},
     200000,
     "C9\r\n00",
     {" RET\t\t;C9"},
     200000},
    {"CrsAcrossReadBoundaries",
     "DDCB\r05C6\r3E05G\rG",
     {" SET 00,(IX+$05)\t\t;DDCB05C6", " LD A,$05\t\t;3E05", " .db $GG   ;Unknown opcode: GG"},
     200000,
     "C9\r\r\n00",
     {" RET\t\t;C9"},
     200000},
};

class CliLongLine : public testing::TestWithParam<LongCase> {};

TEST_P(CliLongLine, EveryUnitListedAndCounted) {
  const LongCase& c = GetParam();
  std::string input;
  input.reserve(c.unit.size() * c.times + c.tail.size());
  std::string body;
  const std::string unitBody = Lines(c.unitBody);
  for (std::size_t i = 0; i < c.times; ++i) {
    input += c.unit;
    body += unitBody;
  }
  input += c.tail;
  body += Lines(c.tailBody);

  Folder folder;
  folder.Write("in.hex", input);
  const RunResult result = RunProgram(folder, {"in.hex", "out.asm", "1"});
  EXPECT_EQ(result.status, "exit 0");
  EXPECT_TRUE(
      SameBytes(result.out, Console({UnknownLine(c.unknown), Completed("in.hex", "out.asm")})))
      << "standard output";
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(SameBytes(Masked(ReadFile(folder / "out.asm")), kHeader + body + kTrailer))
      << "listing";
}

INSTANTIATE_TEST_SUITE_P(Cases, CliLongLine, testing::ValuesIn(kLongCases),
                         [](const auto& p) { return p.param.name; });

// ---------------------------------------------------------------------------
// Inputs that are streams: a named pipe and standard input. The writer keeps
// its end open after the first line, so the program must not wait for more.

enum class Source { NamedPipe, StandardInputPipe, StandardInputFile };

std::string SourceText(Source source) {
  switch (source) {
    case Source::NamedPipe:
      return "NamedPipe";
    case Source::StandardInputPipe:
      return "StandardInputPipe";
    case Source::StandardInputFile:
      return "StandardInputFile";
  }
  return "Unknown";
}

void PrintTo(Source source, std::ostream* out) {
  *out << SourceText(source);
}

class CliStreamInput : public testing::TestWithParam<Source> {};

TEST_P(CliStreamInput, FirstLineListedWithoutWaitingForTheEnd) {
  std::string line;
  std::vector<std::string> body;
  for (int i = 0; i < 2000; ++i) {
    line += "DDCB05C6\r3E05GG";
    body.insert(body.end(), {" SET 00,(IX+$05)\t\t;DDCB05C6", " LD A,$05\t\t;3E05",
                             " .db $GG   ;Unknown opcode: GG"});
  }
  const std::string input = line + "\r\nC9C9C9\r\n";

  Folder folder;
  RunOptions options;
  options.timeout = 30s;
  std::string inputName = "/dev/stdin";
  std::optional<Feeder> feeder;
  int pipeEnds[2] = {-1, -1};
  switch (GetParam()) {
    case Source::NamedPipe:
      inputName = "in.fifo";
      folder.MakeFifo("in.fifo");
      feeder.emplace(folder / "in.fifo", input);
      break;
    case Source::StandardInputPipe:
      ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
      options.stdinFd = pipeEnds[0];
      feeder.emplace(pipeEnds[1], input);
      break;
    case Source::StandardInputFile:
      folder.Write("in.hex", input);
      options.stdinPath = "in.hex";
      break;
  }
  const auto before = Names(folder.Take());
  RunResult result;
  {
    Child child(folder, {inputName, "out.asm", "1"}, options);
    if (pipeEnds[0] >= 0) ::close(pipeEnds[0]);
    result = child.Finish();
  }
  feeder.reset();

  EXPECT_EQ(result.status, "exit 0");
  EXPECT_TRUE(SameBytes(result.out, Console({UnknownLine(2000), Completed(inputName, "out.asm")})));
  EXPECT_EQ(result.err, "");
  const Snapshot after = folder.Take();
  std::vector<std::string> names = before;
  names.push_back("out.asm");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(Names(after), names);
  if (after.contains("out.asm")) {
    EXPECT_TRUE(SameBytes(Masked(after.at("out.asm").content), Listing(body)));
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, CliStreamInput,
                         testing::Values(Source::NamedPipe, Source::StandardInputPipe,
                                         Source::StandardInputFile),
                         [](const auto& p) { return SourceText(p.param); });

// ---------------------------------------------------------------------------
// Failures of file operations: one line "Zendrik: NAME: reason" on standard
// error, exit status 1, no completion line, and the folder as it was (an
// earlier listing untouched, no temporary file left).

struct FailureCase {
  std::string name;
  std::vector<std::string> args;
  std::function<void(const Folder&)> setup;
  bool unprivileged;
  std::string reportedName;
  int error;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.name;
}

void WithInput(const Folder& folder) {
  folder.Write("in.hex", "3E0576\r\n");
}

// l1 -> out.asm, l2 -> l1, ... l`count` -> l`count - 1`.
void LinkChain(const Folder& folder, int count) {
  std::string from = "out.asm";
  for (int i = 1; i <= count; ++i) {
    std::string name = "l";
    name += std::to_string(i);
    fs::create_symlink(from, folder / name);
    from = name;
  }
}

// A folder the unprivileged user owns but may not write into, holding an
// earlier listing that is read-only too.
void ReadOnlyFolder(const Folder& folder) {
  WithInput(folder);
  folder.MakeFolder("ro");
  folder.Write("ro/out.asm", "earlier listing\r\n", 0444);
  folder.GiveAway("ro/out.asm");
  folder.Chmod("ro", 0555);
  folder.GiveAway("ro");
}

const FailureCase kFailures[] = {
    {"ListingInMissingFolder",
     {"in.hex", "nodir/out.asm", "1"},
     WithInput,
     false,
     "nodir/out.asm",
     ENOENT},
    {"ListingNameIsAFolder",
     {"in.hex", "out.asm", "1"},
     [](const Folder& folder) {
       WithInput(folder);
       folder.MakeFolder("out.asm");
     },
     false,
     "out.asm",
     EISDIR},
    {"ListingOnDevFull", {"in.hex", "/dev/full", "1"}, WithInput, false, "/dev/full", ENOSPC},
    // Megabytes of listing: written while the decoding goes on.
    {"LargeListingOnDevFull",
     {"in.hex", "/dev/full", "1"},
     [](const Folder& folder) { folder.Write("in.hex", std::string(1 << 20, '0')); },
     false,
     "/dev/full",
     ENOSPC},
    {"ListingInReadOnlyFolder",
     {"in.hex", "ro/out.asm", "1"},
     ReadOnlyFolder,
     true,
     "ro/out.asm",
     EACCES},
    {"NewListingInReadOnlyFolder",
     {"in.hex", "ro/new.asm", "1"},
     ReadOnlyFolder,
     true,
     "ro/new.asm",
     EACCES},
    {"InputCannotBeOpened",
     {"in.hex", "out.asm", "1"},
     [](const Folder& folder) {
       folder.Write("in.hex", "3E05\r\n", 0);
       folder.Write("out.asm", "earlier listing\r\n");
       folder.GiveAway("out.asm");
       folder.GiveAway();
     },
     true,
     "in.hex",
     EACCES},
    {"EmptyListingName", {"in.hex", "", "1"}, WithInput, false, "", ENOENT},
    // The listing's name is checked before the input is opened: a named pipe
    // as the input, with no writer, would otherwise hold the run for ever.
    {"EmptyListingNameWithPipeInput",
     {"in.fifo", "", "1"},
     [](const Folder& folder) { folder.MakeFifo("in.fifo"); },
     false,
     "",
     ENOENT},
    {"ListingInMissingFolderWithPipeInput",
     {"in.fifo", "nodir/out.asm", "1"},
     [](const Folder& folder) { folder.MakeFifo("in.fifo"); },
     false,
     "nodir/out.asm",
     ENOENT},
    // Descriptor names as the kernel reads them: no leading zero.
    {"DescriptorNameWithLeadingZero",
     {"in.hex", "/proc/self/fd/01", "1"},
     WithInput,
     false,
     "/proc/self/fd/01",
     ENOENT},
    // One link more than the kernel follows for a name.
    {"FortyOneLinks",
     {"in.hex", "l41", "1"},
     [](const Folder& folder) {
       WithInput(folder);
       LinkChain(folder, 41);
     },
     false,
     "l41",
     ELOOP},
    {"ControlCharactersInNameEscaped",
     {"in.hex", "no\ndir/\033[31mout\\.asm\177", "1"},
     WithInput,
     false,
     "no\\ndir/\\x1B[31mout\\\\.asm\\x7F",
     ENOENT},
    // C1 controls (U+0085 here) and bytes that are no UTF-8 are escaped too;
    // characters pass.
    {"C1ControlsAndInvalidUtf8InNameEscaped",
     {"in.hex", "r\xC3\xA9\xC2\x85/\xFF\xC3(.asm", "1"},
     WithInput,
     false,
     "r\xC3\xA9\\xC2\\x85/\\xFF\\xC3(.asm",
     ENOENT},
    // A listing the user made read-only is refused as a direct open would
    // refuse it, though the folder would allow a rename over it.
    {"ReadOnlyListing",
     {"in.hex", "out.asm", "1"},
     [](const Folder& folder) {
       WithInput(folder);
       folder.Write("out.asm", "earlier listing\r\n", 0444);
       folder.GiveAway("out.asm");
       folder.GiveAway();
     },
     true,
     "out.asm",
     EACCES},
    {"ReadOnlyListingIsTheInput",
     {"in.hex", "in.hex", "1"},
     [](const Folder& folder) {
       folder.Write("in.hex", "3E0576\r\n", 0444);
       folder.GiveAway("in.hex");
       folder.GiveAway();
     },
     true,
     "in.hex",
     EACCES},
    {"InputCannotBeRead",
     {"/proc/self/mem", "out.asm", "1"},
     [](const Folder& folder) { folder.Write("out.asm", "earlier listing\r\n"); },
     false,
     "/proc/self/mem",
     EIO},
};

class CliFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(CliFailure, ReportedAndFolderLeftAsItWas) {
  const FailureCase& c = GetParam();
  if (c.unprivileged && !CanRunUnprivileged())
    GTEST_SKIP() << "running as root without setpriv: cannot drop privileges";
  Folder folder;
  c.setup(folder);
  const Snapshot before = folder.Take();
  RunOptions options;
  options.unprivileged = c.unprivileged;
  const RunResult result = RunProgram(folder, c.args, options);
  EXPECT_EQ(result.status, "exit 1");
  EXPECT_EQ(result.err, "Zendrik: " + c.reportedName + ": " + std::strerror(c.error) + "\n");
  EXPECT_TRUE(SameBytes(result.out, Console({}))) << "no completion line";
  ExpectUnchanged(folder.Take(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, CliFailure, testing::ValuesIn(kFailures),
                         [](const auto& p) { return p.param.name; });

// The console's report names no argument; it is one line about the failure.
void ExpectConsoleFailure(const std::string& err, int error) {
  const std::string reason = ": "s + std::strerror(error) + "\n";
  EXPECT_TRUE(err.starts_with("Zendrik: ") && err.ends_with(reason) &&
              std::count(err.begin(), err.end(), '\n') == 1)
      << "standard error: " << Escaped(err);
}

TEST(CliConsoleFailure, StandardOutputOnDevFull) {
  Folder folder;
  WithInput(folder);
  folder.Write("out.asm", "earlier listing\r\n");
  const Snapshot before = folder.Take();
  RunOptions options;
  options.stdoutPath = "/dev/full";
  const RunResult result = RunProgram(folder, {"in.hex", "out.asm", "1"}, options);
  EXPECT_EQ(result.status, "exit 1");
  ExpectConsoleFailure(result.err, ENOSPC);
  // The banner already fails, so the run stops before the listing.
  ExpectUnchanged(folder.Take(), before);
}

// A closed standard output stays an error; no file takes its number.
TEST(CliConsoleFailure, ClosedStandardOutput) {
  Folder folder;
  WithInput(folder);
  const Snapshot before = folder.Take();
  RunOptions options;
  options.closeStdout = true;
  const RunResult result = RunProgram(folder, {"in.hex", "out.asm", "1"}, options);
  EXPECT_EQ(result.status, "exit 1");
  EXPECT_EQ(result.err, "Zendrik: standard output: "s + std::strerror(EBADF) + "\n");
  ExpectUnchanged(folder.Take(), before);
}

// The console goes away after the banner: the completion line cannot be
// written, so the run must not end as a success.
TEST(CliConsoleFailure, CompletionLineCannotBeWritten) {
  Folder folder;
  folder.MakeFifo("in.fifo");
  RunOptions options;
  options.ignoreSigpipe = true;
  options.timeout = 30s;
  Child child(folder, {"in.fifo", "out.asm", "1"}, options);
  // The program waits for the named pipe's writer after the banner.
  EXPECT_EQ(child.ReadStdout(kBanner.size()), kBanner);
  child.CloseStdout();
  RunResult result;
  {
    Feeder feeder(folder / "in.fifo", "3E05\r\n");
    result = child.Finish();
  }
  EXPECT_EQ(result.status, "exit 1");
  ExpectConsoleFailure(result.err, EPIPE);
}

// ---------------------------------------------------------------------------
// What the listing's name points at: an existing file keeps its permission
// bits, a symbolic link is followed, devices and named pipes are written in
// place.

class CliListingTarget : public testing::Test {
 protected:
  void SetUp() override { folder_.Write("in.hex", "3E0576"); }
  RunResult RunTo(const std::string& listing, const RunOptions& options = {}) {
    return RunProgram(folder_, {"in.hex", listing, "1"}, options);
  }
  const std::string expected_ = Listing({" LD A,$05\t\t;3E05", " HALT\t\t;76"});
  Folder folder_;
};

TEST_F(CliListingTarget, ReplacedListingKeepsPermissionBits) {
  folder_.Write("out.asm", "earlier listing\r\n", 0640);
  const RunResult result = RunTo("out.asm");
  EXPECT_EQ(result.status, "exit 0");
  EXPECT_TRUE(SameBytes(result.out, Console({Completed("in.hex", "out.asm")})));
  ExpectFolder(folder_.Take(), {{"in.hex", "3E0576"}, {"out.asm", expected_}});
  EXPECT_EQ(ModeOf(folder_ / "out.asm"), 0640u);
}

TEST_F(CliListingTarget, NewListingGetsTheUsualModeUnderTheUmask) {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  const RunResult result = RunTo("out.asm");
  EXPECT_EQ(result.status, "exit 0");
  ExpectFolder(folder_.Take(), {{"in.hex", "3E0576"}, {"out.asm", expected_}});
  EXPECT_EQ(ModeOf(folder_ / "out.asm"), 0666u & ~mask);
}

TEST_F(CliListingTarget, SymbolicLinkFollowedAndKept) {
  folder_.MakeFolder("real");
  folder_.Write("real/target.asm", "earlier listing\r\n", 0640);
  fs::create_symlink("real/target.asm", folder_ / "link.asm");
  const RunResult result = RunTo("link.asm");
  EXPECT_EQ(result.status, "exit 0");
  EXPECT_TRUE(SameBytes(result.out, Console({Completed("in.hex", "link.asm")})));
  EXPECT_EQ(result.err, "");
  ExpectFolder(folder_.Take(), {{"in.hex", "3E0576"},
                                {"link.asm@", "real/target.asm"},
                                {"real/", ""},
                                {"real/target.asm", expected_}});
  EXPECT_EQ(fs::read_symlink(folder_ / "link.asm"), "real/target.asm");
  EXPECT_EQ(ModeOf(folder_ / "real/target.asm"), 0640u);
}

TEST_F(CliListingTarget, DanglingSymbolicLinkCreatesItsTarget) {
  folder_.MakeFolder("real");
  fs::create_symlink("real/new.asm", folder_ / "link.asm");
  const RunResult result = RunTo("link.asm");
  EXPECT_EQ(result.status, "exit 0");
  EXPECT_TRUE(SameBytes(result.out, Console({Completed("in.hex", "link.asm")})));
  ExpectFolder(folder_.Take(), {{"in.hex", "3E0576"},
                                {"link.asm@", "real/new.asm"},
                                {"real/", ""},
                                {"real/new.asm", expected_}});
}

TEST_F(CliListingTarget, StandardOutputWrittenInPlace) {
  const RunResult result = RunTo("/dev/stdout");
  EXPECT_EQ(result.status, "exit 0");
  // The listing's header starts on the console's third line.
  EXPECT_TRUE(SameBytes(Masked(result.out, 2),
                        kBanner + expected_ + Lines({Completed("in.hex", "/dev/stdout")})));
  EXPECT_EQ(result.err, "");
  ExpectFolder(folder_.Take(), {{"in.hex", "3E0576"}});
}

TEST_F(CliListingTarget, NamedPipeWrittenInPlace) {
  folder_.MakeFifo("out.fifo");
  RunOptions options;
  options.timeout = 30s;
  Drain drain(folder_ / "out.fifo");
  const RunResult result = RunTo("out.fifo", options);
  const std::string written = drain.Finish();
  EXPECT_EQ(result.status, "exit 0");
  EXPECT_TRUE(SameBytes(result.out, Console({Completed("in.hex", "out.fifo")})));
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(SameBytes(Masked(written), expected_)) << "what came through the pipe";
  ExpectFolder(folder_.Take(), {{"in.hex", "3E0576"}, {"out.fifo|", ""}});
}

TEST_F(CliListingTarget, RootReplacesAReadOnlyListingKeepingItsMode) {
  if (!Root()) GTEST_SKIP() << "only root may replace a listing it cannot write";
  folder_.Write("out.asm", "earlier listing\r\n", 0444);
  const RunResult result = RunTo("out.asm");
  EXPECT_EQ(result.status, "exit 0");
  ExpectFolder(folder_.Take(), {{"in.hex", "3E0576"}, {"out.asm", expected_}});
  EXPECT_EQ(ModeOf(folder_ / "out.asm"), 0444u);
}

// The program's own standard streams are written through as they stand:
// never truncated, replaced or re-created at a name.
TEST_F(CliListingTarget, StandardOutputAppendingToALogKeepsTheLog) {
  folder_.Write("run.log", "before\r\n");
  RunOptions options;
  options.stdoutPath = "run.log";
  options.stdoutAppend = true;
  const RunResult result = RunTo("/dev/stdout", options);
  EXPECT_EQ(result.status, "exit 0");
  EXPECT_EQ(result.err, "");
  const Snapshot after = folder_.Take();
  EXPECT_EQ(Names(after), (std::vector<std::string>{"in.hex", "run.log"}));
  EXPECT_TRUE(
      SameBytes(Masked(ReadFile(folder_ / "run.log"), 3),
                "before\r\n" + kBanner + expected_ + Lines({Completed("in.hex", "/dev/stdout")})));
}

// A descriptor opened read-write on a file (`N<>FILE`, which neither
// truncates nor appends) is written from its start, and what was beyond the
// listing's end is cut off, as `>` would have done; standard input too.
TEST_F(CliListingTarget, ReadWriteDescriptorOntoALongerFile) {
  const struct {
    std::string listing;
    std::string shell;
  } cases[] = {{"/dev/stdin", "exec 0<>out.lst"}, {"/dev/fd/5", "exec 5<>out.lst"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listing);
    folder_.Write("out.lst", std::string(4096, 'x'));
    RunOptions options;
    options.shell = c.shell;
    const RunResult result = RunTo(c.listing, options);
    EXPECT_EQ(result.status, "exit 0") << result.err;
    EXPECT_TRUE(SameBytes(Masked(ReadFile(folder_ / "out.lst")), expected_));
  }
}

TEST_F(CliListingTarget, DeletedStandardOutputWrittenThrough) {
  const int fd = ::open((folder_ / "run.log").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ::unlink((folder_ / "run.log").c_str());
  RunOptions options;
  options.stdoutFd = fd;
  const RunResult result = RunTo("/dev/stdout", options);
  EXPECT_EQ(result.status, "exit 0");
  ExpectFolder(folder_.Take(), {{"in.hex", "3E0576"}});
  std::string written(1 << 16, '\0');
  const ssize_t n = ::pread(fd, written.data(), written.size(), 0);
  ::close(fd);
  ASSERT_GE(n, 0);
  written.resize(static_cast<std::size_t>(n));
  EXPECT_TRUE(SameBytes(Masked(written, 2),
                        kBanner + expected_ + Lines({Completed("in.hex", "/dev/stdout")})));
}

// A chain of as many links as the kernel follows is followed to its end.
TEST_F(CliListingTarget, FortyLinksFollowed) {
  LinkChain(folder_, 40);
  const RunResult result = RunTo("l40");
  EXPECT_EQ(result.status, "exit 0");
  EXPECT_TRUE(SameBytes(Masked(ReadFile(folder_ / "out.asm")), expected_));
}

// A new listing gets the folder's default ACL, as any new file there does.
TEST_F(CliListingTarget, NewListingInheritsTheDefaultAcl) {
  if (::access("/usr/bin/setfacl", X_OK) != 0 || ::access("/usr/bin/getfacl", X_OK) != 0)
    GTEST_SKIP() << "setfacl and getfacl (package acl) are not installed";
  const std::string folder = folder_.Path().string();
  if (std::system(("/usr/bin/setfacl -d -m u:65534:rw '" + folder + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "the file system takes no default ACL";
  const RunResult result = RunTo("out.asm");
  EXPECT_EQ(result.status, "exit 0");
  const int fd = ::open((folder_ / "touched").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const auto acl = [&](const std::string& name) { return AclOf(folder_ / name); };
  EXPECT_NE(acl("out.asm").find("user:65534:rw-"), std::string::npos) << acl("out.asm");
  EXPECT_EQ(acl("out.asm"), acl("touched"));
}

// ---------------------------------------------------------------------------
// Interrupted runs: the input comes through a named pipe that stays open, so
// the run waits with its listing open; then a signal ends it. The earlier
// listing must stay as it was and nothing may be left beside it.

class CliInterrupted : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    folder_.MakeFifo("in.fifo");
    folder_.Write("out.asm", "earlier listing\r\n", 0640);
  }

  // Waits until the run has a file of the case folder open besides its
  // input: its new listing.
  static bool WaitForListingOpen(pid_t pid, const fs::path& folder) {
    const auto deadline = Clock::now() + 30s;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    while (Clock::now() < deadline) {
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(fds, error)) {
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (target.starts_with(folder.string() + "/") && !target.ends_with("/in.fifo")) return true;
      }
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  Folder folder_;
};

TEST_P(CliInterrupted, EarlierListingKeptAndNothingLeft) {
  const int signal = GetParam();
  const Snapshot before = folder_.Take();
  RunOptions options;
  options.timeout = 60s;
  options.shell = "ulimit -c 0";  // no core file from SIGQUIT
  Child child(folder_, {"in.fifo", "out.asm", "1"}, options);
  // Much of a line, but not its end: the run decodes and waits for more.
  Feeder feeder(folder_ / "in.fifo", std::string(300000, '0'));
  ASSERT_TRUE(WaitForListingOpen(child.Pid(), fs::canonical(folder_.Path())));
  ::kill(child.Pid(), signal);
  const RunResult result = child.Finish();
  EXPECT_EQ(result.status, "signal " + std::to_string(signal));
  EXPECT_EQ(result.err, "");
  ExpectUnchanged(folder_.Take(), before);
}

INSTANTIATE_TEST_SUITE_P(Signals, CliInterrupted,
                         testing::Values(SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGKILL),
                         [](const auto& p) { return std::string(sigabbrev_np(p.param)); });

// A signal ignored at start (nohup, a background job) does not stop the run.
TEST_F(CliInterrupted, IgnoredSignalsStayIgnored) {
  RunOptions options;
  options.timeout = 60s;
  options.shell = "trap '' HUP INT TERM";
  Child child(folder_, {"in.fifo", "out.asm", "0"}, options);
  std::optional<Feeder> feeder(std::in_place, folder_ / "in.fifo", "C9C9");
  ASSERT_TRUE(WaitForListingOpen(child.Pid(), fs::canonical(folder_.Path())));
  for (const int signal : {SIGHUP, SIGINT, SIGTERM}) ::kill(child.Pid(), signal);
  feeder.reset();  // the end of the input
  const RunResult result = child.Finish();
  EXPECT_EQ(result.status, "exit 0");
  ExpectFolder(folder_.Take(), {{"in.fifo|", ""}, {"out.asm", Listing({" RET", " RET"})}});
}

// A file-size limit is an ordinary write error, not a silent death.
TEST_F(CliInterrupted, FileSizeLimitReportedAsAnError) {
  folder_.Write("in.hex", std::string(20000, '0'));
  const Snapshot before = folder_.Take();
  RunOptions options;
  options.shell = "ulimit -f 8";
  const RunResult result = RunProgram(folder_, {"in.hex", "out.asm", "1"}, options);
  EXPECT_EQ(result.status, "exit 1");
  EXPECT_EQ(result.err, "Zendrik: out.asm: "s + std::strerror(EFBIG) + "\n");
  ExpectUnchanged(folder_.Take(), before);
}

// A listing into a pipe whose reader has gone ends the run by SIGPIPE, as
// it ends cat, and leaves nothing behind.
TEST_F(CliInterrupted, ClosedListingPipeEndsTheRunBySigpipe) {
  folder_.MakeFifo("out.fifo");
  const Snapshot before = folder_.Take();
  // A reader is there when the run opens the listing, and gone before the
  // run writes to it (at the end of its input).
  int reader = ::open((folder_ / "out.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  Child child(folder_, {"in.fifo", "out.fifo", "1"}, {});
  std::optional<Feeder> feeder(std::in_place, folder_ / "in.fifo", "3E0576");
  ASSERT_TRUE(WaitForListingOpen(child.Pid(), fs::canonical(folder_.Path())));
  ::close(reader);
  feeder.reset();
  const RunResult result = child.Finish();
  EXPECT_EQ(result.status, "signal " + std::to_string(SIGPIPE));
  ExpectUnchanged(folder_.Take(), before);
}
// ---------------------------------------------------------------------------
// Whole listings of the bundled example against the golden files, and the
// header's date and time in the forms used without user settings.

struct GoldenCase {
  std::string flag;
  std::string golden;
};

void PrintTo(const GoldenCase& c, std::ostream* out) {
  *out << c.golden;
}

class CliGolden : public testing::TestWithParam<GoldenCase> {};

TEST_P(CliGolden, ExampleListing) {
  const GoldenCase& c = GetParam();
  Folder folder;
  fs::copy_file(kSourceDir + "/examples/copy_checksum.hex", folder / "copy_checksum.hex");
  const RunResult result = RunProgram(folder, {"copy_checksum.hex", "out.asm", c.flag});
  EXPECT_EQ(result.status, "exit 0");
  EXPECT_TRUE(SameBytes(result.out, Console({Completed("copy_checksum.hex", "out.asm")})));
  EXPECT_EQ(result.err, "");
  const std::string golden = ReadFile(kSourceDir + "/tests/golden/" + c.golden);
  ASSERT_NE(golden, "<unreadable>") << c.golden;
  EXPECT_TRUE(SameBytes(Masked(ReadFile(folder / "out.asm")), Masked(golden)));
}

INSTANTIATE_TEST_SUITE_P(Examples, CliGolden,
                         testing::Values(GoldenCase{"1", "copy_checksum_hex.asm"},
                                         GoldenCase{"0", "copy_checksum.asm"}),
                         [](const auto& p) { return p.index == 0 ? "WithHex" : "WithoutHex"; });

std::string Format(std::time_t when, const char* format) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, format, &local);
  std::string result(text, n);
  if (result.ends_with("AM") || result.ends_with("PM"))
    std::transform(result.end() - 2, result.end(), result.end() - 2,
                   [](char ch) { return static_cast<char>(ch - 'A' + 'a'); });
  return result;
}

// The date and time lines of a run, with the times the run may have read.
struct HeaderDates {
  std::string date, time;
  std::vector<std::string> dates, times;
};

HeaderDates RunForHeader(const std::string& locale, const char* dateFormat,
                         const char* timeFormat) {
  Folder folder;
  folder.Write("in.hex", "");
  RunOptions options;
  options.locale = locale;
  const std::time_t start = std::time(nullptr);
  const RunResult result = RunProgram(folder, {"in.hex", "out.asm", "1"}, options);
  const std::time_t end = std::time(nullptr);
  EXPECT_EQ(result.status, "exit 0");
  const std::string listing = ReadFile(folder / "out.asm");
  std::vector<std::string> lines;
  for (std::size_t at = 0, next = 0; (next = listing.find("\r\n", at)) != std::string::npos;
       at = next + 2)
    lines.push_back(listing.substr(at, next - at));
  HeaderDates header;
  if (lines.size() >= 4) {
    header.date = lines[2];
    header.time = lines[3];
  }
  for (std::time_t t = start; t <= end; ++t) {
    header.dates.push_back("; Date: " + Format(t, dateFormat));
    header.times.push_back("; Time: " + Format(t, timeFormat));
  }
  return header;
}

bool OneOf(const std::string& line, const std::vector<std::string>& choices) {
  return std::find(choices.begin(), choices.end(), line) != choices.end();
}

// m/d/yy and h:mm:ss am|pm, read from the clock during the run.
TEST(CliHeader, DateAndTimeOfTheRunInTheCForms) {
  const HeaderDates header = RunForHeader("C", "%-m/%-d/%y", "%-I:%M:%S %p");
  EXPECT_TRUE(OneOf(header.date, header.dates)) << header.date << ", expected " << header.dates[0];
  EXPECT_TRUE(OneOf(header.time, header.times)) << header.time << ", expected " << header.times[0];
}

// The program as built (with its C++ runtime linked in) still takes the
// user's formats from the system's locales.
TEST(CliHeader, DateAndTimeInAGermanLocale) {
  const locale_t german = ::newlocale(LC_TIME_MASK, "de_DE.UTF-8", locale_t{});
  if (german == locale_t{}) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  ::freelocale(german);
  const HeaderDates header = RunForHeader("de_DE.UTF-8", "%d.%m.%Y", "%H:%M:%S");
  EXPECT_TRUE(OneOf(header.date, header.dates)) << header.date << ", expected " << header.dates[0];
  EXPECT_TRUE(OneOf(header.time, header.times)) << header.time << ", expected " << header.times[0];
}

}  // namespace
