/*
 * Checks a filter that ties each floating point to its k nearest target points and turns the
 * resulting affinities into averaged features and flags. Most tests take their inputs from
 * Surfaces; run_one_way does a complete run, while tests that inspect the affinity matrix or the
 * call order set up the filter themselves. Parameters, inputs and outputs are handed over first,
 * update() does the work, and the results are then read from the caller's matrices or from the
 * filter. Expected values come from the dense functions in dense_correspondences.h or are worked
 * out by hand.
 */
#include "meshreg/modules/point_match/correspondence_filter.h"

#include <gtest/gtest.h>

#include <iostream>
#include <random>

#include "dense_correspondences.h"
#include "fixtures.h"
#include "message_capture.h"
#include "meshreg/modules/point_match/affinity_operations.h"

namespace meshreg {
namespace {

using testing::dense_affinity;
using testing::dense_one_way;
using testing::ellipsoid_points;
using testing::random_flags;
using testing::row_normalised;
using testing::scaled_positions;

const std::string threshold_warning_start = "corresponding flag threshold equals ";
const std::string threshold_warning_end = " but has to be between 0.0 and 1.0!\n";

// A floating surface a little larger than the target surface, so no point coincides.
struct Surfaces {
  // The point counts differ (60 against 90), so a result with rows and columns swapped cannot pass
  // the size checks.
  PointFeatures floating = scaled_positions(ellipsoid_points(60, 3), 1.05f);
  PointFeatures target = ellipsoid_points(90, 4);
  WeightVector floating_flags = random_flags(60, 5);
  WeightVector target_flags = random_flags(90, 6);
};

// After a run, errors holds the text the filter sent to its message sink; an empty string means it
// did not warn.
struct Outputs {
  PointFeatures features;
  WeightVector flags;
  std::string errors;
};

// The capture is declared before the filter and so destroyed after it, which keeps the sink
// pointer valid for the filter's whole life. The captured text is copied into the result before
// both go away.
Outputs run_one_way(const Surfaces& s, uint64_t k, float threshold, bool normalise = true) {
  Outputs out;
  testing::MessageCapture capture;
  CorrespondenceFilter filter;
  filter.set_message_sink(&capture);
  filter.set_parameters(k, threshold);
  filter.set_normalise_affinities(normalise);
  filter.set_floating_input(s.floating, s.floating_flags);
  filter.set_target_input(s.target, s.target_flags);
  filter.set_output(out.features, out.flags);
  filter.update();
  out.errors = capture.text();
  return out;
}

// Before any input is set the affinity is 0 x 0 and no entries are announced, although k already
// has its default. The neighbour index has to report the same k as the filter.
TEST(CorrespondenceFilter, StartsWithThreeNeighboursAndThreshold099) {
  const CorrespondenceFilter filter;
  EXPECT_EQ(filter.neighbour_count(), 3u);
  EXPECT_EQ(filter.flag_threshold(), 0.99f);
  EXPECT_EQ(filter.index().neighbour_count(), 3u);
  EXPECT_EQ(filter.index().leaf_size(), 15);
  EXPECT_TRUE(filter.normalise_affinities());
  EXPECT_EQ(filter.affinity_entry_count(), 0u);
  EXPECT_EQ(filter.affinity().rows(), 0);
  EXPECT_EQ(filter.affinity().cols(), 0);
  EXPECT_FALSE(filter.has_output());
}

// One floating point, one target point, k = 1: the raw affinity of the pair.
TEST(CorrespondenceFilter, AffinityWeighsNormalAgreementByInverseSquaredDistance) {
  struct Case {
    const char* name;
    Eigen::Matrix<float, 1, 6> floating, target;
    float expected;
  };
  using Row = Eigen::Matrix<float, 1, 6>;
  // The expected values follow max(1e-4, (0.5 n.m + 0.5) / max(1e-6, d)), with d the squared
  // distance over all six columns. Two apart gives 1 / 4 = 0.25. Perpendicular normals at the same
  // place differ by d = 2 in the normal columns, so 0.5 / 2 = 0.25 as well. At 200 apart, 1 /
  // 40000 falls below the floor and becomes 1e-4. Normals of length 2 have n.m = 4, hence the
  // numerator 2.5.
  const Case cases[] = {
      {"coincident", Row(0, 0, 0, 0, 0, 1), Row(0, 0, 0, 0, 0, 1), 1.0f / 0.000001f},
      {"nearly coincident", Row(0, 0, 0, 0, 0, 1), Row(1e-4f, 0, 0, 0, 0, 1), 1.0f / 0.000001f},
      {"two apart, same normal", Row(0, 0, 0, 0, 0, 1), Row(2, 0, 0, 0, 0, 1), 0.25f},
      {"opposite normal", Row(0, 0, 0, 0, 0, 1), Row(0, 0, 0, 0, 0, -1), 0.0001f},
      {"opposite and far", Row(0, 0, 0, 0, 0, 1), Row(30, 0, 0, 0, 0, -1), 0.0001f},
      {"far, same normal: floor", Row(0, 0, 0, 1, 0, 0), Row(200, 0, 0, 1, 0, 0), 0.0001f},
      {"perpendicular normal", Row(0, 0, 0, 0, 0, 1), Row(0, 0, 0, 1, 0, 0), 0.25f},
      // Stored normals are used as they are, not normalised first.
      {"long normals", Row(0, 0, 0, 0, 0, 2), Row(0, 0, 0, 0, 0, 2), 2.5f / 0.000001f},
  };
  for (const Case& c : cases) {
    const PointFeatures floating = c.floating;
    const PointFeatures target = c.target;
    const WeightVector flags = WeightVector::Ones(1);
    // The affinity has to come out the same whether or not outputs are attached.
    for (bool with_output : {false, true}) {
      CorrespondenceFilter filter;
      filter.set_parameters(1, 0.5f);
      // With a single neighbour a normalised row would be 1 for any pair, which would hide the raw
      // value under test.
      filter.set_normalise_affinities(false);
      filter.set_floating_input(floating, flags);
      filter.set_target_input(target, flags);
      PointFeatures features;
      WeightVector out_flags;
      if (with_output) filter.set_output(features, out_flags);
      filter.update();
      ASSERT_EQ(filter.affinity().nonZeros(), 1) << c.name;
      EXPECT_FLOAT_EQ(filter.affinity().coeff(0, 0), c.expected) << c.name;
    }
  }
}

// Features are compared with a tolerance because the two computations may round differently. Flags
// are compared exactly: each is either 0 or an unchanged floating flag, so rounding matters only
// if an average lands right at the threshold.
TEST(CorrespondenceFilter, MatchesADenseComputation) {
  const Surfaces s;
  for (uint64_t k : {1u, 3u, 6u}) {
    for (float threshold : {0.3f, 0.5f, 0.9f}) {
      const Outputs out = run_one_way(s, k, threshold);
      const auto expected = dense_one_way(s.floating, s.floating_flags, s.target, s.target_flags,
                                          static_cast<Eigen::Index>(k), threshold);
      ASSERT_EQ(out.features.rows(), 60);
      ASSERT_EQ(out.flags.rows(), 60);
      EXPECT_LT((out.features - expected.features).cwiseAbs().maxCoeff(), 1e-5f) << "k " << k;
      EXPECT_EQ(out.flags, expected.flags) << "k " << k << ", threshold " << threshold;
      EXPECT_EQ(out.errors, "");
    }
  }
}

TEST(CorrespondenceFilter, AffinityHasKEntriesPerRowSummingToOne) {
  const Surfaces s;
  CorrespondenceFilter filter;
  filter.set_parameters(5, 0.5f);
  filter.set_floating_input(s.floating, s.floating_flags);
  filter.set_target_input(s.target, s.target_flags);
  // The entry count is known before update(), since it depends only on k and the number of
  // floating points: 5 * 60 = 300.
  EXPECT_EQ(filter.affinity_entry_count(), 5u * 60u);
  filter.update();
  const AffinityMatrix& a = filter.affinity();
  ASSERT_EQ(a.rows(), 60);
  ASSERT_EQ(a.cols(), 90);
  EXPECT_EQ(a.nonZeros(), 300);
  const Eigen::MatrixXf dense = a.toDense();
  for (Eigen::Index i = 0; i < 60; ++i) {
    // Counting positive entries finds exactly the neighbours, because the floor of 1e-4 keeps even
    // the weakest affinity above zero.
    EXPECT_EQ((dense.row(i).array() > 0).count(), 5) << "row " << i;
    EXPECT_NEAR(dense.row(i).sum(), 1.0f, 1e-6f) << "row " << i;
  }
  const Eigen::MatrixXf expected = row_normalised(dense_affinity(s.floating, s.target, 5));
  EXPECT_LT((dense - expected).cwiseAbs().maxCoeff(), 1e-6f);
}

TEST(CorrespondenceFilter, FlagRules) {
  const Surfaces s;
  struct Case {
    const char* name;
    float threshold;
    int warnings;
  };
  const Case cases[] = {
      {"below zero: every flag is the floating flag", -0.5f, 0},
      {"zero", 0.0f, 0},
      {"just below one", 0.99999f, 0},
      {"one: warned, nothing passes", 1.0f, 1},
      {"above one", 1.5f, 1},
  };
  // Floating flags of 0, 0.5 and 1: a flag passes at its own scale or becomes 0.
  WeightVector floating_flags = s.floating_flags;
  // Indices 0, 3, ... 57 get 0.5, which shows that a passing flag keeps its own value instead of
  // being raised to 1.
  for (Eigen::Index i = 0; i < floating_flags.size(); i += 3) floating_flags[i] = 0.5f;
  Surfaces mixed = s;
  mixed.floating_flags = floating_flags;
  for (const Case& c : cases) {
    const Outputs out = run_one_way(mixed, 3, c.threshold);
    const auto expected = dense_one_way(mixed.floating, floating_flags, mixed.target,
                                        mixed.target_flags, 3, c.threshold);
    // At 1.0 itself a row of ones averages to 1 give or take rounding: no comparison there.
    if (c.threshold != 1.0f) {
      EXPECT_EQ(out.flags, expected.flags) << c.name;
    }
    // An average of flags that are not negative lies above -0.5, so every gate opens and the
    // floating flags come through unchanged.
    if (c.threshold < 0.0f) {
      EXPECT_EQ(out.flags, floating_flags) << c.name;
    }
    // A weighted mean of flags between 0 and 1 cannot exceed 1.5, so every gate stays shut.
    if (c.threshold > 1.0f) {
      EXPECT_TRUE(out.flags.isZero()) << c.name;
    }
    // This holds for every threshold, 1.0 included, where rounding decides which of the two values
    // appears.
    for (Eigen::Index i = 0; i < 60; ++i) {
      EXPECT_TRUE(out.flags[i] == 0.0f || out.flags[i] == floating_flags[i]) << c.name;
    }
    std::ostringstream warning;
    warning << threshold_warning_start << c.threshold << threshold_warning_end;
    // The whole text is compared, so a warning repeated for each point would fail as well as a
    // missing one.
    EXPECT_EQ(out.errors, c.warnings == 1 ? warning.str() : "") << c.name;
  }
  EXPECT_EQ(run_one_way(mixed, 3, 1.0f).errors,
            threshold_warning_start + "1" + threshold_warning_end);
}

TEST(CorrespondenceFilter, WithoutNormalisationKeepsRawAffinitiesButAveragesTheOutputs) {
  const Surfaces s;
  const Outputs normalised = run_one_way(s, 4, 0.5f, true);

  Outputs raw;
  CorrespondenceFilter filter;
  filter.set_parameters(4, 0.5f);
  filter.set_normalise_affinities(false);
  filter.set_floating_input(s.floating, s.floating_flags);
  filter.set_target_input(s.target, s.target_flags);
  filter.set_output(raw.features, raw.flags);
  filter.update();
  // Exact equality is asked for: the switch may change the stored affinities but not a single bit
  // of the averaged outputs.
  EXPECT_EQ(raw.features, normalised.features);
  EXPECT_EQ(raw.flags, normalised.flags);
  const Eigen::MatrixXf expected = dense_affinity(s.floating, s.target, 4);
  const Eigen::MatrixXf got = filter.affinity().toDense();
  // Raw affinities grow with the inverse squared distance, so the error is relative for entries
  // above 1 and absolute below. An expected 200 may be off by about 2e-4, an expected 0.5 by 1e-6.
  EXPECT_LT(((got - expected).array() / expected.array().max(1.0f)).abs().maxCoeff(), 1e-6f);
  EXPECT_GT(got.row(0).sum(), 1.5f);  // clearly not normalised
}

TEST(CorrespondenceFilter, WithoutOutputsBuildsTheAffinitiesOnly) {
  const Surfaces s;
  testing::MessageCapture capture;
  CorrespondenceFilter filter;
  filter.set_message_sink(&capture);
  filter.set_parameters(3, 2.0f);  // would warn if the outputs were computed
  filter.set_floating_input(s.floating, s.floating_flags);
  filter.set_target_input(s.target, s.target_flags);
  filter.update();
  EXPECT_EQ(capture.text(), "");
  EXPECT_EQ(filter.affinity().rows(), 60);
  // Three neighbours for each of 60 points make 180 entries, so the search and the affinities are
  // complete even without outputs.
  EXPECT_EQ(filter.affinity().nonZeros(), 180);
  EXPECT_EQ(filter.index().neighbour_indices().rows(), 60);
  EXPECT_GT(filter.index().neighbour_distances().minCoeff(), 0.0f);
}

TEST(CorrespondenceFilter, SettersMayComeInAnyOrderAndUpdateMayBeRepeated) {
  const Surfaces s;
  const Outputs reference = run_one_way(s, 4, 0.5f);
  Outputs out;
  CorrespondenceFilter filter;
  // The outputs are attached before the inputs and k are known, so they can only get their final
  // size during update().
  filter.set_output(out.features, out.flags);
  filter.set_target_input(s.target, s.target_flags);
  filter.set_floating_input(s.floating, s.floating_flags);
  filter.set_parameters(4, 0.5f);
  EXPECT_EQ(filter.affinity_entry_count(), 240u);
  filter.update();
  EXPECT_EQ(out.features, reference.features);
  EXPECT_EQ(out.flags, reference.flags);

  // New inputs and parameters: everything is recomputed from them.
  const Surfaces other;
  const PointFeatures fewer = other.floating.topRows(20);
  const WeightVector fewer_flags = other.floating_flags.head(20);
  // The target is not set again, so the filter still works on s.target while the expected values
  // use other.target. The comparison relies on both Surfaces objects building the same target. The
  // outputs stay attached too and have to shrink from 60 rows to 20.
  filter.set_floating_input(fewer, fewer_flags);
  filter.set_parameters(2, 0.3f);
  filter.update();
  const auto expected =
      dense_one_way(fewer, fewer_flags, other.target, other.target_flags, 2, 0.3f);
  EXPECT_EQ(filter.affinity().rows(), 20);
  EXPECT_EQ(filter.affinity().nonZeros(), 40);
  EXPECT_LT((out.features - expected.features).cwiseAbs().maxCoeff(), 1e-5f);
  EXPECT_EQ(out.flags, expected.flags);
}

TEST(CorrespondenceFilter, NoFloatingPointsGiveEmptyOutputs) {
  const Surfaces s;
  const PointFeatures none(0, 6);
  const WeightVector no_flags(0);
  // The outputs start with five rows of ones, so an update that returned early without touching
  // them would be noticed.
  PointFeatures features = PointFeatures::Ones(5, 6);
  WeightVector flags = WeightVector::Ones(5);
  testing::MessageCapture capture;
  CorrespondenceFilter filter;
  filter.set_message_sink(&capture);
  filter.set_parameters(3, 0.5f);
  filter.set_floating_input(none, no_flags);
  filter.set_target_input(s.target, s.target_flags);
  filter.set_output(features, flags);
  filter.update();
  EXPECT_EQ(filter.affinity().rows(), 0);
  EXPECT_EQ(filter.affinity().cols(), 90);
  EXPECT_EQ(features.rows(), 0);
  EXPECT_EQ(flags.rows(), 0);
  EXPECT_EQ(capture.text(), "");
}

TEST(CorrespondenceFilter, RefusesToMatchAgainstNoTargetPoints) {
  const Surfaces s;
  const PointFeatures none(0, 6);
  const WeightVector no_flags(0);
  CorrespondenceFilter filter;
  filter.set_floating_input(s.floating, s.floating_flags);
  filter.set_target_input(none, no_flags);
  // Only update() stands inside the check: the setters have to accept the empty target, and the
  // refusal comes when matching starts.
  EXPECT_THROW(filter.update(), std::invalid_argument);
}

}  // namespace
}  // namespace meshreg
