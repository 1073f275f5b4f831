#include "modules/exponential_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace registration {
namespace {

// Over the arguments the inlier weights take (a pair's exponent lies in -inf .. 0), the block
// exponential is within an ulp or two of std::exp, and once scaled by the density factor and
// rounded to single precision it gives exactly std::exp's single-precision value.
TEST(ExponentialBlock, MatchesStdExpToDoubleRoundingAndSingleBitForBit) {
  struct Range {
    double low, high;
  };
  const Range ranges[] = {
      {-1e-12, 0.0}, {-1.0, 0.0}, {-20.0, -1.0}, {-120.0, -20.0}, {-200.0, -120.0}};
  std::mt19937 random(3);
  for (const Range& range : ranges) {
    std::uniform_real_distribution<double> uniform(range.low, range.high);
    std::vector<double> x(100003), y(x.size());  // an odd count: the one-at-a-time tail too
    for (double& value : x) value = uniform(random);
    exponential_block(x.data(), y.data(), static_cast<int64_t>(x.size()));
    for (size_t i = 0; i < x.size(); ++i) {
      const double expected = std::exp(x[i]);
      ASSERT_LE(std::fabs(y[i] - expected), 4e-16 * expected) << x[i];
      for (const double factor : {0.0398942, 0.398942, 3.98942}) {
        ASSERT_EQ(static_cast<float>(y[i] * factor), static_cast<float>(expected * factor)) << x[i];
      }
    }
  }
}

TEST(ExponentialBlock, EdgesAndTheSameBitsInPacketsAndOneAtATime) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> x = {0.0, -0.0, -1e-300, -0.5, -200.0, -250.0, -1e6, -inf, -3.25};
  std::vector<double> y(x.size());
  exponential_block(x.data(), y.data(), static_cast<int64_t>(x.size()));
  EXPECT_EQ(y[0], 1.0);
  EXPECT_EQ(y[1], 1.0);
  EXPECT_EQ(y[2], 1.0);
  // Below -200 every argument counts as -200: far below any single-precision density.
  for (size_t i = 4; i < 8; ++i) {
    EXPECT_EQ(y[i], y[4]);
    EXPECT_EQ(static_cast<float>(y[i] * 4.0), 0.0f);
  }
  for (size_t i = 0; i < x.size(); ++i) {
    double one;
    exponential_block(&x[i], &one, 1);
    EXPECT_EQ(one, y[i]) << x[i];
  }
}

}  // namespace
}  // namespace registration
