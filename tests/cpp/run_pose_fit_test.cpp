/*
 * Checks run_pose_fit, which fits a transformation from floating to corresponding features, writes
 * it as 16 floats and replaces the floating features by the moved ones. Because the call rewrites
 * its first argument, tests hand it buffers of their own and keep the original matrix for a second
 * run or for comparison. The cases cover a known transformation, one buffer in two roles, zero
 * rows, and non-finite input, where a rejected call must leave both outputs as they were.
 */
#include "common/pose_fit/run_pose_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "common/exchange/exchange_error.h"
#include "fixtures.h"

namespace meshreg {
namespace {

using testing::ellipsoid_points;
using testing::rotation;
using testing::transformed;

// The braces take two pointers as an iterator range, giving a flat copy in the matrix's own
// storage order. Each run gets such a copy, since a second run on the same buffer would start from
// features already moved.
std::vector<float> buffer_of(const PointFeatures& m) {
  return {m.data(), m.data() + m.size()};
}

TEST(RunPoseFit, OverwritesFeaturesAndTransformationWhateverArgumentFourHeld) {
  const PointFeatures floating = ellipsoid_points(1000);
  const Eigen::Matrix3f r = rotation(0.8f, {1, 1, 0});
  const PointFeatures target = transformed(floating, r, 1.4f, {3, -1, 2});
  const std::vector<float> weights(1000, 1.0f);

  std::vector<float> first_features = buffer_of(floating);
  std::vector<float> first_transform(16, 0.0f);
  run_pose_fit(first_features.data(), 1000, target.data(), weights.data(), first_transform.data(),
               true);
  std::vector<float> second_features = buffer_of(floating);
  // NaN is unequal even to itself, so the comparison with the first run fails if an element is
  // left unwritten or an old value is used.
  std::vector<float> second_transform(16, std::numeric_limits<float>::quiet_NaN());
  run_pose_fit(second_features.data(), 1000, target.data(), weights.data(), second_transform.data(),
               true);

  EXPECT_EQ(first_features, second_features);
  EXPECT_EQ(first_transform, second_transform);
  const Eigen::Map<const Transform4> fitted(first_transform.data());
  // The scale is part of the upper left block, which is 1.4 times the rotation and not a pure
  // rotation. The extra parentheses keep the comma in the template arguments from splitting the
  // macro's argument.
  EXPECT_TRUE((fitted.topLeftCorner<3, 3>().isApprox(1.4f * r, 1e-5f)));
  EXPECT_TRUE((fitted.topRightCorner<3, 1>().isApprox(Eigen::Vector3f(3, -1, 2), 1e-5f)));
  const Eigen::Map<const PointFeatures> moved(first_features.data(), 1000, 6);
  // Covers all six columns, so the normals must have been turned along with the positions.
  EXPECT_LT((moved - target).cwiseAbs().maxCoeff(), 1e-4f);
}

// The fit works on the caller's buffers in place, so a host that hands the same array over as
// floating and corresponding features must still get the result of separate arrays.
TEST(RunPoseFit, OneBufferAsFloatingAndCorrespondingActsLikeTwo) {
  PointFeatures floating = ellipsoid_points(50);
  // Adds a tenth of the squared second coordinate to the first: a point with 2 there moves by 0.4.
  floating.col(0).array() += 0.1f * floating.col(1).array().square();  // not symmetric
  const std::vector<float> weights(50, 1.0f);

  std::vector<float> separate = buffer_of(floating);
  const std::vector<float> separate_corresponding = buffer_of(floating);
  std::vector<float> separate_transform(16, 0.0f);
  run_pose_fit(separate.data(), 50, separate_corresponding.data(), weights.data(),
               separate_transform.data(), true);

  std::vector<float> shared = buffer_of(floating);
  std::vector<float> shared_transform(16, 0.0f);
  // The call overwrites the very array it reads as corresponding features, so that array has to be
  // used up before the moved features are written.
  run_pose_fit(shared.data(), 50, shared.data(), weights.data(), shared_transform.data(), true);

  EXPECT_EQ(shared, separate);
  EXPECT_EQ(shared_transform, separate_transform);
}

// With zero rows the three input pointers may be null, yet the 7s must still be replaced, here by
// the identity.
TEST(RunPoseFit, NoRowsStillWritesTheTransformation) {
  std::vector<float> transform(16, 7.0f);
  run_pose_fit(nullptr, 0, nullptr, nullptr, transform.data(), false);
  const Eigen::Map<const Transform4> written(transform.data());
  EXPECT_EQ(written, Transform4::Identity());
}

TEST(RunPoseFit, RejectsNonFiniteValuesAndWritesNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    int argument;  // 1 floating, 2 corresponding, 3 weights
    Eigen::Index row, column;
    float value;
    bool rejected;
  };
  // Columns 0 to 2 hold positions and 3 to 5 normals. Positions and weights feed the one fit
  // shared by all rows, so a single NaN there would spoil every row. A NaN normal is accepted.
  const Case cases[] = {
      {"floating position NaN", 1, 4, 2, nan, true},
      {"floating normal NaN", 1, 4, 4, nan, false},  // stays in its own row: rotated, still NaN
      {"corresponding position Inf", 2, 0, 0, inf, true},
      {"corresponding normal NaN", 2, 3, 5, nan, false},
      {"weight NaN", 3, 9, 0, nan, true},
      {"weight -Inf", 3, 0, 0, -inf, true},
  };
  for (const Case& c : cases) {
    PointFeatures floating = ellipsoid_points(20);
    PointFeatures corresponding = transformed(floating, rotation(0.1f, {0, 0, 1}), 1, {0, 0, 0});
    WeightVector weights = WeightVector::Ones(20);
    if (c.argument == 1) floating(c.row, c.column) = c.value;
    if (c.argument == 2) corresponding(c.row, c.column) = c.value;
    if (c.argument == 3) weights(c.row) = c.value;
    const PointFeatures floating_before = floating;
    std::vector<float> transform(16, 5.0f);
    bool threw = false;
    try {
      run_pose_fit(floating.data(), 20, corresponding.data(), weights.data(), transform.data(),
                   true);
    } catch (const ExchangeError& error) {
      threw = true;
      EXPECT_EQ(error.identifier(), "pose_fit:nonFinite") << c.name;
      EXPECT_NE(std::string(error.what()).find("Argument " + std::to_string(c.argument)),
                std::string::npos)
          << error.what();
    }
    EXPECT_EQ(threw, c.rejected) << c.name;
    if (c.rejected) {
      // 120 is 20 rows times 6 columns. Bytes are compared because the NaN put into some cases
      // would make an ordinary comparison fail even on unchanged data.
      EXPECT_EQ(std::memcmp(floating.data(), floating_before.data(), sizeof(float) * 120), 0)
          << c.name;
      EXPECT_EQ(transform, std::vector<float>(16, 5.0f)) << c.name;
    }
  }
}

}  // namespace
}  // namespace meshreg
