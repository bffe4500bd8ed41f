#include "listing/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

namespace zendrik {
namespace {

using namespace std::literals;

// A file's contents handed out at most `chunk` bytes per read.
struct FakeFile {
  std::string data;
  std::size_t chunk;
  std::size_t at = 0;
  std::size_t reads = 0;

  FirstLineReader::ReadFn Reader() {
    return [this](char* buffer, std::size_t size) -> std::ptrdiff_t {
      ++reads;
      const std::size_t n = std::min({size, chunk, data.size() - at});
      std::memcpy(buffer, data.data() + at, n);
      at += n;
      return static_cast<std::ptrdiff_t>(n);
    };
  }
};

// Reads the whole first line, keeping up to `keep` characters between pieces
// the way the decoding loop does; the buffer grows to `grownCapacity` after
// `growAfter` characters of the line, unless `grownCapacity` is 0.
std::string ReadLine(FakeFile& file, std::size_t capacity, std::size_t keep,
                     std::size_t grownCapacity = 0, std::uint64_t growAfter = 0) {
  FirstLineReader reader(file.Reader(), capacity, grownCapacity, growAfter);
  std::string line;
  std::size_t kept = 0;
  for (;;) {
    const std::string_view piece = reader.Next(kept);
    EXPECT_GE(piece.size(), kept);
    line.append(piece.substr(kept));
    if (reader.Done()) return line;
    kept = std::min(keep, piece.size());
  }
}

struct LineCase {
  const char* name;
  std::string_view contents;
  std::string_view line;
};

const LineCase kLines[] = {
    {"Empty", "", ""},
    {"NoLineEnd", "3E05", "3E05"},
    {"LineFeed", "3E05\nC9\n", "3E05"},
    {"CrLf", "3E05\r\nC9\r\n", "3E05"},
    {"LoneCrDropped", "3E\r05\r\rC9", "3E05C9"},
    {"CtrlZEnds",
     "3E05\x1a"
     "C9\n",
     "3E05"},
    {"CtrlZBeforeLineFeed", "3E\x1a\n05", "3E"},
    {"StartsWithLineEnd", "\r\nC9", ""},
    {"NulAndHighBytesKept", "3E\0\xff\x80 \t05\n"sv, "3E\0\xff\x80 \t05"sv},
    {"OnlyCarriageReturns", "\r\r\r", ""},
};

TEST(FirstLineReader, ReadsTheFirstLineWhateverTheReadSizes) {
  for (const auto& c : kLines) {
    for (std::size_t chunk : {1, 2, 3, 7, 64}) {
      for (std::size_t capacity : {9, 16, 4096}) {
        FakeFile file{std::string(c.contents), chunk};
        EXPECT_EQ(ReadLine(file, capacity, 7), c.line)
            << c.name << " chunk " << chunk << " capacity " << capacity;
      }
      // A buffer that grows while the line goes on, with kept characters in it.
      for (std::uint64_t growAfter : {0, 1, 3}) {
        FakeFile file{std::string(c.contents), chunk};
        EXPECT_EQ(ReadLine(file, 9, 7, 16, growAfter), c.line)
            << c.name << " chunk " << chunk << " growing after " << growAfter;
      }
    }
  }
}

// What one read brings is handed out at once: a slow pipe's bytes are
// decoded as they come, not when a buffer is full.
TEST(FirstLineReader, HandsOutWhatOneReadBrought) {
  int reads = 0;
  FirstLineReader reader(
      [&reads](char* buffer, std::size_t size) -> std::ptrdiff_t {
        ++reads;
        if (reads > 1 || size < 4) return 0;
        std::memcpy(buffer, "3E05", 4);
        return 4;
      },
      64);
  EXPECT_EQ(reader.Next(0), "3E05");
  EXPECT_EQ(reads, 1);
  EXPECT_FALSE(reader.Done());
}

TEST(FirstLineReader, LongLineInConstantMemory) {
  std::string contents(1 << 20, 'A');
  contents += "\r\nignored";
  FakeFile file{contents, 1 << 16};
  const std::string line = ReadLine(file, 4096, 7);
  EXPECT_EQ(line, std::string(1 << 20, 'A'));
}

TEST(FirstLineReader, GrowsOnceTheLineIsLong) {
  std::string contents;
  for (int i = 0; contents.size() < (1 << 20); ++i) contents += std::to_string(i);
  const std::string line = contents;
  contents += "\nignored";
  FakeFile file{contents, 1 << 20};
  EXPECT_EQ(ReadLine(file, 16, 7, 4096, 1000), line);
  // About 1000 / 9 reads while small, then one per 4096 - 7 characters.
  EXPECT_LT(file.reads, 1000 / 9 + (1 << 20) / (4096 - 7) + 3);
}

TEST(FirstLineReader, StopsReadingAtTheLineEnd) {
  FakeFile file{"3E05\n" + std::string(100000, 'x'), 8};
  EXPECT_EQ(ReadLine(file, 4096, 0), "3E05");
  EXPECT_EQ(file.reads, 1u);  // the read that found the LF was the last
}

TEST(FirstLineReader, ReadFailureIsReported) {
  FirstLineReader reader(
      [](char*, std::size_t) -> std::ptrdiff_t {
        errno = EIO;
        return -1;
      },
      64);
  try {
    reader.Next(0);
    FAIL() << "no exception";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EIO);
  }
}

TEST(FirstLineReader, InterruptedReadIsRetried) {
  int calls = 0;
  FirstLineReader reader(
      [&calls](char* buffer, std::size_t) -> std::ptrdiff_t {
        if (++calls == 1) {
          errno = EINTR;
          return -1;
        }
        if (calls == 2) {
          std::memcpy(buffer, "C9", 2);
          return 2;
        }
        return 0;
      },
      64);
  std::string line(reader.Next(0));
  while (!reader.Done()) line = std::string(reader.Next(line.size()));
  EXPECT_EQ(line, "C9");
}

}  // namespace
}  // namespace zendrik
