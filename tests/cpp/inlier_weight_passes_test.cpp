#include "meshreg/modules/match_trust/inlier_weight_passes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "fixtures.h"
#include "meshreg/modules/match_trust/inlier_weight_estimator.h"

namespace meshreg {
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

// The wider paths this processor has.
std::vector<inlier_passes::Path> wide_paths() {
  std::vector<inlier_passes::Path> paths;
  for (const auto path : {inlier_passes::Path::avx2, inlier_passes::Path::avx512}) {
    if (inlier_passes::path_available(path)) paths.push_back(path);
  }
  return paths;
}

// Every wider path the processor has gives the bits of the 128-bit code: the exponentials
// themselves (an odd count: a partial group too), and the weights, pairs summed in order (few
// pairs) and in lanes (many), with and without the normal factor, and with an outlier density
// below single precision.
TEST(InlierWeightPasses, EveryPathGivesTheBitsOfTheBaselineCode) {
  const std::vector<inlier_passes::Path> paths = wide_paths();
  if (paths.empty()) GTEST_SKIP() << "no AVX2 or AVX-512 on this processor";

  std::mt19937 random(5);
  std::uniform_real_distribution<double> uniform(-230.0, 0.0);
  std::vector<double> x(20005);
  for (double& value : x) value = uniform(random);
  x[0] = 0.0;
  x[1] = -1e-300;
  std::vector<double> expected(x.size()), y(x.size());
  inlier_passes::use_path(inlier_passes::Path::baseline);
  inlier_passes::scaled_exponentials(x.data(), expected.data(), static_cast<int64_t>(x.size()),
                                     0.398942);
  for (const inlier_passes::Path path : paths) {
    inlier_passes::use_path(path);
    inlier_passes::scaled_exponentials(x.data(), y.data(), static_cast<int64_t>(x.size()),
                                       0.398942);
    EXPECT_EQ(std::memcmp(expected.data(), y.data(), sizeof(double) * x.size()), 0)
        << "path " << static_cast<int>(path);
  }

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
    std::normal_distribution<float> noise(0.0f, 0.2f);
    for (Eigen::Index j = 0; j < c.n; ++j) {
      for (int k = 0; k < 6; ++k) corresponding(j, k) += noise(random) * (j % 13 == 0 ? 20 : 1);
    }
    WeightVector flags = WeightVector::Ones(c.n);
    for (Eigen::Index j = 0; j < c.n; j += 7) flags(j) = 0.0f;
    const auto weights_on = [&](inlier_passes::Path path) {
      inlier_passes::use_path(path);
      WeightVector weights;
      InlierWeightEstimator estimator;
      estimator.set_inputs(floating, corresponding, flags);
      estimator.set_output(weights);
      estimator.set_parameters(c.kappa, c.use_normals);
      estimator.update();
      return weights;
    };
    const WeightVector baseline = weights_on(inlier_passes::Path::baseline);
    ASSERT_EQ(baseline.size(), c.n);
    EXPECT_GT(baseline.maxCoeff(), 0.1f);
    for (const inlier_passes::Path path : paths) {
      const WeightVector weights = weights_on(path);
      EXPECT_EQ(std::memcmp(baseline.data(), weights.data(), sizeof(float) * c.n), 0)
          << "path " << static_cast<int>(path);
    }
  }
  inlier_passes::use_path(inlier_passes::Path::automatic);
}

}  // namespace
}  // namespace meshreg
