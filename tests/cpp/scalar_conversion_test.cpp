/*
 * Pins down how doubles become counts, floats and flags, above all where a plain cast would be
 * undefined or surprising: NaN, negative or huge values, and values too small for a float. Each
 * conversion is checked directly against a fixed expected value.
 */
#include "common/exchange/scalar_conversion.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace meshreg {
namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

TEST(ToCount, TruncatesTowardZeroOverTheWholeUnsignedRange) {
  struct Case {
    double value;
    uint64_t expected;
  };
  // Casting NaN, -1 or anything from 2^64 up to an unsigned integer is undefined in C++, so fixed
  // answers are required: 0 for the first two, the maximum for the last.
  const Case cases[] = {
      {0.0, 0},
      {0.5, 0},
      {2.7, 2},
      {3.9, 3},
      {1e15 + 0.5, 1000000000000000},
      {9223372036854775808.0, uint64_t{1} << 63},           // 2^63: top bit set
      {9223372036854777856.0, (uint64_t{1} << 63) + 2048},  // next double above 2^63
      {18446744073709549568.0, 18446744073709549568ull},    // largest double below 2^64
      {nan, 0},
      {-1.0, 0},
      {inf, std::numeric_limits<uint64_t>::max()},
      {1e30, std::numeric_limits<uint64_t>::max()},
  };
  for (const Case& c : cases) EXPECT_EQ(to_count(c.value), c.expected) << c.value;
}

TEST(ToSingle, RoundsToNearestAndSaturatesLikeIeee) {
  EXPECT_EQ(to_single(0.99), 0.99f);
  EXPECT_EQ(to_single(1.0 / 3.0), 1.0f / 3.0f);
  EXPECT_EQ(to_single(1e300), std::numeric_limits<float>::infinity());
  EXPECT_EQ(to_single(-1e300), -std::numeric_limits<float>::infinity());
  // The excess is far below half a float step at this size, so it rounds back to FLT_MAX instead
  // of infinity.
  EXPECT_EQ(to_single(static_cast<double>(FLT_MAX) * (1 + 1e-9)), FLT_MAX);
  EXPECT_TRUE(std::isnan(to_single(nan)));
  EXPECT_EQ(to_single(1e-50), 0.0f);
}

TEST(Flags, NonZeroIsTrueAndNanCounts) {
  struct Case {
    double value;
    bool flag;
    bool single_flag;
  };
  // 1e-50 separates the two functions: it is non-zero as a double but becomes 0 as a float.
  const Case cases[] = {{1.0, true, true},    {-1.0, true, true},  {0.5, true, true},
                        {nan, true, true},    {0.0, false, false}, {-0.0, false, false},
                        {1e-50, true, false}, {inf, true, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(to_flag(c.value), c.flag) << c.value;
    EXPECT_EQ(to_single_flag(c.value), c.single_flag) << c.value;
  }
}

}  // namespace
}  // namespace meshreg
