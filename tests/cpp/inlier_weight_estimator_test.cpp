/*
 * Checks InlierWeightEstimator, which turns pairs of features and starting flags into one weight
 * per pair and warns when the normals disagree. Most tests build pairs with a small generator, run
 * them through estimate(), and compare the weights with literal_weights(), with hand-derived
 * values, or with a second run. Where the literal formula breaks down to NaN, the tests first
 * assert that it does, then demand a finite limiting result. The last tests compare runs on
 * different thread counts bit for bit.
 */
#include "meshreg/modules/match_trust/inlier_weight_estimator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "meshreg/core/threads.h"
#include "fixtures.h"
#include "message_capture.h"

namespace meshreg {
namespace {

using testing::ellipsoid_points;

// Tests compare this with the whole captured output, so the wording, the line split and the final
// newline must all match what the estimator prints.
const std::string normals_warning =
    "Warning: very low inlier weights due to surface normals. Are you sure one of the surfaces "
    "doesn't have its vertex normals flipped?\n";

// Result of one run: the weights and the text sent to the message sink, which is empty when
// nothing was reported.
struct Estimate {
  WeightVector weights;
  std::string output;
};

// Runs a fresh estimator, so no state carries over between calls. The capture and the weights are
// declared before the estimator that is given them and so outlive it; the weights are filled by
// update() and must not be read earlier.
Estimate estimate(const PointFeatures& floating, const PointFeatures& corresponding,
                  const WeightVector& flags, float kappa, bool use_normals) {
  testing::MessageCapture capture;
  WeightVector weights;
  InlierWeightEstimator estimator;
  estimator.set_message_sink(&capture);
  estimator.set_inputs(floating, corresponding, flags);
  estimator.set_output(weights);
  estimator.set_parameters(kappa, use_normals);
  estimator.update();
  return {weights, capture.text()};
}

// The weighting written out step by step, in the order and precision of its definition, with no
// protection of any kind: ten passes of scale estimate and inlier probability, then the normal
// factor.
WeightVector literal_weights(const PointFeatures& f, const PointFeatures& c,
                             const WeightVector& flags, float kappa, bool use_normals) {
  const Eigen::Index n = f.rows();
  WeightVector w = flags;
  std::vector<float> r(n);
  for (Eigen::Index j = 0; j < n; ++j) {
    float sum = 0.0f;
    // All six columns count, so differing normals raise the residual even when use_normals is
    // false; that switch only governs the factor applied after the passes.
    for (int k = 0; k < 6; ++k) sum += (c(j, k) - f(j, k)) * (c(j, k) - f(j, k));
    r[j] = sum;
  }
  // Each pass estimates the scale from the weights the previous pass left, then lowers those
  // weights. A pair that starts at 0 adds nothing to either sum and stays at 0, as long as its
  // residual is finite.
  for (int pass = 0; pass < 10; ++pass) {
    float s_sum = 0.0f;
    float w_sum = 0.0f;
    for (Eigen::Index j = 0; j < n; ++j) {
      s_sum += r[j] * w(j);
      w_sum += w(j);
    }
    const float s = std::sqrt(s_sum / w_sum);
    float sigma;
    // Holds the scale within 0.1 to 10. A NaN scale fails both comparisons and passes through
    // unchanged, which is how 0 / 0 shows up in the result; tests below rely on seeing it.
    if (s < 0.1f) {
      sigma = 0.1f;
    } else {
      sigma = s > 10.0f ? 10.0f : s;
    }
    const double factor = 1.0 / (static_cast<double>(sigma) * std::sqrt(6.28318));
    // The outlier density is the inlier density at a distance of kappa sigma. Rounding to single
    // precision can make it exactly 0: with kappa 16, exp(-128) is about 3e-56, below the smallest
    // float.
    const float p_out = static_cast<float>(
        std::exp(-0.5 * static_cast<double>(kappa) * static_cast<double>(kappa)) * factor);
    const double variance = static_cast<double>(sigma) * static_cast<double>(sigma);
    for (Eigen::Index j = 0; j < n; ++j) {
      const float p_in =
          static_cast<float>(std::exp(-0.5 * static_cast<double>(r[j]) / variance) * factor);
      // A pair at a distance of kappa sigma gets 0.5, nearer ones more. With kappa 3 a zero
      // residual gives 1 / (1 + exp(-4.5)), about 0.989. If both densities have rounded to 0, this
      // is 0 / 0 and the weight becomes NaN.
      const float q = p_in / (p_in + p_out);
      w(j) = q * w(j);
    }
  }
  if (use_normals) {
    for (Eigen::Index j = 0; j < n; ++j) {
      const float d = f(j, 3) * c(j, 3) + f(j, 4) * c(j, 4) + f(j, 5) * c(j, 5);
      // Maps the dot product of unit normals from -1 .. 1 to 0 .. 1: equal normals keep the
      // weight, perpendicular ones halve it, opposite ones remove it.
      const float m = static_cast<float>(0.5 * static_cast<double>(d) + 0.5);
      w(j) = m * w(j);
    }
  }
  return w;
}

// Stricter than ==: 0.0 and -0.0 differ here, while NaNs with equal bits match. Callers that could
// meet NaN therefore check for finite values separately. Sizes are compared first so that memcmp
// never reads past the shorter vector.
bool same_bits(const WeightVector& a, const WeightVector& b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), sizeof(float) * static_cast<size_t>(a.size())) == 0;
}

// Corresponding features = floating features disturbed by Gaussian noise of the given scale in
// positions and normals (normals renormalised); a share of the pairs become gross outliers.
PointFeatures disturbed(const PointFeatures& points, float position_noise, float normal_noise,
                        double outlier_share, float outlier_offset, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> gaussian(0.0f, 1.0f);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  PointFeatures out = points;
  for (Eigen::Index j = 0; j < points.rows(); ++j) {
    for (int k = 0; k < 3; ++k) out(j, k) += position_noise * gaussian(random);
    // The draw happens for every pair, whatever the share, so changing the share leaves the noise
    // of a given seed on the same random sequence. A share of 0 yields no outliers, as no draw is
    // below 0.
    if (uniform(random) < outlier_share) out(j, 0) += outlier_offset;
    Eigen::Vector3f normal = out.row(j).segment<3>(3).transpose();
    for (int k = 0; k < 3; ++k) normal(k) += normal_noise * gaussian(random);
    out.row(j).segment<3>(3) = normal.normalized().transpose();
  }
  return out;
}

// Starting weights: 0 for pairs left out, otherwise 1 or, if fractional, a value from 0 to 1. The
// fractional mode takes a second draw for each pair kept, so the same seed selects different pairs
// in the two modes.
WeightVector random_flags(Eigen::Index n, double share_of_ones, bool fractional, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  WeightVector flags(n);
  for (Eigen::Index j = 0; j < n; ++j) {
    const bool on = uniform(random) < share_of_ones;
    flags(j) = on ? (fractional ? static_cast<float>(uniform(random)) : 1.0f) : 0.0f;
  }
  return flags;
}

// Equal bits require the estimator to add its sums in the same order as literal_weights, so the
// number of pairs here has to stay small; the test with 60000 pairs allows for rounding instead.
TEST(InlierWeightEstimator, OrdinaryInputsGiveTheLiteralResultBitForBit) {
  struct Case {
    const char* name;
    float position_noise, normal_noise;
    double outlier_share;
    float outlier_offset;
    double share_of_ones;
    bool fractional_flags;
    float kappa;
    bool use_normals;
  };
  // Noise sets the scale: 15 per coordinate gives a distance near 26, above the clamp at 10, and
  // 0.002 stays far below 0.1. Kappa 16 makes the outlier density 0 in single precision, so every
  // pair that still has an inlier density gets probability 1.
  const Case cases[] = {
      {"noisy pairs", 0.05f, 0.1f, 0.0, 0.0f, 0.8, false, 3.0f, true},
      {"with outliers", 0.05f, 0.1f, 0.1, 2.0f, 0.9, false, 3.0f, true},
      {"scale below its lower clamp", 0.002f, 0.01f, 0.0, 0.0f, 1.0, false, 3.0f, true},
      {"scale above its upper clamp", 15.0f, 0.5f, 0.0, 0.0f, 1.0, false, 3.0f, false},
      {"small kappa", 0.05f, 0.1f, 0.05, 1.0f, 0.8, false, 1.5f, false},
      {"kappa 0", 0.05f, 0.1f, 0.0, 0.0f, 1.0, false, 0.0f, true},
      {"outlier density below single range", 0.1f, 0.1f, 0.0, 0.0f, 1.0, false, 16.0f, true},
      {"fractional starting weights", 0.05f, 0.2f, 0.1, 1.0f, 0.7, true, 2.5f, true},
      {"flipped normals", 0.05f, 3.0f, 0.0, 0.0f, 1.0, false, 3.0f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PointFeatures floating = ellipsoid_points(500, 11);
    const PointFeatures corresponding =
        disturbed(floating, c.position_noise, c.normal_noise, c.outlier_share, c.outlier_offset, 5);
    const WeightVector flags = random_flags(500, c.share_of_ones, c.fractional_flags, 3);
    const WeightVector expected =
        literal_weights(floating, corresponding, flags, c.kappa, c.use_normals);
    // Keeps the cases ordinary: a NaN in the expected weights would mean that the literal formula
    // had broken down and could not serve as a reference.
    ASSERT_TRUE(expected.allFinite());
    const Estimate result = estimate(floating, corresponding, flags, c.kappa, c.use_normals);
    EXPECT_TRUE(same_bits(result.weights, expected));
    // Guards against a case in which all weights vanish and the comparison shows nothing.
    EXPECT_GT(result.weights.maxCoeff(), 0.0f);
  }
}

// Pairs whose floating point is the origin with normal (0, 0, 1) and whose corresponding point is
// shifted along x by the given offset: the residual of pair j is offsets[j]^2.
struct ShiftedPairs {
  PointFeatures floating, corresponding;
};
ShiftedPairs shifted_pairs(const std::vector<float>& offsets) {
  const auto n = static_cast<Eigen::Index>(offsets.size());
  ShiftedPairs pairs{PointFeatures::Zero(n, 6), PointFeatures::Zero(n, 6)};
  // Identical unit normals add nothing to the residual and give a normal factor of exactly 1, so
  // only the x offsets decide the weights.
  pairs.floating.col(5).setOnes();
  pairs.corresponding.col(5).setOnes();
  for (Eigen::Index j = 0; j < n; ++j) pairs.corresponding(j, 0) = offsets[j];
  return pairs;
}

// Weight after ten passes of a fixed probability 1 / (1 + exp(exponent)).
double tenth_power_of_probability(double exponent) {
  // Both densities share one normalisation, which cancels, so the exponent is residual / (2
  // sigma^2) - kappa^2 / 2. With kappa 3 and residual 0 it is -4.5, the probability is 0.989 and
  // the tenth power about 0.895.
  return std::pow(1.0 / (1.0 + std::exp(exponent)), 10);
}

TEST(InlierWeightEstimator, KnownWeights) {
  struct Case {
    const char* name;
    std::vector<float> offsets;
    std::vector<float> flags;
    float kappa;
    // A negative entry marks a weight that is not checked, 0 demands exactly 0, and other values
    // are met within 2e-6.
    std::vector<double> expected;
  };
  const double zero_residual = tenth_power_of_probability(-4.5);  // sigma held at 0.1
  const double one_sigma = tenth_power_of_probability(-4.0);      // residual distance = sigma
  // Distance 20 has residual 400, and 400 / (2 * 100) - 4.5 = -2.5.
  const double clamped = tenth_power_of_probability(-2.5);        // sigma 10 for a distance of 20
  // Distance 0.01 has residual 0.0001, and 0.0001 / (2 * 0.01) = 0.005 is added to -4.5.
  const double below_clamp = tenth_power_of_probability(-4.5 + 0.005);
  // Wherever a nonzero weight is checked, the flagged pairs share one residual. Their weighted
  // mean then equals that residual whatever the weights are, so the scale is the same in all ten
  // passes and the closed form holds. In the second case, counting the far pair would lift the
  // first scale from 0.1 to about 1.
  const Case cases[] = {
      {"all residuals 0",
       {0, 0, 0, 0, 0},
       {1, 1, 1, 1, 1},
       3.0f,
       {zero_residual, zero_residual, zero_residual, zero_residual, zero_residual}},
      {"unflagged far pair stays out",
       {0.1f, 0.1f, 0.1f, 2.0f},
       {1, 1, 1, 0},
       3.0f,
       {one_sigma, one_sigma, one_sigma, 0.0}},
      {"scale clamped at 10", {20, 20, 20}, {1, 1, 1}, 3.0f, {clamped, clamped, clamped}},
      {"scale clamped at 0.1", {0.01f, 0.01f}, {1, 1}, 3.0f, {below_clamp, below_clamp}},
      {"flag 0 ends at 0", {0.5f, 0.5f, 0.0f}, {1, 0, 1}, 3.0f, {-1, 0.0, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ShiftedPairs pairs = shifted_pairs(c.offsets);
    const WeightVector flags = Eigen::Map<const WeightVector>(c.flags.data(), c.flags.size());
    const Estimate result = estimate(pairs.floating, pairs.corresponding, flags, c.kappa, true);
    ASSERT_EQ(result.weights.size(), static_cast<Eigen::Index>(c.expected.size()));
    for (size_t j = 0; j < c.expected.size(); ++j) {
      if (c.expected[j] < 0) continue;  // only the zero matters in this case
      if (c.expected[j] == 0.0) {
        EXPECT_EQ(result.weights(j), 0.0f) << "pair " << j;
      } else {
        EXPECT_NEAR(result.weights(j), c.expected[j], 2e-6) << "pair " << j;
      }
    }
    EXPECT_EQ(result.output, "");
  }
}

// Unit normals of the corresponding point against (0, 0, 1) of the floating point.
struct NormalCase {
  const char* name;
  Eigen::Vector3f corresponding_normal;
  // Equals (1 + dot) / 2, where the dot product is just the z component of the corresponding
  // normal; 60 degrees gives (1 + 0.5) / 2 = 0.75. All four factors are exact in single precision,
  // which permits an exact comparison.
  float factor;
};
const NormalCase normal_cases[] = {
    {"equal", {0, 0, 1}, 1.0f},
    {"60 degrees", {0, 0.8660254f, 0.5f}, 0.75f},
    {"perpendicular", {1, 0, 0}, 0.5f},
    {"opposite", {0, 0, -1}, 0.0f},
};

PointFeatures with_normals(const std::vector<Eigen::Vector3f>& normals) {
  PointFeatures points = PointFeatures::Zero(static_cast<Eigen::Index>(normals.size()), 6);
  for (size_t j = 0; j < normals.size(); ++j) {
    // Spreads the points along x by pair number. Two sets built here with the same length share
    // their positions, so their residuals come from the normals alone.
    points.row(j).head<3>() << 0.01f * j, 0.0f, 0.0f;
    points.row(j).segment<3>(3) = normals[j].transpose();
  }
  return points;
}

TEST(InlierWeightEstimator, NormalFactorScalesEachWeightByTheNormalsAgreement) {
  std::vector<Eigen::Vector3f> floating_normals, corresponding_normals;
  for (const NormalCase& c : normal_cases) {
    floating_normals.emplace_back(0, 0, 1);
    corresponding_normals.push_back(c.corresponding_normal);
  }
  const PointFeatures floating = with_normals(floating_normals);
  PointFeatures corresponding = with_normals(corresponding_normals);
  corresponding.col(0) *= 2.0f;  // position residuals differ from pair to pair
  const WeightVector flags = WeightVector::Ones(floating.rows());

  // Both runs go through the same ten passes, since the normals are part of the residual either
  // way; only the final multiplication differs.
  const Estimate off = estimate(floating, corresponding, flags, 3.0f, false);
  const Estimate on = estimate(floating, corresponding, flags, 3.0f, true);
  for (size_t j = 0; j < std::size(normal_cases); ++j) {
    SCOPED_TRACE(normal_cases[j].name);
    // A weight of 0 would satisfy the next comparison for any factor.
    EXPECT_GT(off.weights(j), 0.0f);
    EXPECT_EQ(on.weights(j), normal_cases[j].factor * off.weights(j));
  }
}

TEST(InlierWeightEstimator, WarnsOnlyWhenTheMeanNormalFactorIsBelowOneHalf) {
  const Eigen::Vector3f equal(0, 0, 1), perpendicular(1, 0, 0), opposite(0, 0, -1);
  // The dot product with (0, 0, 1) is about -0.01, so the factor is about 0.495.
  const Eigen::Vector3f just_beyond = Eigen::Vector3f(1, 0, -0.01f).normalized();
  struct Case {
    const char* name;
    std::vector<Eigen::Vector3f> corresponding_normals;  // against (0, 0, 1)
    bool use_normals;
    bool warns;
  };
  // The limit itself does not warn: one opposite and one equal normal average (0 + 1) / 2 = 0.5
  // and stay silent, while a second opposite one lowers the mean to 1/3. Two perpendicular normals
  // and the one just beyond average about 0.498, enough to warn. With no pairs there is no mean,
  // and nothing may be printed.
  const Case cases[] = {
      {"all perpendicular: mean exactly 0.5",
       {perpendicular, perpendicular, perpendicular},
       true,
       false},
      {"one just beyond perpendicular", {perpendicular, perpendicular, just_beyond}, true, true},
      {"all opposite", {opposite, opposite}, true, true},
      {"opposite balanced by equal", {opposite, equal}, true, false},
      {"more opposite than equal", {opposite, equal, opposite}, true, true},
      {"all opposite, normals off", {opposite, opposite}, false, false},
      {"no pairs", {}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PointFeatures floating =
        with_normals(std::vector<Eigen::Vector3f>(c.corresponding_normals.size(), equal));
    const PointFeatures corresponding = with_normals(c.corresponding_normals);
    const WeightVector flags = WeightVector::Ones(floating.rows());
    const Estimate result = estimate(floating, corresponding, flags, 3.0f, c.use_normals);
    EXPECT_EQ(result.output, c.warns ? normals_warning : "");
    EXPECT_EQ(result.weights.size(), floating.rows());
    EXPECT_TRUE(result.weights.allFinite());
  }
}

// Squared differences and dot products do not change when the two sides are exchanged, so the
// results must agree in every bit, not just closely.
TEST(InlierWeightEstimator, SwappingFloatingAndCorrespondingGivesTheSameWeights) {
  const PointFeatures a = ellipsoid_points(400, 2);
  const PointFeatures b = disturbed(a, 0.1f, 1.0f, 0.1, 1.5f, 9);
  const WeightVector flags = random_flags(400, 0.9, false, 4);
  const Estimate forward = estimate(a, b, flags, 3.0f, true);
  const Estimate backward = estimate(b, a, flags, 3.0f, true);
  EXPECT_TRUE(same_bits(forward.weights, backward.weights));
  EXPECT_EQ(forward.output, backward.output);
}

TEST(InlierWeightEstimator, NoWeightLeftGivesZerosNotNaN) {
  struct Case {
    const char* name;
    std::vector<float> offsets;
    std::vector<float> flags;
  };
  // Zero flags leave nothing to average from the first pass on. In the second case the scale is
  // clamped at 10, and the nearest pair has exp(-1e6 / 200) = exp(-5000), which is 0 even in
  // double precision. The outlier density is still positive, so the first pass sets every weight
  // to 0.
  const Case cases[] = {
      {"every flag 0", {0.1f, 0.2f, 5.0f}, {0, 0, 0}},
      {"every pair beyond reach of the clamped scale", {1000, 2000, 1500}, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ShiftedPairs pairs = shifted_pairs(c.offsets);
    const WeightVector flags = Eigen::Map<const WeightVector>(c.flags.data(), c.flags.size());
    // Unguarded, the scale of a later pass is 0 / 0 and every weight NaN.
    ASSERT_TRUE(literal_weights(pairs.floating, pairs.corresponding, flags, 3.0f, true).hasNaN());
    for (bool use_normals : {false, true}) {
      const Estimate result =
          estimate(pairs.floating, pairs.corresponding, flags, 3.0f, use_normals);
      EXPECT_EQ(result.weights, WeightVector::Zero(flags.size()));
      EXPECT_EQ(result.output, "");
    }
  }
}

// The mean normal factor is taken over all pairs, whatever their weights. Returning early because
// no weight is left would lose the warning.
TEST(InlierWeightEstimator, EveryFlagZeroStillChecksTheNormals) {
  const PointFeatures floating = with_normals({{0, 0, 1}, {0, 0, 1}});
  const PointFeatures corresponding = with_normals({{0, 0, -1}, {0, 0, -1}});
  const Estimate result = estimate(floating, corresponding, WeightVector::Zero(2), 3.0f, true);
  EXPECT_EQ(result.weights, WeightVector::Zero(2));
  EXPECT_EQ(result.output, normals_warning);
}

TEST(InlierWeightEstimator, BothDensitiesBelowSingleRangeGiveTheLimitingProbability) {
  // With kappa 20 the outlier density, exp(-200) times the normalisation, is 0 in single
  // precision, and so is the inlier density of a pair whose residual is far beyond 200 sigma^2.
  const float kappa = 20.0f;
  struct Case {
    const char* name;
    std::vector<float> offsets;
    std::vector<double> expected;
  };
  // Equal residuals keep the scale at its upper clamp 10 in every pass; a residual of 39800 then
  // sits one unit of exponent nearer than the outlier density: q = 1 / (1 + exp(-1)) per pass.
  const float equal_offset = std::sqrt(39800.0f);
  // Starts from the rounded single-precision square instead of 39800: the rounding alone could
  // shift the expected weight by more than the relative tolerance of 3e-6 used below.
  const double equal_residual = static_cast<double>(equal_offset * equal_offset);
  // The exponent is close to -200 + 199 = -1, so the probability is about 0.731 per pass and the
  // weight about 0.044 after ten.
  const double limit = tenth_power_of_probability(-200.0 + 0.5 * equal_residual / 100.0);
  // In the first case the far pair pushes the first scale to the clamp at 10, where its exponent
  // 1e6 / 200 = 5000 is far beyond the 200 of the outlier density, so its probability tends to 0.
  // For the near pairs the outlier density is negligible and the weight stays exactly 1.
  const Case cases[] = {
      {"far pair among near ones tends to 0",
       {0.1f, 0.2f, 0.1f, 0.3f, 0.2f, 0.1f, 0.2f, 0.1f, 0.3f, 1000.0f},
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
      {"both densities vanish at a moderate exponent difference",
       {equal_offset, equal_offset, equal_offset},
       {limit, limit, limit}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ShiftedPairs pairs = shifted_pairs(c.offsets);
    const WeightVector flags = WeightVector::Ones(static_cast<Eigen::Index>(c.offsets.size()));
    // Proves that the case really reaches 0 / 0 in the plain formula.
    ASSERT_TRUE(literal_weights(pairs.floating, pairs.corresponding, flags, kappa, true).hasNaN());
    const Estimate result = estimate(pairs.floating, pairs.corresponding, flags, kappa, true);
    ASSERT_TRUE(result.weights.allFinite());
    for (size_t j = 0; j < c.expected.size(); ++j) {
      if (c.expected[j] == 0.0 || c.expected[j] == 1.0) {
        EXPECT_EQ(result.weights(j), static_cast<float>(c.expected[j])) << "pair " << j;
      } else {
        EXPECT_NEAR(result.weights(j), c.expected[j], 3e-6 * c.expected[j]) << "pair " << j;
      }
    }
  }
}

TEST(InlierWeightEstimator, UnflaggedPairWithOverflowingResidualDoesNotReachTheOthers) {
  // The residual of the last pair overflows single precision; with flag 0 it must stay out of
  // every scale estimate exactly like any other unflagged pair.
  const PointFeatures floating = ellipsoid_points(50, 21);
  const PointFeatures corresponding = disturbed(floating, 0.05f, 0.1f, 0.0, 0.0f, 8);
  const WeightVector flags = WeightVector::Ones(50);
  const Estimate without = estimate(floating, corresponding, flags, 3.0f, true);

  PointFeatures floating_plus(51, 6), corresponding_plus(51, 6);
  floating_plus << floating, PointFeatures::Zero(1, 6);
  corresponding_plus << corresponding, PointFeatures::Zero(1, 6);
  // The square, 9e38, exceeds the largest float, about 3.4e38, and becomes infinity. Multiplying
  // by the flag is not enough to exclude the pair, because infinity times 0 is NaN and would spoil
  // the scale of all the others.
  corresponding_plus(50, 0) = 3e19f;
  WeightVector flags_plus(51);
  flags_plus << flags, 0.0f;
  const Estimate with = estimate(floating_plus, corresponding_plus, flags_plus, 3.0f, true);

  ASSERT_EQ(with.weights.size(), 51);
  EXPECT_TRUE(same_bits(with.weights.head(50), without.weights));
  EXPECT_EQ(with.weights(50), 0.0f);
}

TEST(InlierWeightEstimator, WeightsTakeTheLengthOfTheFlagsWhateverTheyHeld) {
  const PointFeatures floating = ellipsoid_points(30, 1);
  const PointFeatures corresponding = disturbed(floating, 0.05f, 0.1f, 0.0, 0.0f, 2);
  const WeightVector flags = random_flags(30, 0.8, false, 6);
  const Estimate fresh = estimate(floating, corresponding, flags, 3.0f, true);
  for (Eigen::Index length : {0, 7, 30, 100}) {
    // Starts empty, shorter, equal and longer than the flags. The NaN filling would show up in the
    // result if an old element were kept or used in the calculation.
    WeightVector weights = WeightVector::Constant(length, std::numeric_limits<float>::quiet_NaN());
    InlierWeightEstimator estimator;
    estimator.set_inputs(floating, corresponding, flags);
    estimator.set_output(weights);
    estimator.set_parameters(3.0f, true);
    estimator.update();
    EXPECT_TRUE(same_bits(weights, fresh.weights)) << "starting length " << length;
  }
}

TEST(InlierWeightEstimator, DefaultsAndMismatchedRowCounts) {
  InlierWeightEstimator estimator;
  EXPECT_EQ(estimator.kappa(), 3.0f);
  EXPECT_TRUE(estimator.use_normals());

  const PointFeatures floating = ellipsoid_points(10);
  const PointFeatures shorter = ellipsoid_points(9);
  const WeightVector flags = WeightVector::Ones(10), short_flags = WeightVector::Ones(9);
  WeightVector weights;
  estimator.set_output(weights);
  estimator.set_inputs(floating, shorter, flags);
  EXPECT_THROW(estimator.update(), std::invalid_argument);
  // The features now match each other, so the short flags alone must cause the exception.
  estimator.set_inputs(floating, floating, short_flags);
  EXPECT_THROW(estimator.update(), std::invalid_argument);
}

// Beyond one chunk of pairs the sums are added chunk by chunk: more pairs than that keep the
// literal result up to single-precision rounding of the sums, and every thread count gives the
// same bits.
TEST(InlierWeightEstimator, ManyPairsStayWithinRoundingOfTheLiteralResultOnEveryThreadCount) {
  const Eigen::Index n = 60000;
  const PointFeatures floating = ellipsoid_points(n, 4);
  const PointFeatures corresponding = disturbed(floating, 0.05f, 0.1f, 0.1, 2.0f, 6);
  const WeightVector flags = random_flags(n, 0.8, true, 2);
  const WeightVector literal = literal_weights(floating, corresponding, flags, 3.0f, true);
  Estimate reference;
  {
    // The block ends this one-thread setting before the loop below applies its own.
    ScopedThreadCount one(1);
    reference = estimate(floating, corresponding, flags, 3.0f, true);
  }
  const float largest = (reference.weights - literal).cwiseAbs().maxCoeff();
  EXPECT_LT(largest, 2e-6f);
  // Shows that the small difference above is not merely due to all weights being near 0.
  EXPECT_GT(reference.weights.maxCoeff(), 0.5f);
  for (const int threads : {2, 3, 7, 0}) {  // 0: all cores
    ScopedThreadCount count(threads);
    const Estimate result = estimate(floating, corresponding, flags, 3.0f, true);
    EXPECT_TRUE(same_bits(result.weights, reference.weights)) << threads << " threads";
    EXPECT_EQ(result.output, reference.output);
  }
}

// A thread joins the passes for every 32768 pairs: sizes that let two and nine threads in give the
// bits of one thread.
TEST(InlierWeightEstimator, PairsSharedByFewerThreadsGiveTheSameBits) {
  // In whole numbers 70000 / 32768 is 2 and 300000 / 32768 is 9, so a request for 7 threads is cut
  // to two for the smaller size and granted in full for the larger.
  for (const Eigen::Index n : {Eigen::Index{70000}, Eigen::Index{300000}}) {
    const PointFeatures floating = ellipsoid_points(n, 7);
    const PointFeatures corresponding = disturbed(floating, 0.05f, 0.1f, 0.1, 2.0f, 8);
    const WeightVector flags = random_flags(n, 0.8, true, 3);
    Estimate reference;
    {
      ScopedThreadCount one(1);
      reference = estimate(floating, corresponding, flags, 3.0f, true);
    }
    for (const int threads : {2, 3, 7, 0}) {  // 0: all cores
      ScopedThreadCount count(threads);
      const Estimate result = estimate(floating, corresponding, flags, 3.0f, true);
      // Compares only with the one-thread run; closeness to the literal formula is checked in the
      // test with 60000 pairs.
      EXPECT_TRUE(same_bits(result.weights, reference.weights)) << n << ", " << threads;
      EXPECT_EQ(result.output, reference.output);
    }
  }
}

}  // namespace
}  // namespace meshreg
