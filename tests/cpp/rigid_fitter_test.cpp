/*
 * Checks a weighted fit of a rotation, a shift and an optional uniform scale between paired
 * points, where row k of one matrix belongs to row k of the other. Columns 0 to 2 hold positions
 * and columns 3 to 5 normals. The helper fit() gives the fitter its own copy of the points, runs
 * one update, and returns the transformation, the points as the update left them and the warning
 * text. A refused fit is recognised by three signs together: the identity, untouched points and a
 * warning. One test drives the fitter directly, because it needs two updates on the same points.
 */
#include "meshreg/modules/pose_fit/rigid_fitter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "fixtures.h"
#include "meshreg/core/threads.h"
#include "message_capture.h"

namespace meshreg {
namespace {

using testing::ellipsoid_points;
using testing::rotation;
using testing::transformed;

struct FitResult {
  Transform4 transformation;
  // The points after the update: moved by the fit, or equal to the input when the fit was refused.
  PointFeatures floating;
  std::string warnings;
};

// Takes the points by value because update() overwrites the matrix it was given; the caller's
// matrix stays as the original to compare with, and repeated calls start from equal data.
FitResult fit(PointFeatures floating, const PointFeatures& corresponding,
              const WeightVector& weights, bool scaling) {
  // Declared before the fitter so that it is destroyed after it: the fitter holds a pointer to
  // this sink.
  testing::MessageCapture capture;
  RigidFitter fitter;
  fitter.set_message_sink(&capture);
  fitter.set_input_data(corresponding, weights);
  fitter.set_floating_features(floating);
  fitter.set_parameters(scaling);
  fitter.update();
  // Reads the results only after update(), when the local copy already holds the moved points.
  return {fitter.transformation(), floating, capture.text()};
}

struct SimilarityCase {
  const char* name;
  // In radians.
  float angle;
  // Need not have unit length: one case passes (1, -2, 0.5).
  Eigen::Vector3f axis;
  float scale;
  Eigen::Vector3f shift;
};
// GoogleTest finds this overload through the namespace of the type and prints the case name in
// failures instead of the raw bytes of the struct.
void PrintTo(const SimilarityCase& c, std::ostream* os) {
  *os << c.name;
}

class RecoversSimilarity : public ::testing::TestWithParam<SimilarityCase> {};

TEST_P(RecoversSimilarity, WithScalingOnAndMapsNormalsByRotationOnly) {
  const SimilarityCase& c = GetParam();
  const PointFeatures floating = ellipsoid_points(2000);
  const Eigen::Matrix3f r = rotation(c.angle, c.axis);
  const PointFeatures target = transformed(floating, r, c.scale, c.shift);
  const FitResult result = fit(floating, target, WeightVector::Ones(2000), true);

  EXPECT_TRUE(result.warnings.empty()) << result.warnings;
  // The linear block holds scale times rotation, so it is compared with the product and not with
  // the rotation alone.
  EXPECT_TRUE((result.transformation.topLeftCorner<3, 3>().isApprox(c.scale * r, 1e-5f)));
  // isApprox is relative to the smaller norm, so against a zero shift it would accept nothing but
  // exact zeros. Cases without a shift pass through the second condition; their translation is
  // bounded by the comparison of the moved points below.
  EXPECT_TRUE((result.transformation.topRightCorner<3, 1>().isApprox(c.shift, 1e-4f) ||
               c.shift.norm() < 1e-6f));
  EXPECT_EQ(result.transformation.row(3), Eigen::RowVector4f(0, 0, 0, 1));
  // Covers positions and normals at once. The limit grows with the shift because float rounding
  // does: for the shift (10, 3, -4), of length about 11.2, it is about 1.2e-3.
  EXPECT_LT((result.floating - target).cwiseAbs().maxCoeff(), 1e-4f * (1 + c.shift.norm()));
}

// The half turn is a limit case for a rotation found as a quaternion: the trace of the matrix is
// -1 and the scalar part of the quaternion is 0. The last argument turns the case names into test
// names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Transforms, RecoversSimilarity,
    ::testing::Values(SimilarityCase{"identity", 0.0f, {0, 0, 1}, 1.0f, {0, 0, 0}},
                      SimilarityCase{"shift", 0.0f, {0, 0, 1}, 1.0f, {1.5f, -2.0f, 0.25f}},
                      SimilarityCase{"zRotation", 0.7f, {0, 0, 1}, 1.0f, {0, 0, 0}},
                      SimilarityCase{"general", 2.4f, {1, -2, 0.5f}, 1.7f, {10.0f, 3.0f, -4.0f}},
                      SimilarityCase{"halfTurn", 3.14159265f, {0, 1, 0}, 0.4f, {0, 0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// The target is 2.5 times larger, so a scale that leaked into the result would show as a
// determinant near 2.5 cubed, about 15.6, instead of 1.
TEST(RigidFitter, WithoutScalingTheScaleIsExactlyOne) {
  const PointFeatures floating = ellipsoid_points(500);
  const Eigen::Matrix3f r = rotation(0.9f, {0.3f, 1.0f, -0.2f});
  const FitResult result =
      fit(floating, transformed(floating, r, 2.5f, {1, 2, 3}), WeightVector::Ones(500), false);
  const Eigen::Matrix3f linear = result.transformation.topLeftCorner<3, 3>();
  EXPECT_TRUE(linear.isApprox(r, 1e-5f));
  EXPECT_NEAR(linear.determinant(), 1.0f, 1e-5f);
}

// Every row moves by exactly the arithmetic of the stored transformation, whatever vector code the
// processor runs: (m0 x + (m1 y + m2 z)) + t per coordinate, each product and sum rounded on its
// own (no fused multiply-add), normals by the rotation alone. Row counts cover full blocks of the
// application and a shorter last one.
TEST(RigidFitter, AppliesTheStoredTransformationBitForBit) {
  // Seven is the smallest row count the fitter accepts.
  for (const Eigen::Index n : {Eigen::Index{7}, Eigen::Index{64}, Eigen::Index{1001}}) {
    SCOPED_TRACE(n);
    const PointFeatures floating = ellipsoid_points(n, 9);
    const Eigen::Matrix3f r = rotation(0.7f, {0.2f, -1.0f, 0.4f});
    // Scaling is off so that the linear block is the rotation itself and can predict the normals
    // too; with scaling on it would also carry the scale.
    const FitResult result = fit(floating, transformed(floating, r, 1.0f, {0.3f, -2.0f, 1.5f}),
                                 WeightVector::Ones(n), false);
    const Transform4& m = result.transformation;
    // Volatile keeps the compiler from contracting the test's own arithmetic.
    const auto row_times = [&m](int i, float x, float y, float z) {
      volatile float p0 = m(i, 0) * x, p1 = m(i, 1) * y, p2 = m(i, 2) * z;
      volatile float inner = p1 + p2;
      return static_cast<float>(p0 + inner);
    };
    for (Eigen::Index k = 0; k < n; ++k) {
      for (int i = 0; i < 3; ++i) {
        // The translation is added last, after the three products are summed. Float addition is
        // not associative, so another order could differ in the last bit and fail the exact
        // comparison.
        const float position =
            row_times(i, floating(k, 0), floating(k, 1), floating(k, 2)) + m(i, 3);
        const float normal = row_times(i, floating(k, 3), floating(k, 4), floating(k, 5));
        // ASSERT ends the test at the first differing row instead of reporting thousands of them.
        ASSERT_EQ(result.floating(k, i), position) << k;
        ASSERT_EQ(result.floating(k, 3 + i), normal) << k;
      }
    }
  }
}

TEST(RigidFitter, ZeroWeightPairsHaveNoInfluenceButAreTransformed) {
  PointFeatures floating = ellipsoid_points(300);
  const Eigen::Matrix3f r = rotation(0.5f, {1, 0, 0});
  PointFeatures target = transformed(floating, r, 1.0f, {0, 1, 0});
  WeightVector weights = WeightVector::Ones(300);
  target.row(5).head<3>() << 100.0f, -100.0f, 50.0f;  // an outlier that must not count
  weights(5) = 0.0f;
  const FitResult result = fit(floating, target, weights, true);
  EXPECT_TRUE((result.transformation.topLeftCorner<3, 3>().isApprox(r, 1e-5f)));
  // Row 5 must follow the fit of the other 299 pairs, not its own target at (100, -100, 50):
  // weight 0 removes a pair from the estimate but not from the points that are moved.
  const Eigen::Vector3f expected_row5 =
      r * floating.row(5).head<3>().transpose() + Eigen::Vector3f(0, 1, 0);
  EXPECT_TRUE((result.floating.row(5).head<3>().transpose().isApprox(expected_row5, 1e-5f)));
}

TEST(RigidFitter, DoublingTheWeightsGivesTheSameFit) {
  const PointFeatures floating = ellipsoid_points(400);
  PointFeatures target = transformed(floating, rotation(1.1f, {0, 1, 1}), 1.3f, {2, 0, 0});
  // With an exact target, any usable weighting would give the same fit. The noise makes the result
  // depend on the weights, so that the comparison means something.
  target.leftCols<3>() += 0.01f * PointFeatures::Random(400, 6).leftCols<3>();
  // Random() lies in [-1, 1], so the weights lie in [0, 1].
  const WeightVector weights = (WeightVector::Random(400).array() * 0.5f + 0.5f).matrix();
  const FitResult once = fit(floating, target, weights, true);
  const FitResult twice = fit(floating, target, 2.0f * weights, true);
  EXPECT_TRUE(once.transformation.isApprox(twice.transformation, 1e-5f));
}

TEST(RigidFitter, CorrespondingNormalsHaveNoEffect) {
  const PointFeatures floating = ellipsoid_points(100);
  PointFeatures target = transformed(floating, rotation(0.3f, {0, 0, 1}), 1.0f, {0, 0, 0});
  const FitResult clean = fit(floating, target, WeightVector::Ones(100), true);
  // NaN spreads through arithmetic and compares unequal even to itself, so the exact comparisons
  // below would fail if a corresponding normal entered the fit.
  target.rightCols<3>().setConstant(std::numeric_limits<float>::quiet_NaN());
  const FitResult with_nan_normals = fit(floating, target, WeightVector::Ones(100), true);
  EXPECT_EQ(clean.transformation, with_nan_normals.transformation);
  EXPECT_EQ(clean.floating, with_nan_normals.floating);
}

TEST(RigidFitter, SecondUpdateStoresTheSecondFitOnly) {
  PointFeatures floating = ellipsoid_points(200);
  const PointFeatures target = transformed(floating, rotation(0.4f, {0, 0, 1}), 1.0f, {1, 0, 0});
  const WeightVector weights = WeightVector::Ones(200);
  RigidFitter fitter;
  fitter.set_input_data(target, weights);
  fitter.set_floating_features(floating);
  // Moves the points in place, so the next update starts from the moved ones. Were the two fits
  // accumulated, the result would still show the turn of 0.4 and the shift of 1.
  fitter.update();
  fitter.update();  // the floating points already lie on the target: the second fit is the identity
  EXPECT_TRUE(fitter.transformation().isApprox(Transform4::Identity(), 1e-4f));
  EXPECT_EQ(fitter.element_count(), 200);
  EXPECT_EQ(fitter.feature_count(), 6);
}

TEST(RigidFitter, ZeroQMatrixUsesTheFirstEigenvectorWithoutWarnings) {
  // All floating positions equal and all corresponding positions equal: S and Q vanish.
  PointFeatures floating = PointFeatures::Zero(10, 6);
  floating.col(0).setConstant(1.0f);
  PointFeatures target = PointFeatures::Zero(10, 6);
  target.col(1).setConstant(2.0f);
  // Scaling must be off: coinciding points have no spread from which to estimate a scale, and such
  // a fit is refused.
  const FitResult result = fit(floating, target, WeightVector::Ones(10), false);
  EXPECT_TRUE(result.warnings.empty()) << result.warnings;
  EXPECT_TRUE(result.transformation.allFinite());
  // Whatever rotation the solver's first column gives, the centroid lands on the target centroid.
  EXPECT_TRUE((result.floating.row(0).head<3>().isApprox(Eigen::RowVector3f(0, 2, 0), 1e-5f)));
}

// Inputs with no meaningful fit: a warning line, the features untouched, the identity reported.
struct DegenerateCase {
  const char* name;
  Eigen::Index n;
  // Given to each pair alike.
  float weight;
  bool scaling;
  bool collapse_floating;  // all floating positions equal: no spread for the scale
  // Text that must occur within the warning; it may be a fragment of the line.
  const char* warning;
};
void PrintTo(const DegenerateCase& c, std::ostream* os) {
  *os << c.name;
}

class SkipsDegenerateFit : public ::testing::TestWithParam<DegenerateCase> {};

TEST_P(SkipsDegenerateFit, LeavingFeaturesUnchanged) {
  const DegenerateCase& c = GetParam();
  PointFeatures floating = ellipsoid_points(c.n);
  if (c.collapse_floating) floating.leftCols<3>().rowwise() = Eigen::RowVector3f(1, 2, 3);
  // Turned, doubled in size and shifted by (5, 5, 5), so a fit that was applied after all could
  // not pass for the identity.
  const PointFeatures target =
      transformed(ellipsoid_points(c.n, 3), rotation(1, {0, 0, 1}), 2, {5, 5, 5});
  const FitResult result = fit(floating, target, WeightVector::Constant(c.n, c.weight), c.scaling);
  EXPECT_EQ(result.transformation, Transform4::Identity());
  EXPECT_EQ(result.floating, floating);
  EXPECT_NE(result.warnings.find(c.warning), std::string::npos) << result.warnings;
  // One line break means one warning: the fitter stops at the first reason and does not report
  // further ones.
  EXPECT_EQ(std::count(result.warnings.begin(), result.warnings.end(), '\n'), 1);
}

const float inf = std::numeric_limits<float>::infinity();

// Six rows is one below the accepted minimum, since there must be more rows than the six features.
// The case without spread needs scaling on; with it off, coinciding points still get a fit, as the
// test of the zero Q matrix shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, SkipsDegenerateFit,
    ::testing::Values(
        DegenerateCase{"sixRows", 6, 1.0f, true, false,
                       "Warning: input of rigid transformation expects rows to correspond with "
                       "elements, not features, and to have more elements than features per "
                       "element.\n"},
        DegenerateCase{"noRows", 0, 1.0f, false, false, "expects rows to correspond"},
        DegenerateCase{"zeroWeights", 50, 0.0f, false, false, "the sum of the weights is 0"},
        DegenerateCase{"infiniteWeights", 50, inf, false, false, "the sum of the weights is 0"},
        DegenerateCase{"noSpreadForScale", 50, 1.0f, true, true, "the scale cannot be estimated"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RigidFitter, RefusesAFitThatWouldCarryPointsBeyondTheLargestFloat) {
  // The weighted points fit a scale of 2; a point of weight 0 near the top of the float range
  // would be carried beyond it. Nothing is written.
  PointFeatures floating = testing::scaled_positions(ellipsoid_points(50), 1e37f);
  PointFeatures target = testing::scaled_positions(ellipsoid_points(50), 2e37f);
  WeightVector weights = WeightVector::Ones(50);
  // Doubled, this coordinate becomes 4e38, above the largest float of about 3.4e38. The pair has
  // no say in the fit, so the range check has to cover the points that are moved and not just the
  // weighted ones.
  floating.row(0).head<3>() << 2e38f, 0.0f, 0.0f;
  target.row(0).head<3>().setZero();
  weights[0] = 0.0f;
  const FitResult result = fit(floating, target, weights, true);
  EXPECT_EQ(result.transformation, Transform4::Identity());
  EXPECT_EQ(result.floating, floating);
  EXPECT_NE(result.warnings.find("overflow single precision"), std::string::npos)
      << result.warnings;
}

TEST(RigidFitter, SevenRowsAreEnoughAndGiveNoWarning) {
  const PointFeatures floating = ellipsoid_points(7);
  const FitResult result =
      fit(floating, transformed(floating, rotation(0.2f, {1, 0, 0}), 1, {0, 0, 1}),
          WeightVector::Ones(7), false);
  EXPECT_TRUE(result.warnings.empty());
  // A refused fit reports the identity, so a different transformation shows that a fit was really
  // made.
  EXPECT_FALSE(result.transformation.isApprox(Transform4::Identity()));
}

TEST(RigidFitter, OverflowingPositionsAreNotApplied) {
  PointFeatures floating = ellipsoid_points(20);
  floating.leftCols<3>() *= 3e37f;  // finite, but their products overflow single precision
  const PointFeatures target = floating;
  const FitResult result = fit(floating, target, WeightVector::Ones(20), false);
  EXPECT_EQ(result.floating, floating);
  EXPECT_EQ(result.transformation, Transform4::Identity());
  // The target equals the input, so a successful fit would also give the identity and leave the
  // points about where they are. The warning is what tells a refusal from a success here.
  EXPECT_NE(result.warnings.find("not finite"), std::string::npos);
}

// The same case moved far from the origin (scanner or world coordinates): the fit is the one at
// the origin, up to the resolution single precision leaves the shifted positions, and never
// reflected or collapsed.
struct OffsetCase {
  const char* name;
  float diagonals;  // the offset in bounding-box diagonals of the case
  bool scaling;
  float tolerance;  // on the linear part, against the fit at the origin
};
void PrintTo(const OffsetCase& c, std::ostream* os) {
  *os << c.name;
}

class FitAwayFromTheOrigin : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(FitAwayFromTheOrigin, EqualsTheFitAtTheOrigin) {
  const OffsetCase& c = GetParam();
  const PointFeatures floating = ellipsoid_points(3000);
  const Eigen::Matrix3f r = rotation(0.8f, {1, -2, 0.5f});
  PointFeatures target = transformed(floating, r, 1.3f, {0.5f, -0.2f, 0.1f});
  target.leftCols<3>() += 0.02f * PointFeatures::Random(3000, 6).leftCols<3>();  // noise
  // Weights in [0.2, 1]: uneven, but none is zero.
  const WeightVector weights = (WeightVector::Random(3000).array() * 0.4f + 0.6f).matrix();
  const FitResult at_origin = fit(floating, target, weights, c.scaling);

  // About 7.48, so the offsets are about 7,480 long at a thousand diagonals and 748,000 at a
  // hundred thousand.
  const float diagonal = 2.0f * std::sqrt(14.0f);
  const Eigen::RowVector3f offset =
      c.diagonals * diagonal * Eigen::RowVector3f(0.8f, -0.5f, 0.33f).normalized();
  PointFeatures shifted_floating = floating, shifted_target = target;
  // Both sides get the same offset, which leaves the ideal rotation and scale as they were and
  // changes only the translation. The translations are therefore not compared directly; the moved
  // points are, with the offset taken off again.
  shifted_floating.leftCols<3>().rowwise() += offset;
  shifted_target.leftCols<3>().rowwise() += offset;
  const FitResult shifted = fit(shifted_floating, shifted_target, weights, c.scaling);

  EXPECT_TRUE(shifted.warnings.empty()) << shifted.warnings;
  const Eigen::Matrix3f linear = shifted.transformation.topLeftCorner<3, 3>();
  const Eigen::Matrix3f expected = at_origin.transformation.topLeftCorner<3, 3>();
  EXPECT_LT((linear - expected).cwiseAbs().maxCoeff(), c.tolerance) << linear;
  EXPECT_GT(linear.determinant(), 0.0f);
  // The determinant of scale times rotation is the scale cubed, so the cube root gives the scale
  // back: 1.3 from about 2.197.
  EXPECT_NEAR(std::cbrt(linear.determinant()), c.scaling ? 1.3f : 1.0f, 0.02f);
  // The moved points land where the fit at the origin puts them, shifted: within the rounding
  // of the coordinates at that offset and the error of the linear part across the case.
  const float resolution = 4.0f * std::numeric_limits<float>::epsilon() * offset.norm();
  const Eigen::MatrixXf moved = shifted.floating.leftCols<3>().rowwise() - offset;
  EXPECT_LT((moved - at_origin.floating.leftCols<3>()).cwiseAbs().maxCoeff(),
            resolution + 10.0f * c.tolerance);
  // Normals are directions and carry no offset, so the rounding of far coordinates has no share in
  // their limit.
  EXPECT_LT(
      (shifted.floating.rightCols<3>() - at_origin.floating.rightCols<3>()).cwiseAbs().maxCoeff(),
      c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, FitAwayFromTheOrigin,
    ::testing::Values(OffsetCase{"origin", 0.0f, true, 1e-6f},
                      OffsetCase{"thousandDiagonals", 1e3f, true, 2e-4f},
                      OffsetCase{"thousandDiagonalsRigid", 1e3f, false, 2e-4f},
                      OffsetCase{"hundredThousandDiagonals", 1e5f, true, 5e-3f},
                      OffsetCase{"hundredThousandDiagonalsRigid", 1e5f, false, 5e-3f}),
    [](const auto& info) { return std::string(info.param.name); });

// The inputs are built once, outside the loops, so that each run sees the same random numbers.
TEST(RigidFitter, IdenticalForEveryThreadCount) {
  // Several chunks of work, with weights of every size and a shift from the origin.
  const Eigen::Index n = 50000;
  PointFeatures floating = ellipsoid_points(n, 11);
  floating.leftCols<3>().rowwise() += Eigen::RowVector3f(300.0f, -40.0f, 7.0f);
  PointFeatures target = transformed(floating, rotation(0.6f, {0, 1, 1}), 0.9f, {3, 1, -2});
  target.leftCols<3>() += 0.05f * PointFeatures::Random(n, 6).leftCols<3>();
  const WeightVector weights = testing::random_flags(n, 5).cwiseProduct(
      (WeightVector::Random(n).array() * 0.5f + 0.5f).matrix());
  for (const bool scaling : {false, true}) {
    FitResult reference;
    {
      // Lives in a block of its own so that the single-thread setting covers the reference fit
      // alone.
      ScopedThreadCount one(1);
      reference = fit(floating, target, weights, scaling);
    }
    for (const int threads : {2, 3, 7, 0}) {  // 0: all cores
      ScopedThreadCount count(threads);
      const FitResult result = fit(floating, target, weights, scaling);
      // Compared exactly, not within a tolerance. Float sums depend on the order of addition, so
      // the way the work is split and its partial sums are joined must not depend on the number of
      // threads.
      EXPECT_EQ(result.transformation, reference.transformation) << threads << " threads";
      EXPECT_EQ(result.floating, reference.floating) << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace meshreg
