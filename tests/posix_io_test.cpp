// Writing all of a listing through short, interrupted and empty writes, fed
// by a stand-in for the system's write.
#include "platform/posix/io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace zendrik::posix {
namespace {

// What each call of the stand-in does: take up to n bytes, or fail with
// errno -n.
std::vector<long> gScript;
std::size_t gCall = 0;
std::string gWritten;

ssize_t ScriptedWrite(int /*fd*/, const void* data, std::size_t size) {
  const long step = gCall < gScript.size() ? gScript[gCall] : 1L << 30;
  ++gCall;
  if (step < 0) {
    errno = static_cast<int>(-step);
    return -1;
  }
  const std::size_t n = std::min(size, static_cast<std::size_t>(step));
  gWritten.append(static_cast<const char*>(data), n);
  return static_cast<ssize_t>(n);
}

struct WriteCase {
  std::string name;
  std::vector<long> script;
  int error;  // 0: all bytes written
};

const WriteCase kWriteCases[] = {
    {"WholeAtOnce", {}, 0},
    {"ShortWritesResumed", {3, 1, 5}, 0},
    {"InterruptedWritesRetried", {-EINTR, 4, -EINTR, -EINTR}, 0},
    {"NothingTakenIsAFullDevice", {2, 0}, ENOSPC},
    {"ErrorAfterAShortWrite", {6, -EIO}, EIO},
};

class WriteAllTest : public testing::TestWithParam<WriteCase> {};

TEST_P(WriteAllTest, AllBytesOrTheError) {
  const WriteCase& c = GetParam();
  gScript = c.script;
  gCall = 0;
  gWritten.clear();
  const std::string text = "; a listing line\r\n LD A,$05\r\n";
  if (c.error == 0) {
    WriteAll(1, text, "out.asm", ScriptedWrite);
    EXPECT_EQ(gWritten, text);
  } else {
    try {
      WriteAll(1, text, "out.asm", ScriptedWrite);
      ADD_FAILURE() << "no error";
    } catch (const FileError& e) {
      EXPECT_EQ(e.Name(), "out.asm");
      EXPECT_EQ(e.Reason(), std::strerror(c.error));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteAllTest, testing::ValuesIn(kWriteCases),
                         [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace zendrik::posix
