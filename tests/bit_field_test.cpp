#include "decoder/bit_field.h"

#include <gtest/gtest.h>

namespace zendrik {
namespace {

TEST(BitFieldMatch, Placeholder) {
  EXPECT_TRUE(BitFieldMatch("5E", "46"));
}

}  // namespace
}  // namespace zendrik
