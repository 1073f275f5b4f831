// The parts of a rigid round: its kinds of step and the rule that ends the rounds.

#include "meshreg/engine/rigid/rigid_step.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mesh_fixtures.h"
#include "meshreg/engine/rigid/newton_step.h"
#include "meshreg/engine/rigid/point_to_plane_step.h"
#include "meshreg/engine/rigid/point_to_point_step.h"
#include "meshreg/engine/rigid/rigid_convergence.h"
#include "meshreg/modules/pose_fit/similarity_coordinates.h"
#include "registration_fixtures.h"

namespace meshreg {
namespace {

// A bumpy surface's features (the correspondences) and the same moved by a small similarity (the
// floating points), paired row by row.
struct Pairs {
  PointFeatures floating;
  PointFeatures corresponding;
  WeightVector weights;
  PointFeatures moved;
  // The view refers to this object's own arrays, so a step's writes show up in moved. The last
  // value is the number of landmark rows at the end, none here.
  RigidStepPairs view() { return {floating, moved, corresponding, weights, 0}; }
};

// Applies a known similarity to the correspondences to get the floating points, so the fit has to
// find its inverse. The scale is 1.0, which leaves a turn about (1, 2, 3) and a shift along x.
Pairs pairs_off_by(double degrees, double shift) {
  Pairs pairs;
  pairs.corresponding = testing::bumpy_surface(3).features;
  const Eigen::Matrix4d off =
      testing::similarity(degrees, Eigen::Vector3d(1, 2, 3), 1.0, Eigen::Vector3d(shift, 0, 0));
  apply_similarity(pairs.corresponding, off, pairs.floating);
  pairs.weights = WeightVector::Ones(pairs.floating.rows());
  pairs.moved = pairs.floating;
  return pairs;
}

RigidOptions options_of(RigidObjective objective, bool acceleration) {
  RigidOptions options = testing::quiet_rigid();
  options.objective = objective;
  options.acceleration = acceleration;
  return options;
}

// Only point to point with acceleration is expected to give an estimate: estimates() announces it
// before a fit, and the sign of fit.estimate confirms it afterwards.
TEST(RigidStep, EveryKindMovesThePointsOntoExactCorrespondences) {
  struct Case {
    RigidObjective objective;
    bool acceleration;
    bool estimates;
  };
  const std::vector<Case> cases = {{RigidObjective::point_to_point, false, false},
                                   {RigidObjective::point_to_point, true, true},
                                   {RigidObjective::point_to_plane, false, false},
                                   {RigidObjective::point_to_plane, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.objective)) + " " +
                 std::to_string(c.acceleration));
    const std::unique_ptr<RigidStep> step =
        make_rigid_step(options_of(c.objective, c.acceleration));
    EXPECT_EQ(step->estimates(), c.estimates);
    Pairs pairs = pairs_off_by(2.0, 0.01);
    const RigidStepFit fit = step->fit(pairs.view());
    EXPECT_TRUE(fit.fitted);
    EXPECT_TRUE(fit.skipped.empty());
    // Eigen's subtraction below needs equal row counts, so a mismatch has to end the test here.
    ASSERT_EQ(pairs.moved.rows(), pairs.floating.rows());
    // The plane steps are Gauss-Newton steps: the first one lands close, not exactly.
    const double close = c.objective == RigidObjective::point_to_plane ? 1e-2 : 1e-5;
    EXPECT_LT((pairs.moved.leftCols<3>() - pairs.corresponding.leftCols<3>()).cwiseAbs().maxCoeff(),
              close);
    // An estimating step reports its estimate as the residual too. Without one the estimate is
    // negative and the image is the same as the step.
    if (c.estimates) {
      EXPECT_GT(fit.estimate, 0.0);
      EXPECT_EQ(fit.residual, fit.estimate);
    } else {
      EXPECT_LT(fit.estimate, 0.0);
      EXPECT_EQ(fit.image, fit.step);
    }
  }
}

// Landmarks are extra rows at the end of moved, corresponding and weights, while floating holds
// surface points only. With n points and 3 landmarks the step gets n + 3 rows in those three and
// must cut moved back to n.
TEST(RigidStep, LandmarkRowsLeaveTheMovedPoints) {
  for (const bool acceleration : {false, true}) {
    for (const RigidObjective objective :
         {RigidObjective::point_to_point, RigidObjective::point_to_plane}) {
      const std::unique_ptr<RigidStep> step = make_rigid_step(options_of(objective, acceleration));
      Pairs pairs = pairs_off_by(2.0, 0.01);
      const Eigen::Index n = pairs.floating.rows();
      PointFeatures corresponding(n + 3, 6);
      corresponding << pairs.corresponding, pairs.corresponding.topRows(3);
      const WeightVector weights = WeightVector::Ones(n + 3);
      pairs.moved.resize(n + 3, 6);
      pairs.moved << pairs.floating, pairs.floating.topRows(3);
      const RigidStepFit fit = step->fit({pairs.floating, pairs.moved, corresponding, weights, 3});
      EXPECT_TRUE(fit.fitted);
      EXPECT_EQ(pairs.moved.rows(), n);
    }
  }
}

// On a flat grid, sliding within the plane or turning about its normal leaves the distances to the
// plane unchanged, so the plane equations cannot fix these motions. The step then fits point to
// point and says so in its remark.
TEST(RigidStep, PointToPlaneFitsPointToPointWhereThePlanesLeaveThePoseUndetermined) {
  const testing::FlatGrid flat = testing::flat_grid();
  const PointFeatures& grid = flat.grid;
  PointFeatures floating = flat.floating;
  PointFeatures moved = floating;
  const WeightVector weights = WeightVector::Ones(grid.rows());
  PointToPlaneStep step(true);
  const RigidStepFit fit = step.fit({floating, moved, grid, weights, 0});
  EXPECT_NE(std::string(fit.remark).find("point to point"), std::string::npos);
  EXPECT_TRUE(fit.fitted);
  EXPECT_LT((moved.leftCols<3>() - grid.leftCols<3>()).cwiseAbs().maxCoeff(), 1e-5);
}

// The estimate of a fresh Newton step's first fit of `pairs`.
double first_estimate(Pairs pairs) {
  // Taking the pairs by value keeps the caller's moved points as they were, and a new step has no
  // earlier estimate to compare with.
  return NewtonStep(true).fit(pairs.view()).estimate;
}

TEST(NewtonStep, StopsForGoodWhenItsSecondEstimateExceedsTheFirst) {
  Pairs near = pairs_off_by(1.0, 0.01);
  Pairs far = pairs_off_by(4.0, 0.05);
  // The test needs one estimate strictly below the other; the swap then puts the smaller in near,
  // whichever set that turns out to be.
  ASSERT_NE(first_estimate(near), first_estimate(far));
  if (first_estimate(near) > first_estimate(far)) std::swap(near, far);
  NewtonStep step(true);
  const RigidStepFit taken = step.fit(near.view());
  ASSERT_GT(taken.estimate, 0.0);
  step.advanced(1, taken);
  // The second round's estimate is the larger: the planes do not describe these pairs.
  const RigidStepFit dropped = step.fit(far.view());
  EXPECT_LT(dropped.estimate, 0.0);
  EXPECT_EQ(dropped.image, dropped.step);
  step.advanced(2, dropped);
  // near gave a positive estimate in round 1, so a negative one now shows that the step has given
  // up estimating, not just rejected the far pairs.
  EXPECT_LT(step.fit(near.view()).estimate, 0.0);
}

TEST(NewtonStep, StopsForGoodAfterFiveRoundsWithoutANewLowestEstimate) {
  NewtonStep step(true);
  for (int round = 1; round <= 7; ++round) {
    // The same pairs are built anew each round, so the estimate has nothing to improve on after
    // round 1. Rounds 1 to 5 still estimate, 6 and 7 do not.
    Pairs pairs = pairs_off_by(1.0, 0.01);
    const RigidStepFit fit = step.fit(pairs.view());
    EXPECT_EQ(fit.estimate >= 0.0, round <= 5) << "round " << round;
    step.advanced(round, fit);
  }
}

TEST(RigidConvergence, EstimatedRoundsEndWhenTwoRunningAreWithinTheTolerance) {
  // Tolerance 0.1 of a diagonal of 1: a round is within when fitted and both its shift and its
  // estimate are at most 0.1.
  struct Round {
    bool fitted;
    double shift;
    double estimate;
    bool converged;
  };
  // In the second run the estimate 0.5 spoils round 1, so rounds 2 and 3 make the pair. In the
  // third a round without a fit breaks the sequence, and in the fourth the shifts 0.5 and 0.2
  // leave round 2 alone. The last run has no estimates: -1.0 lies under 0.1, so the shift decides.
  const std::vector<std::vector<Round>> runs = {
      {{true, 0.05, 0.05, false}, {true, 0.05, 0.02, true}},
      {{true, 0.05, 0.5, false}, {true, 0.05, 0.05, false}, {true, 0.01, 0.01, true}},
      {{true, 0.05, 0.05, false}, {false, 0.0, -1.0, false}, {true, 0.05, 0.05, false}},
      {{true, 0.5, 0.05, false}, {true, 0.05, 0.05, false}, {true, 0.2, 0.05, false}},
      {{true, 0.05, -1.0, false}, {true, 0.05, -1.0, true}},
  };
  for (size_t r = 0; r < runs.size(); ++r) {
    SCOPED_TRACE("run " + std::to_string(r));
    RigidConvergence convergence(0.1, 1.0, true);
    for (const Round& round : runs[r]) {
      if (round.fitted) convergence.set_shift(round.shift);
      EXPECT_EQ(convergence.judge_estimate(round.fitted, round.estimate), round.converged);
      convergence.count_estimate(round.estimate);
      EXPECT_EQ(convergence.converged(), round.converged);
    }
  }
}

TEST(RigidConvergence, PlainRoundsEndOnAStepWithinTheTolerance) {
  RigidConvergence convergence(0.1, 2.0, false);
  convergence.set_shift(0.3);
  EXPECT_TRUE(convergence.moving());
  EXPECT_FALSE(convergence.converged());
  convergence.set_shift(0.2);
  EXPECT_FALSE(convergence.moving());
  EXPECT_TRUE(convergence.converged());
}

TEST(RigidConvergence, RunningOutSaysHowFarTheLastRoundStillWas) {
  struct Case {
    bool estimates;
    const char* says;
  };
  for (const Case& c : {Case{false, "still moved a point by 0.25 of the diagonal"},
                        Case{true, "still put a point an estimated 0.25 of the diagonal"}}) {
    RigidConvergence convergence(0.01, 2.0, c.estimates);
    // The shift alone would be 0.3 / 2.0 = 0.15 of the diagonal; the larger estimate makes it 0.5
    // / 2.0 = 0.25 in both cases.
    convergence.set_shift(0.3);
    // An estimate counts where it is the larger.
    convergence.count_estimate(0.5);
    const std::string text = convergence.ran_out(40);
    EXPECT_NE(text.find("(40 rounds)"), std::string::npos) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    EXPECT_NE(text.find("(tolerance 0.01)"), std::string::npos) << text;
  }
}

TEST(RigidConvergence, AScaleRunsAwayWhenItHalvesOrDoubles) {
  struct Case {
    double scale;
    bool ran_away;
  };
  // Both limits are inclusive: exactly 2.0 and 0.5 count as run away, 1.9 and 0.51 do not.
  for (const Case& c : {Case{1.0, false}, Case{1.9, false}, Case{0.51, false}, Case{2.0, true},
                        Case{0.5, true}, Case{-1.0, true}}) {
    EXPECT_EQ(scale_ran_away(c.scale, 1.0), c.ran_away) << c.scale;
  }
  // Every ordered comparison with NaN is false, so a plain test for too small or too large would
  // let it pass as a good scale.
  EXPECT_TRUE(scale_ran_away(std::nan(""), 1.0));
}

}  // namespace
}  // namespace meshreg
