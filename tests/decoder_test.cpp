#include "decoder/decode_step.h"

#include <gtest/gtest.h>

namespace zendrik {
namespace {

TEST(Decode, Placeholder) {
  EXPECT_EQ(DecodeLine("3E05", true), " LD A,$05\t\t;3E05\r\n");
}

}  // namespace
}  // namespace zendrik
