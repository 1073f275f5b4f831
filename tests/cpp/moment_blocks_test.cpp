#include "meshreg/modules/pose_fit/moment_blocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "fixtures.h"
#include "meshreg/modules/pose_fit/fit_moments.h"

namespace meshreg {
namespace {

bool same_bits(const FitMoments& a, const FitMoments& b) {
  return std::memcmp(&a.weight, &b.weight, sizeof a.weight) == 0 &&
         std::memcmp(a.a_mean.data(), b.a_mean.data(), sizeof(double) * 3) == 0 &&
         std::memcmp(a.b_mean.data(), b.b_mean.data(), sizeof(double) * 3) == 0 &&
         std::memcmp(a.cross.data(), b.cross.data(), sizeof(double) * 9) == 0 &&
         std::memcmp(&a.spread, &b.spread, sizeof a.spread) == 0 &&
         std::memcmp(&a.a_largest, &b.a_largest, sizeof a.a_largest) == 0;
}

// The code that sums two blocks at once, where the processor has it, gives the bits of the
// one-block code: point counts with and without a block left over after the pairs and a partial
// block, several chunks, weights that are 0 over the first blocks, points far from the origin.
TEST(MomentBlocks, PairsGiveTheBitsOfSingleBlocks) {
  if (!moment_blocks::pairs_available()) GTEST_SKIP() << "no AVX2 on this processor";
  struct Case {
    Eigen::Index n;
    float offset;
    Eigen::Index unweighted;  // leading points with weight 0
  };
  const Case cases[] = {{128, 0.0f, 0},        {129, 0.0f, 0},    {200, 5.0f, 0},
                        {1002, 1000.0f, 0},    {9001, 0.0f, 300}, {20000, -3e4f, 0},
                        {4096 + 192, 1.0f, 70}};
  std::mt19937 random(17);
  std::uniform_real_distribution<float> uniform(0.0f, 2.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    PointFeatures floating = testing::ellipsoid_points(c.n, 3);
    PointFeatures corresponding = testing::ellipsoid_points(c.n, 5);
    floating.leftCols<3>().array() += c.offset;
    corresponding.leftCols<3>().array() -= 0.5f * c.offset;
    WeightVector weights(c.n);
    for (Eigen::Index k = 0; k < c.n; ++k) weights(k) = k < c.unweighted ? 0.0f : uniform(random);
    const float* a[3] = {floating.col(0).data(), floating.col(1).data(), floating.col(2).data()};
    const float* b[3] = {corresponding.col(0).data(), corresponding.col(1).data(),
                         corresponding.col(2).data()};
    moment_blocks::use_pairs(false);
    const FitMoments single = fit_moments(a, b, weights.data(), c.n);
    moment_blocks::use_pairs(true);
    EXPECT_GT(single.weight, 0.0);
    for (const auto code :
         {moment_blocks::PairCode::one_walk, moment_blocks::PairCode::two_walks}) {
      if (!moment_blocks::pair_code_available(code)) continue;
      moment_blocks::prefer_pair_code(code);
      const FitMoments pairs = fit_moments(a, b, weights.data(), c.n);
      EXPECT_TRUE(same_bits(single, pairs))
          << (code == moment_blocks::PairCode::one_walk ? "one walk" : "two walks");
    }
    moment_blocks::prefer_pair_code(moment_blocks::PairCode::one_walk);
  }
}

}  // namespace
}  // namespace meshreg
