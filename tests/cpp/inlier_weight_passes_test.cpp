#include "modules/inlier_weight_passes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "fixtures.h"
#include "modules/inlier_weight_estimator.h"

namespace registration {
namespace {

// Over the arguments the inlier weights take (a pair's exponent lies in -inf .. 0), the
// exponential is within an ulp or two of std::exp, and times a density factor and rounded to
// single precision it gives exactly std::exp's single-precision value.
TEST(InlierWeightPasses, ExponentialMatchesStdExpToDoubleRoundingAndSingleBitForBit) {
  struct Range {
    double low, high;
  };
  const Range ranges[] = {
      {-1e-12, 0.0}, {-1.0, 0.0}, {-20.0, -1.0}, {-120.0, -20.0}, {-200.0, -120.0}};
  std::mt19937 random(3);
  for (const Range& range : ranges) {
    std::uniform_real_distribution<double> uniform(range.low, range.high);
    std::vector<double> x(100003), y(x.size());  // an odd count: a partial group of four too
    for (double& value : x) value = uniform(random);
    inlier_passes::scaled_exponentials(x.data(), y.data(), static_cast<int64_t>(x.size()), 1.0);
    for (size_t i = 0; i < x.size(); ++i) {
      const double expected = std::exp(x[i]);
      ASSERT_LE(std::fabs(y[i] - expected), 4e-16 * expected) << x[i];
    }
    for (const double factor : {0.0398942, 0.398942, 3.98942}) {
      inlier_passes::scaled_exponentials(x.data(), y.data(), static_cast<int64_t>(x.size()),
                                         factor);
      for (size_t i = 0; i < x.size(); ++i) {
        const double expected = std::exp(x[i]) * factor;
        ASSERT_EQ(static_cast<float>(y[i]), static_cast<float>(expected)) << x[i];
      }
    }
  }
}

TEST(InlierWeightPasses, ExponentialEdges) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> x = {0.0, -0.0, -1e-300, -200.0, -250.0, -1e6, -inf};
  std::vector<double> y(x.size());
  inlier_passes::scaled_exponentials(x.data(), y.data(), static_cast<int64_t>(x.size()), 2.0);
  EXPECT_EQ(y[0], 2.0);
  EXPECT_EQ(y[1], 2.0);
  EXPECT_EQ(y[2], 2.0);
  // Below -200 every argument counts as -200: far below any single-precision density.
  for (size_t i = 3; i < x.size(); ++i) {
    EXPECT_EQ(y[i], y[3]) << x[i];
    EXPECT_EQ(static_cast<float>(y[i] * 2.0), 0.0f);
  }
}

// The 256-bit code, where the processor has it, gives the bits of the 128-bit code: pairs
// summed in order (few pairs) and in lanes (many), with and without the normal factor, and with
// an outlier density below single precision.
TEST(InlierWeightPasses, WideAndBaselineCodeGiveTheSameBits) {
  if (!inlier_passes::wide_path_available()) GTEST_SKIP() << "no AVX2 on this processor";
  struct Case {
    Eigen::Index n;
    float kappa;
    bool use_normals;
  };
  const Case cases[] = {
      {301, 3.0f, true}, {20003, 3.0f, true}, {20003, 2.0f, false}, {5003, 16.0f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    const PointFeatures floating = testing::ellipsoid_points(c.n, 7);
    PointFeatures corresponding = floating;
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    for (Eigen::Index j = 0; j < c.n; ++j) {
      for (int k = 0; k < 6; ++k) corresponding(j, k) += noise(random) * (j % 13 == 0 ? 20 : 1);
    }
    WeightVector flags = WeightVector::Ones(c.n);
    for (Eigen::Index j = 0; j < c.n; j += 7) flags(j) = 0.0f;
    WeightVector weights[2];
    for (int path = 0; path < 2; ++path) {
      inlier_passes::use_path(path == 0 ? inlier_passes::Path::baseline
                                        : inlier_passes::Path::automatic);
      InlierWeightEstimator estimator;
      estimator.set_inputs(floating, corresponding, flags);
      estimator.set_output(weights[path]);
      estimator.set_parameters(c.kappa, c.use_normals);
      estimator.update();
    }
    inlier_passes::use_path(inlier_passes::Path::automatic);
    ASSERT_EQ(weights[0].size(), c.n);
    EXPECT_GT(weights[0].maxCoeff(), 0.1f);
    EXPECT_EQ(std::memcmp(weights[0].data(), weights[1].data(), sizeof(float) * c.n), 0);
  }
}

}  // namespace
}  // namespace registration
