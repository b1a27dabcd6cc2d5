#include "base/byte_size.h"

#include <gtest/gtest.h>

#include <limits>

#include "../common/case_name.h"

namespace qv {
namespace {

struct ByteSizeCase {
  const char* fault;  // what a wrong implementation would get wrong
  uint8_t decimals;
  int64_t bytes;
  const char* text;
};

class FormatByteSizeTest : public ::testing::TestWithParam<ByteSizeCase> {};

TEST_P(FormatByteSizeTest, MatchesTable) {
  const auto& c = GetParam();
  EXPECT_EQ(FormatByteSize(c.decimals, c.bytes), c.text) << c.fault;
}

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Table, FormatByteSizeTest,
    ::testing::Values(
        ByteSizeCase{"zero is plain bytes", 1, 0, "0B"},
        ByteSizeCase{"last plain-bytes value", 1, 1023, "1023B"},
        ByteSizeCase{"negative counts take the bytes branch", 1, -5, "-5B"},
        ByteSizeCase{"first KB value", 1, 1024, "1.0KB"},
        ByteSizeCase{"a tie rounds away from zero, not to even", 1, 1280, "1.3KB"},
        ByteSizeCase{"plain half", 1, 1536, "1.5KB"},
        ByteSizeCase{"no carry into the next unit", 1, 1048575, "1024.0KB"},
        ByteSizeCase{"first MB value", 1, 1048576, "1.0MB"},
        ByteSizeCase{"GB row divides by 2^30", 1, 3LL << 30, "3.0GB"},
        ByteSizeCase{"TB row", 2, (5LL << 40) + (1LL << 38), "5.25TB"},
        ByteSizeCase{"largest PB value, 18-digit precision", 1, (1LL << 60) - 1, "1024.0PB"},
        ByteSizeCase{"2^60 has no unit", 1, 1LL << 60, ""},
        ByteSizeCase{"largest 64-bit value has no unit", 1, kMax, ""},
        ByteSizeCase{"no decimals: no separator, tie up", 0, 1536, "2KB"},
        ByteSizeCase{"no decimals below the tie", 0, 1535, "1KB"},
        ByteSizeCase{"more decimals than needed are zero-padded", 3, 1536, "1.500KB"},
        ByteSizeCase{"many decimals show the exact quotient", 10, 1025, "1.0009765625KB"},
        ByteSizeCase{"rounding carries through nines", 2, 1048575, "1024.00KB"}),
    test::FaultName());

}  // namespace
}  // namespace qv
