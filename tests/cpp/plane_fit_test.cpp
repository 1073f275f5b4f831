// The point-to-plane fit of the rigid rounds, alone and inside the engine.

#include "meshreg/modules/pose_fit/plane_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fixtures.h"
#include "mesh_fixtures.h"
#include "meshreg/core/threads.h"
#include "meshreg/engine/rigid/rigid_registration.h"
#include "meshreg/mesh/vertex_normals.h"
#include "meshreg/modules/pose_fit/rigid_fitter.h"
#include "meshreg/modules/pose_fit/similarity_coordinates.h"
#include "registration_fixtures.h"

namespace meshreg {
namespace {

// The bumpy surface with the normals of its own triangles.
PointFeatures surface_features(const testing::Surface& surface) {
  // Each row holds one point: its position in columns 0 to 2 and its normal in columns 3 to 5. The
  // normals are computed from the same positions and triangles, so they agree with the surface
  // whatever normals the fixture carries.
  PointFeatures features(surface.features.rows(), 6);
  const VertexMatrix positions = surface.features.leftCols<3>();
  features.leftCols<3>() = positions;
  features.rightCols<3>() = vertex_normals(positions, surface.faces);
  return features;
}

// One starting pose, shared by the pair tests and the engine test. Where scaling is false the
// scale is 1.0, because a fit that may not change the size could never undo any other scale.
struct Start {
  const char* name;
  double degrees;
  Eigen::Vector3d axis;
  double scale;
  Eigen::Vector3d shift;
  bool scaling;
};

const Start starts[] = {
    {"small turn", 3.0, {1, 0, 0}, 1.0, {0.01, 0.0, 0.0}, false},
    {"turn and shift", 20.0, {1, 2, -1}, 1.0, {0.2, -0.1, 0.3}, false},
    {"turn, shift and scale", 25.0, {0, 1, 1}, 1.15, {-0.1, 0.2, 0.05}, true},
    {"shrunk", 10.0, {2, -1, 1}, 0.85, {0.0, 0.1, -0.2}, true},
};

TEST(PlaneFit, RecoversAKnownSimilarityExactlyFromTheTruePairs) {
  const testing::Surface surface = testing::bumpy_surface(3);
  const PointFeatures target = surface_features(surface);
  const WeightVector weights = WeightVector::Ones(target.rows());
  for (const Start& start : starts) {
    PointFeatures floating = target;
    // Only the floating copy is moved. Row i of both matrices stays the same surface point, so
    // every pair is true and the fit has to find the inverse of this similarity.
    apply_similarity(floating,
                     testing::similarity(start.degrees, start.axis, start.scale, start.shift));
    // Gauss-Newton on exact pairs: each step squares the error that is left.
    PlaneFit fit;
    // The fit is declared outside the loop because the residual of the last round is checked after
    // it.
    for (int step = 0; step < 8; ++step) {
      // The 0 says that no rows at the end are point pairs; the flat-target test passes 3 for the
      // three that it appends.
      fit = fit_to_planes(floating, target, weights, 0, start.scaling);
      ASSERT_TRUE(fit.solved) << start.name;
      // Each step is relative to the pose it was computed at, so it has to be applied before the
      // next fit. Fitting again without moving the points would return the same step.
      apply_similarity(floating, fit.step);
    }
    const double error = testing::mean_distance(floating.leftCols<3>(), target.leftCols<3>());
    // Positions are stored as floats, so a small distance is left even though the pairs are exact.
    EXPECT_LT(error, 2e-6) << start.name;
    EXPECT_LT(fit.residual, 1e-10) << start.name;
  }
}

// Sliding within a plane, turning about its normal and scaling about a point on it all leave the
// point-to-plane distances as they are, so a flat target alone cannot fix those coordinates.
TEST(PlaneFit, LeavesATurnOfAFlatTargetUndetermined) {
  const int side = 20;
  const testing::FlatGrid flat = testing::flat_grid(side);
  const PointFeatures& grid = flat.grid;
  PointFeatures floating = flat.floating;
  const PlaneFit fit = fit_to_planes(floating, grid, WeightVector::Ones(grid.rows()), 0, true);
  EXPECT_FALSE(fit.solved);
  // An unsolved fit returns the identity, so applying its step would leave the points where they
  // are.
  EXPECT_TRUE(fit.step.isIdentity());
  // The residual is filled in even when the fit is not solved. It is a squared distance: a gap of
  // 0.05 to the plane gives 0.0025.
  EXPECT_NEAR(fit.residual, 0.05 * 0.05, 1e-8);

  // Three point pairs (landmarks) pin it: then the plane distances and the pairs fix every
  // coordinate.
  PointFeatures with_pairs(grid.rows() + 3, 6);
  PointFeatures pair_targets(grid.rows() + 3, 6);
  // The pairs are stacked below the grid in the same order in both matrices. With side = 20 they
  // are copies of rows 0, 19 and 399, and they come last because the fit is told only how many
  // there are.
  with_pairs << floating, floating.row(0), floating.row(side - 1), floating.row(side * side - 1);
  pair_targets << grid, grid.row(0), grid.row(side - 1), grid.row(side * side - 1);
  WeightVector pair_weights = WeightVector::Ones(with_pairs.rows());
  const PlaneFit pinned = fit_to_planes(with_pairs, pair_targets, pair_weights, 3, false);
  ASSERT_TRUE(pinned.solved);
  // The step comes from the stacked rows but moves the plain grid, whose rows are in the same
  // pose. One step has to reach the target here, as there is no loop.
  apply_similarity(floating, pinned.step);
  EXPECT_LT(testing::mean_distance(floating.leftCols<3>(), grid.leftCols<3>()), 1e-5);
}

TEST(PlaneFit, PairsWithoutWeightOrNormalAreLeftOut) {
  const testing::Surface surface = testing::bumpy_surface(2);
  const PointFeatures target = surface_features(surface);
  PointFeatures floating = target;
  apply_similarity(floating, testing::similarity(5.0, {0, 0, 1}, 1.0, {0.05, 0, 0}));
  WeightVector weights = WeightVector::Ones(target.rows());
  // The reference: the same pairs without the two extra rows.
  const PlaneFit clean = fit_to_planes(floating, target, weights, 0, true);

  // Rows that carry no weight, or no normal, change nothing however far off they are.
  PointFeatures spoiled_floating(target.rows() + 2, 6);
  PointFeatures spoiled_target(target.rows() + 2, 6);
  WeightVector spoiled_weights(target.rows() + 2);
  // Both extra rows start with 1e6 in every column, so a row that leaked into the sums would move
  // the step far beyond the tolerance below.
  spoiled_floating << floating, PointFeatures::Constant(2, 6, 1e6f);
  spoiled_target << target, PointFeatures::Zero(2, 6);
  spoiled_weights << weights, 0.0f, 1.0f;  // the last row has a zero normal
  // The row with weight 1 gets an ordinary position back, so it is its zero target normal that has
  // to exclude it. The row with weight 0 keeps its far-off position.
  spoiled_floating.row(target.rows() + 1).head<3>() = floating.row(0).head<3>();
  const PlaneFit spoiled =
      fit_to_planes(spoiled_floating, spoiled_target, spoiled_weights, 0, true);
  ASSERT_TRUE(spoiled.solved);
  EXPECT_LT((spoiled.step - clean.step).cwiseAbs().maxCoeff(), 1e-4);

  // With every weight zero there is nothing to fit, and the result must say so through its flag.
  EXPECT_FALSE(fit_to_planes(floating, target, WeightVector::Zero(target.rows()), 0, true).solved);
}

TEST(PlaneFit, PointStepVanishesWhereThePointToPointFitLeavesThePose) {
  // Pairs whose gaps have tangential components (the partners shifted along the surface): the
  // planes see only the normal components, the point step the whole gaps, as a point-to-point fit
  // does.
  const testing::Surface surface = testing::bumpy_surface(3);
  const PointFeatures target = surface_features(surface);
  PointFeatures partners = target;
  // Only the x coordinate moves, by at most 0.02, and the normals stay as they were. The sine
  // gives uneven but repeatable shifts: none for row 0, about 0.013 for row 1. No single
  // similarity can close all these gaps.
  for (Eigen::Index i = 0; i < partners.rows(); ++i)
    partners(i, 0) += 0.02f * static_cast<float>(std::sin(7.0 * static_cast<double>(i)));
  const WeightVector weights = WeightVector::Ones(target.rows());
  for (const Start& start : starts) {
    PointFeatures floating = target;
    apply_similarity(floating,
                     testing::similarity(start.degrees, start.axis, start.scale, start.shift));
    const PlaneFit away = fit_to_planes(floating, partners, weights, 0, start.scaling);
    ASSERT_TRUE(away.solved) << start.name;
    // The largest entry of the difference from the identity measures the step. Even the smallest
    // start passes this bound, as a turn of 3 degrees alone has a sine of about 0.052.
    EXPECT_GT((away.point_step - Eigen::Matrix4d::Identity()).cwiseAbs().maxCoeff(), 1e-2)
        << start.name;

    RigidFitter fitter;
    // The fitter gets the same partners, weights and scaling choice as the plane fit; otherwise
    // the two would minimise different sums and the point step would have no reason to vanish.
    fitter.set_input_data(partners, weights);
    fitter.set_floating_features(floating);
    fitter.set_parameters(start.scaling);
    fitter.update();  // moves `floating` to the point-to-point fit
    const PlaneFit there = fit_to_planes(floating, partners, weights, 0, start.scaling);
    ASSERT_TRUE(there.solved) << start.name;
    EXPECT_LT((there.point_step - Eigen::Matrix4d::Identity()).cwiseAbs().maxCoeff(), 2e-5)
        << start.name;
    // The planes' own step does not vanish there: their fixed point is another one.
    EXPECT_GT((there.step - Eigen::Matrix4d::Identity()).cwiseAbs().maxCoeff(), 1e-4) << start.name;
  }
}

TEST(PlaneFit, GivesTheSameBitsOnEveryThreadCount) {
  const testing::Surface surface = testing::bumpy_surface(5);  // several chunks
  const PointFeatures target = surface_features(surface);
  PointFeatures floating = target;
  apply_similarity(floating, testing::similarity(7.0, {1, 1, 0}, 1.05, {0.02, 0.01, 0}));
  WeightVector weights(target.rows());
  // The weights run from 0.2 to about 0.9 and repeat every 700 rows. Uneven terms make a changed
  // order of summation visible in the last bits.
  for (Eigen::Index i = 0; i < weights.size(); ++i) weights(i) = 0.2f + 0.001f * (i % 700);
  std::vector<PlaneFit> fits;
  for (const int threads : {1, 2, 3, 7}) {
    // The count holds until the end of the loop body, so the fit has to run inside this scope.
    const ScopedThreadCount count(threads);
    fits.push_back(fit_to_planes(floating, target, weights, 0, true));
  }
  for (size_t i = 1; i < fits.size(); ++i) {
    // Exact comparison is intended: a tolerance would hide a result that depends on how the rows
    // were divided among threads. Entry 0 is the run on one thread.
    EXPECT_TRUE(fits[i].step == fits[0].step) << i;
    EXPECT_EQ(fits[i].residual, fits[0].residual) << i;
  }
}

TEST(PlaneStepDamping, HalvesStepsThatLeapBackAndForthAndTakesOthersWhole) {
  const SimilarityCoordinates frame(Eigen::Vector3d(1, 2, 3), 2.0, true);
  // Builds a solved fit by hand. Its centre and radius must equal those of the frame above,
  // because the expected step is converted from coordinates to a matrix by that frame.
  const auto fit_of = [&](const PlaneFit::Vector& x) {
    PlaneFit fit;
    fit.solved = true;
    fit.coordinates = x;
    fit.centre = Eigen::Vector3d(1, 2, 3);
    fit.radius = 2.0;
    fit.step = frame.similarity(x);
    return fit;
  };
  PlaneFit::Vector leap;
  leap << 0.01, -0.02, 0.005, 0.03, 0.0, -0.01, 0.002;
  struct Round {
    double direction;  // the fit's step: direction times the leap
    double taken;      // the share of the leap taken
  };
  // A step against the previous one halves the share, and a step the same way restores it. The
  // shares here are 1, 1/2, 1/4, 1/8, then 1 for the second -1 in a row, then 1/2 again, which
  // takes 0.25 of the leap from a step of 0.5.
  const Round rounds[] = {{1, 1}, {-1, -0.5}, {1, 0.25}, {-1, -0.125}, {-1, -1}, {0.5, 0.25}};
  // One object serves all rounds, since the share depends on the steps before; the rounds cannot
  // be reordered or checked separately.
  PlaneStepDamping damping;
  for (const Round& round : rounds) {
    const Eigen::Matrix4d step = damping.step(fit_of(round.direction * leap), true);
    const Eigen::Matrix4d expected = frame.similarity(round.taken * leap);
    EXPECT_LT((step - expected).cwiseAbs().maxCoeff(), 1e-12)
        << round.direction << " " << round.taken;
  }
}

// The engine with point-to-plane rounds, on a noiseless copy of the target from a few starts,
// accelerated and plain.
TEST(RigidRegistrationToPlanes, RecoversAKnownSimilarityOnANoiselessClosedSurface) {
  const testing::Surface target = testing::bumpy_surface(3);
  const VertexMatrix positions = target.features.leftCols<3>();
  for (const Start& start : starts) {
    for (const bool accelerated : {true, false}) {
      const Eigen::Matrix4d truth =
          testing::similarity(start.degrees, start.axis, start.scale, start.shift);
      // The floating surface is moved by the inverse, so the transformation that the registration
      // reports should be the truth itself.
      const VertexMatrix floating = testing::moved(positions, truth.inverse());
      RigidOptions options = testing::quiet_rigid();
      options.objective = RigidObjective::point_to_plane;
      options.acceleration = accelerated;
      options.scaling = start.scaling;
      // Without the global search the rounds must cover the whole way from the start pose, up to
      // 25 degrees, by themselves.
      options.global_start = false;
      const RegistrationResult result =
          register_rigid(floating, target.faces, positions, target.faces, options);
      const std::string name = std::string(start.name) + (accelerated ? ", accelerated" : "");
      EXPECT_EQ(result.stop_reason, StopReason::converged) << name;
      // The streamed part is evaluated only when the check fails, and then the list has a first
      // entry to print.
      EXPECT_TRUE(result.warnings.empty()) << name << ": " << result.warnings.front();
      EXPECT_LT(testing::mean_distance(result.vertices, positions),
                1e-4 * testing::diagonal(positions))
          << name;
      EXPECT_LT((result.transformation.cast<double>() - truth).cwiseAbs().maxCoeff(), 1e-4) << name;
    }
  }
}

TEST(RigidRegistrationToPlanes, AFlatTargetGivesAFinitePoseOnItsPlane) {
  // A flat square mesh: every round's planes leave the pose undetermined, so every round fits
  // point to point; nothing may come out NaN or off the plane.
  const int side = 30;
  VertexMatrix vertices(side * side, 3);
  for (int i = 0; i < side; ++i) {
    for (int j = 0; j < side; ++j) vertices.row(i * side + j) << i * 1.0f, j * 1.0f, 0.0f;
  }
  TriangleIndices faces(2 * (side - 1) * (side - 1), 3);
  Eigen::Index f = 0;
  for (int i = 0; i + 1 < side; ++i) {
    for (int j = 0; j + 1 < side; ++j) {
      const int a = i * side + j;
      // Both triangles of a cell are wound so that their normals point along +z; a mixed winding
      // would give neighbouring triangles opposite normals.
      faces.row(f++) << a, a + side, a + 1;
      faces.row(f++) << a + 1, a + side, a + side + 1;
    }
  }
  const VertexMatrix floating =
      testing::moved(vertices, testing::similarity(4.0, {1, 0, 0}, 1.0, {0.5, 0.3, 0.8}));
  for (const bool accelerated : {true, false}) {
    RigidOptions options = testing::quiet_rigid();
    options.objective = RigidObjective::point_to_plane;
    options.acceleration = accelerated;
    options.global_start = false;
    options.iterations = 30;
    const RegistrationResult result = register_rigid(floating, faces, vertices, faces, options);
    ASSERT_TRUE(result.vertices.allFinite()) << accelerated;
    ASSERT_TRUE(result.transformation.allFinite()) << accelerated;
    // A positive determinant rules out a mirrored pose and one collapsed to zero volume.
    const float determinant = result.transformation.topLeftCorner<3, 3>().determinant();
    EXPECT_GT(determinant, 0.0f);
    // The target lies in z = 0, so column 2 is the distance from its plane. Only this is checked,
    // not the place within the plane; the bound is a tenth of the grid spacing.
    EXPECT_LT(result.vertices.col(2).cwiseAbs().maxCoeff(), 0.1f) << accelerated;
  }
}

}  // namespace
}  // namespace meshreg
