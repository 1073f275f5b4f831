/*
 * Runs the symmetric correspondence filter on two small point clouds and compares its features,
 * flags and affinities with a dense reference computation from the test helpers. The filter holds
 * two sub-filters: push goes from the floating points to the target points, pull goes the other
 * way, and their affinities are fused into one row per floating point. run_symmetric does the
 * wiring for most tests: parameters, inputs and outputs are set first, then update() fills the
 * outputs, and the results are copied out before the filter goes away.
 */
#include "meshreg/modules/point_match/symmetric_correspondence_filter.h"

#include <gtest/gtest.h>

#include <iostream>
#include <random>

#include "dense_correspondences.h"
#include "fixtures.h"
#include "message_capture.h"

namespace meshreg {
namespace {

using testing::dense_affinity;
using testing::dense_symmetric;
using testing::ellipsoid_points;
using testing::random_flags;
using testing::row_normalised;
using testing::scaled_positions;

// Target points densely sampled, floating points sparser and a little off the surface: many
// target points choose floating points that did not choose them.
struct Surfaces {
  PointFeatures floating = scaled_positions(ellipsoid_points(50, 8), 1.08f);
  PointFeatures target = ellipsoid_points(120, 9);
  // One flag per point: 50 for the floating side, 120 for the target side.
  WeightVector floating_flags = random_flags(50, 10, 0.75f);
  WeightVector target_flags = random_flags(120, 11, 0.75f);
};

// Holds dense copies, so the matrices outlive the filter they came from. fused and push have a row
// per floating point and a column per target point (50 x 120); pull is the other way round (120 x
// 50).
struct SymmetricRun {
  PointFeatures features;
  WeightVector flags;
  std::string errors;
  Eigen::MatrixXf fused, push, pull;
};

SymmetricRun run_symmetric(const Surfaces& s, uint64_t k, float threshold,
                           bool normalise_before_fusion) {
  SymmetricRun run;
  // Declared before the filter, which is given its address, so that the filter is destroyed first.
  testing::MessageCapture capture;
  SymmetricCorrespondenceFilter filter;
  // Attached before the parameters are set, so a message raised by set_parameters would be
  // captured as well.
  filter.set_message_sink(&capture);
  filter.set_parameters(k, threshold, normalise_before_fusion);
  filter.set_floating_input(s.floating, s.floating_flags);
  filter.set_target_input(s.target, s.target_flags);
  // The filter writes into these two members during update(), so they must be bound before that
  // call and stay in place until it returns.
  filter.set_output(run.features, run.flags);
  filter.update();
  run.errors = capture.text();
  run.fused = filter.affinity().toDense();
  run.push = filter.push_filter().affinity().toDense();
  run.pull = filter.pull_filter().affinity().toDense();
  return run;
}

float relative_difference(const Eigen::MatrixXf& got, const Eigen::MatrixXf& expected) {
  return ((got - expected).array().abs() / expected.array().abs().max(1.0f)).maxCoeff();
}

TEST(SymmetricCorrespondenceFilter, ConfiguresBothSubFiltersWithoutTheirOwnNormalisation) {
  SymmetricCorrespondenceFilter filter;
  EXPECT_FALSE(filter.normalise_before_fusion());
  filter.set_parameters(5, 0.25f, true);
  EXPECT_EQ(filter.neighbour_count(), 5u);
  EXPECT_EQ(filter.flag_threshold(), 0.25f);
  EXPECT_TRUE(filter.normalise_before_fusion());
  for (const CorrespondenceFilter* sub : {&filter.push_filter(), &filter.pull_filter()}) {
    EXPECT_EQ(sub->neighbour_count(), 5u);
    EXPECT_EQ(sub->flag_threshold(), 0.25f);
    // Holds although the symmetric filter was asked to normalise before fusion: the sub-filters
    // are left to deliver raw affinities.
    EXPECT_FALSE(sub->normalise_affinities());
  }
  const Surfaces s;
  filter.set_floating_input(s.floating, s.floating_flags);
  filter.set_target_input(s.target, s.target_flags);
  EXPECT_EQ(filter.floating_count(), 50u);
  EXPECT_EQ(filter.target_count(), 120u);
  EXPECT_EQ(filter.push_filter().floating_count(), 50u);
  EXPECT_EQ(filter.push_filter().target_count(), 120u);
  // The pull filter sees the two sides swapped, so its floating count is the 120 target points.
  EXPECT_EQ(filter.pull_filter().floating_count(), 120u);
  EXPECT_EQ(filter.pull_filter().target_count(), 50u);
}

TEST(SymmetricCorrespondenceFilter, MatchesADenseComputation) {
  const Surfaces s;
  for (bool normalise_before_fusion : {false, true}) {
    for (uint64_t k : {1u, 3u, 5u}) {
      for (float threshold : {0.2f, 0.5f, 0.8f}) {
        const SymmetricRun run = run_symmetric(s, k, threshold, normalise_before_fusion);
        const auto k_index = static_cast<Eigen::Index>(k);
        const auto expected =
            dense_symmetric(s.floating, s.floating_flags, s.target, s.target_flags, k_index,
                            threshold, normalise_before_fusion);
        const std::string name = "k " + std::to_string(k) + ", threshold " +
                                 std::to_string(threshold) + ", normalise before fusion " +
                                 std::to_string(normalise_before_fusion);
        // Asserted first, because subtracting matrices of different sizes below would be an Eigen
        // error.
        ASSERT_EQ(run.features.rows(), 50) << name;
        EXPECT_LT((run.features - expected.features).cwiseAbs().maxCoeff(), 1e-5f) << name;
        // Flags are compared exactly, while the features get a tolerance for rounding.
        EXPECT_EQ(run.flags, expected.flags) << name;
        EXPECT_EQ(run.errors, "") << name;
        // The sub-filters keep their raw affinities.
        EXPECT_LT(relative_difference(run.push, dense_affinity(s.floating, s.target, k_index)),
                  1e-6f)
            << name;
        EXPECT_LT(relative_difference(run.pull, dense_affinity(s.target, s.floating, k_index)),
                  1e-6f)
            << name;
        for (Eigen::Index i = 0; i < 50; ++i) {
          // Each fused row sums to 1 in both modes, whether or not the parts were normalised
          // before the fusion.
          ASSERT_NEAR(run.fused.row(i).sum(), 1.0f, 1e-5f) << name;
        }
      }
    }
  }
}

TEST(SymmetricCorrespondenceFilter, FloatingPointsGainTargetsThatChoseThem) {
  Surfaces s;
  // The last floating point lies far out: no target point chooses it.
  s.floating.row(49) << 20, 0, 0, 1, 0, 0;
  const SymmetricRun run = run_symmetric(s, 3, 0.5f, false);
  Eigen::Index wider_rows = 0, own_rows = 0;
  for (Eigen::Index i = 0; i < 50; ++i) {
    // With k = 3 a push row offers at most three targets, so a fourth positive entry must have
    // come from a target that chose this point.
    const auto fused_entries = (run.fused.row(i).array() > 0).count();
    // Column i of pull lists what the targets gave to floating point i; an all-zero column means
    // that none chose it.
    const bool chosen = (run.pull.col(i).array() > 0).any();
    if (fused_entries > 3) ++wider_rows;
    if (!chosen) {
      // Nobody chose it: its fused row is its own push row, normalised.
      ++own_rows;
      const Eigen::MatrixXf own = row_normalised(run.push.row(i));
      EXPECT_LT((run.fused.row(i) - own).cwiseAbs().maxCoeff(), 1e-6f) << "row " << i;
    }
  }
  EXPECT_GT(wider_rows, 0);
  EXPECT_GT(own_rows, 0);  // the data exercise both kinds of row
}

TEST(SymmetricCorrespondenceFilter, AThresholdBelowZeroPassesEveryFlagAtOrAboveOneNone) {
  const Surfaces s;
  const SymmetricRun below = run_symmetric(s, 3, -0.1f, false);
  EXPECT_EQ(below.flags, WeightVector::Ones(50));  // floating flags of 0 included
  // Makes sure that some floating flag really is below 1, otherwise the all-ones result would
  // prove little.
  EXPECT_LT(s.floating_flags.sum(), 50.0f);
  EXPECT_EQ(below.errors, "");

  // Both values are reported as out of range, and the run goes on regardless.
  for (float threshold : {1.0f, 3.0f}) {
    const SymmetricRun above = run_symmetric(s, 3, threshold, true);
    std::ostringstream line;
    line << "corresponding flag threshold equals " << threshold
         << " but has to be between 0.0 and 1.0!\n";
    // The whole captured text must be this line twice and nothing else.
    EXPECT_EQ(above.errors, line.str() + line.str());
    if (threshold > 1.0f) {
      EXPECT_TRUE(above.flags.isZero());
    }
    // The features are still written.
    const auto expected =
        dense_symmetric(s.floating, s.floating_flags, s.target, s.target_flags, 3, 0.5f, true);
    // The reference was computed with a threshold of 0.5, so agreement also shows that the
    // threshold does not influence the features.
    EXPECT_LT((above.features - expected.features).cwiseAbs().maxCoeff(), 1e-5f);
  }
}

TEST(SymmetricCorrespondenceFilter, PullFlagsUseNormalisedPullRowsEitherWay) {
  // Target flags all 1 and floating flags all 1 except one floating point: the pull flags then
  // depend on how much of each target's pull row that point carries, which only the normalised
  // pull rows measure whatever normalise_before_fusion says.
  Surfaces s;
  s.floating_flags.setOnes();
  s.target_flags.setOnes();
  // With one zero among ones, a target's smoothed flag is 1 minus the share this point has in its
  // pull row. A share of 0.5 leaves 0.5, which lies above the threshold 0.3 and below 0.6 and 0.9.
  s.floating_flags[7] = 0.0f;
  for (bool normalise_before_fusion : {false, true}) {
    for (float threshold : {0.3f, 0.6f, 0.9f}) {
      const SymmetricRun run = run_symmetric(s, 4, threshold, normalise_before_fusion);
      const auto expected = dense_symmetric(s.floating, s.floating_flags, s.target, s.target_flags,
                                            4, threshold, normalise_before_fusion);
      // Run in both modes, since the pull flags must come from normalised rows even when the
      // fusion itself uses raw ones.
      EXPECT_EQ(run.flags, expected.flags) << threshold << " " << normalise_before_fusion;
    }
  }
}

}  // namespace
}  // namespace meshreg
