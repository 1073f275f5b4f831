// Anderson acceleration of the rigid rounds: the accelerator on a known fixed-point map, the pose
// coordinates it works in, the safeguard that falls back to the plain step, and the engine's
// accelerated rounds against its plain ones.

#include "meshreg/engine/rigid/anderson_acceleration.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <Eigen/QR>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "fixtures.h"
#include "mesh_fixtures.h"
#include "meshreg/engine/rigid/accelerated_pose.h"
#include "meshreg/engine/rigid/rigid_registration.h"
#include "meshreg/modules/pose_fit/similarity_coordinates.h"
#include "message_capture.h"
#include "registration_fixtures.h"

namespace meshreg {
namespace {

using Vector = AndersonAcceleration::Vector;

// A slow linear contraction x -> A x + b (rates 0.9 to 0.99 along skew directions).
struct SlowMap {
  SlowMap() {
    std::srand(3);
    const Eigen::Matrix<double, 7, 7> q =
        Eigen::Matrix<double, 7, 7>::Random().householderQr().householderQ();
    Eigen::Matrix<double, 7, 1> rates;
    rates << 0.99, 0.98, 0.97, 0.95, 0.93, 0.92, 0.9;
    a = q * rates.asDiagonal() * q.transpose();
    b = Vector::LinSpaced(-1.0, 2.0);
    fixed_point = (Eigen::Matrix<double, 7, 7>::Identity() - a).lu().solve(b);
  }
  Vector operator()(const Vector& x) const { return a * x + b; }
  Eigen::Matrix<double, 7, 7> a;
  Vector b;
  Vector fixed_point;
};

// Iterations until |x - fixed point| < 1e-9 (or the cap), plain or accelerated.
int iterations_to_fixed_point(const SlowMap& map, AndersonAcceleration* accelerator, Vector& x) {
  x = Vector::Zero();
  for (int k = 1; k <= 2000; ++k) {
    const Vector g = map(x);
    x = accelerator ? accelerator->next(x, g) : g;
    if ((x - map.fixed_point).norm() < 1e-9) return k;
  }
  return 2000;
}

TEST(AndersonAcceleration, ReachesTheFixedPointOfASlowMapInFewSteps) {
  const SlowMap map;
  Vector plain, accelerated;
  AndersonAcceleration accelerator(8);
  const int plain_steps = iterations_to_fixed_point(map, nullptr, plain);
  const int accelerated_steps = iterations_to_fixed_point(map, &accelerator, accelerated);
  EXPECT_GT(plain_steps, 1000);
  // A linear map in 7 dimensions is resolved once 7 differences are known.
  EXPECT_LE(accelerated_steps, 12);
  EXPECT_LT((accelerated - map.fixed_point).norm(), 1e-9);
}

TEST(AndersonAcceleration, TakesThePlainStepWithoutHistory) {
  const SlowMap map;
  AndersonAcceleration accelerator(3);
  const Vector x0 = Vector::Constant(0.5);
  const Vector x1 = accelerator.next(x0, map(x0));
  EXPECT_EQ(x1, map(x0));
  EXPECT_FALSE(accelerator.extrapolated());
  const Vector x2 = accelerator.next(x1, map(x1));
  EXPECT_TRUE(accelerator.extrapolated());
  EXPECT_NE(x2, map(x1));
  accelerator.reset();
  EXPECT_EQ(accelerator.next(x2, map(x2)), map(x2));
  EXPECT_FALSE(accelerator.extrapolated());
}

Eigen::Matrix4d similarity_about(double degrees, const Eigen::Vector3d& axis, double scale,
                                 const Eigen::Vector3d& shift) {
  return testing::similarity(degrees, axis, scale, shift);
}

TEST(SimilarityCoordinates, RoundTripAndRespectTheScaleSetting) {
  const SimilarityCoordinates scaled(Eigen::Vector3d(1, -2, 3), 4.0, true);
  const Eigen::Matrix4d s = similarity_about(30, Eigen::Vector3d(1, 2, -1), 1.2, {0.5, 0, -1});
  EXPECT_LT((scaled.similarity(scaled.of(s)) - s).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_LT((scaled.of(Eigen::Matrix4d::Identity())).norm(), 1e-12);
  // A rotation of angle a moves points at the radius by about radius * a.
  const Vector turn = scaled.of(similarity_about(1, Eigen::Vector3d::UnitZ(), 1, {0, 0, 0}));
  EXPECT_NEAR(turn.head<3>().norm(), 4.0 * M_PI / 180.0, 1e-12);

  const SimilarityCoordinates rigid(Eigen::Vector3d::Zero(), 1.0, false);
  const Vector c = rigid.of(s);
  EXPECT_EQ(c(6), 0.0);
  const Eigen::Matrix4d made = rigid.similarity(c);
  EXPECT_NEAR(made.block(0, 0, 3, 3).determinant(), 1.0, 1e-12);
}

TEST(AcceleratedPose, FallsBackToThePlainStepWhenItsResidualGrows) {
  const testing::Surface surface = testing::icosphere(1);
  const Eigen::Vector3d axis(0, 1, 1);
  const Eigen::Matrix4d first = similarity_about(2, axis, 1.01, {0.01, 0, 0});
  const Eigen::Matrix4d second = similarity_about(1.5, axis, 1.0, {0.008, 0, 0});
  const Eigen::Matrix4d shorter = similarity_about(0.1, axis, 1.0, {0.001, 0, 0});
  const Eigen::Matrix4d longer = similarity_about(3, axis, 1.0, {0.02, 0, 0});
  struct Case {
    const Eigen::Matrix4d* step;  // fitted at the extrapolated pose; nullptr: no usable fit
    double residual;              // there, against 1.0 at the pose it came from
    bool rejected;
  };
  for (const Case& c : {Case{&shorter, 0.5, false}, Case{&longer, 0.5, false},
                        Case{&shorter, 2.0, true}, Case{nullptr, 0.5, true}}) {
    AcceleratedPose pose(surface.features, true, 4);
    EXPECT_FALSE(pose.on_trial());
    EXPECT_FALSE(pose.rejects(nullptr, 1e9));  // a plain pose is never rejected
    pose.advance(first, 1.0);
    EXPECT_FALSE(pose.on_trial());  // the first step is plain
    pose.advance(second, 1.0);
    ASSERT_TRUE(pose.on_trial());
    const Eigen::Matrix4d plain = second * first;
    EXPECT_GT((pose.transformation() - plain).cwiseAbs().maxCoeff(), 1e-4);
    EXPECT_EQ(pose.rejects(c.step, c.residual), c.rejected);
    if (c.rejected) {
      pose.fall_back();
      EXPECT_FALSE(pose.on_trial());
      EXPECT_LT((pose.transformation() - plain).cwiseAbs().maxCoeff(), 1e-12);
      PointFeatures moved;
      pose.apply(moved);
      EXPECT_LT((moved.leftCols<3>() - testing::moved(surface.features.leftCols<3>(), plain))
                    .cwiseAbs()
                    .maxCoeff(),
                1e-5);
    }
  }
}

// The bumpy surface of the engine tests as the target, and the same surface sampled at other
// points (the sphere under it turned before the bump is applied), moved by a similarity: its true
// positions lie on the target without coinciding with target vertices.
struct RigidCase {
  RigidCase(int subdivisions, double degrees) : target(testing::icosphere(subdivisions)) {
    const Eigen::Matrix3d resampling =
        Eigen::AngleAxisd(0.4, Eigen::Vector3d(0.3, -0.5, 0.8).normalized()).toRotationMatrix();
    truth.resize(target.features.rows(), 3);
    for (Eigen::Index i = 0; i < target.features.rows(); ++i) {
      const Eigen::Vector3d p = target.features.row(i).head<3>().cast<double>().transpose();
      target.features.row(i).head<3>() = bumped(p).cast<float>().transpose();
      truth.row(i) = bumped(resampling * p).cast<float>().transpose();
    }
    positions = target.features.leftCols<3>();
    floating = testing::moved(
        truth, similarity_about(degrees, Eigen::Vector3d(1, 2, -1), 1.1, {0.3, -0.2, 0.1}));
  }
  static Eigen::Vector3d bumped(const Eigen::Vector3d& p) {
    const double bump =
        1.0 + 0.25 * std::sin(3.0 * p.x()) * std::cos(2.0 * p.y()) + 0.2 * p.z() * p.z();
    return (p * bump).cwiseProduct(Eigen::Vector3d(1.4, 1.0, 0.8));
  }
  testing::Surface target;
  VertexMatrix positions;
  VertexMatrix truth;
  VertexMatrix floating;
};

TEST(AcceleratedRounds, EndOnThePlainRoundsFixedPointAndApproachItFaster) {
  const RigidCase scene(3, 12);
  RigidOptions options = testing::quiet_rigid();
  options.global_start = false;
  options.threads = 2;
  options.verbose = std::getenv("TRACE") != nullptr;
  auto run = [&](bool acceleration, int rounds) {
    options.acceleration = acceleration;
    options.iterations = rounds;
    return register_rigid(scene.floating, scene.target.faces, scene.positions, scene.target.faces,
                          options);
  };
  const RegistrationResult plain = run(false, 400);
  const RegistrationResult accelerated = run(true, 400);
  ASSERT_EQ(plain.stop_reason, StopReason::converged);
  ASSERT_EQ(accelerated.stop_reason, StopReason::converged);
  const double diagonal = testing::diagonal(scene.positions);
  EXPECT_LT(testing::mean_distance(accelerated.vertices, plain.vertices), 1e-4 * diagonal);
  EXPECT_LE(testing::mean_distance(accelerated.vertices, scene.truth),
            testing::mean_distance(plain.vertices, scene.truth) + 1e-4 * diagonal);
  // After the same number of rounds the accelerated pose is much nearer that end point.
  const double plain_gap = testing::mean_distance(run(false, 20).vertices, plain.vertices);
  const double accelerated_gap = testing::mean_distance(run(true, 20).vertices, plain.vertices);
  EXPECT_LT(accelerated_gap, 0.5 * plain_gap);
}

TEST(AcceleratedRounds, ReportTheInlierWeightsOfThePoseTheyReturn) {
  // When the last round drops an extrapolation, the rounds return the plain pose it skipped; the
  // inlier weights returned must be those of that pose, as one round matching it finds them.
  const RigidCase scene(3, 12);
  RigidOptions options = testing::quiet_rigid();
  options.global_start = false;
  options.verbose = true;
  RigidOptions check = testing::quiet_rigid();
  check.global_start = false;
  check.align_centroids = false;
  check.acceleration = false;
  check.iterations = 1;
  int checked = 0;
  for (int rounds = 2; rounds <= 60; ++rounds) {
    options.iterations = rounds;
    testing::MessageCapture lines;
    const RegistrationResult result =
        register_rigid(scene.floating, scene.target.faces, scene.positions, scene.target.faces,
                       options, {}, nullptr, &lines);
    const std::string text = lines.text();
    const size_t last_line = text.rfind("rigid ");
    if (result.stop_reason != StopReason::iteration_cap || last_line == std::string::npos ||
        text.find("rejected", last_line) == std::string::npos) {
      continue;
    }
    const RegistrationResult matched = register_rigid(result.vertices, scene.target.faces,
                                                      scene.positions, scene.target.faces, check);
    ASSERT_EQ(matched.iterations.size(), 1u);
    EXPECT_NEAR(result.inlier_share, matched.iterations[0].inlier_share, 1e-4) << rounds;
    EXPECT_LT((result.inlier_weights - matched.inlier_weights).cwiseAbs().maxCoeff(), 1e-3)
        << rounds;
    ++checked;
  }
  EXPECT_GT(checked, 0) << "no run ended on a dropped extrapolation";
}

// The largest distance between corresponding rows.
double largest_gap(const VertexMatrix& a, const VertexMatrix& b) {
  return (a.cast<double>() - b.cast<double>()).rowwise().norm().maxCoeff();
}

// The default rounds against a long run of plain rounds without a tolerance, which has settled on
// their fixed point (its last rounds move nothing). On these small bumpy scenes the
// correspondences' jumps from pose to pose keep some extrapolations failing to the end (the
// rounds reject one every few rounds, a cycle the plain-step test never left before); the
// rounds must still stop as converged, and where they stop must be that fixed point, not merely
// a pose whose last step was short (a plain step moves a point about 2 % of its remaining way).
TEST(AcceleratedRounds, StopAsConvergedOnThePlainRoundsFixedPointDespiteRejections) {
  struct Case {
    int subdivisions;
    double degrees;
    bool scaling;
  };
  for (const Case& c : {Case{3, 12, true}, Case{4, 12, true}, Case{4, 20, false}}) {
    const RigidCase scene(c.subdivisions, c.degrees);
    RigidOptions options = testing::quiet_rigid();
    options.global_start = false;
    options.scaling = c.scaling;
    options.acceleration = false;
    options.tolerance = 0.0;
    options.iterations = 1000;
    const RegistrationResult plain = register_rigid(scene.floating, scene.target.faces,
                                                    scene.positions, scene.target.faces, options);
    options.acceleration = true;
    options.tolerance = RigidOptions().tolerance;
    options.iterations = RigidOptions().iterations;
    options.verbose = true;
    testing::MessageCapture lines;
    const RegistrationResult accelerated =
        register_rigid(scene.floating, scene.target.faces, scene.positions, scene.target.faces,
                       options, {}, nullptr, &lines);
    const std::string what =
        std::to_string(c.subdivisions) + " subdivisions, " + std::to_string(c.degrees) + " degrees";
    EXPECT_NE(lines.text().find("(extrapolation rejected)"), std::string::npos) << what;
    EXPECT_EQ(accelerated.stop_reason, StopReason::converged) << what;
    EXPECT_LE(accelerated.iterations.size(), 40u) << what;
    // Within ten tolerances of the fixed point, where the plain-step test stopped up to hundreds
    // of tolerances away or not at all.
    const double tolerance = options.tolerance * testing::diagonal(scene.positions);
    EXPECT_LT(largest_gap(accelerated.vertices, plain.vertices), 10.0 * tolerance) << what;
  }
}

TEST(AcceleratedRounds, GiveTheSameBitsOnEveryThreadCount) {
  // Large enough that every parallel pass splits into several chunks; enough rounds that some are
  // extrapolated.
  const RigidCase scene(5, 8);
  RigidOptions options = testing::quiet_rigid();
  options.global_start = false;
  options.iterations = 8;
  std::vector<RegistrationResult> results;
  for (const int threads : {1, 3, 7, 0}) {
    options.threads = threads;
    results.push_back(register_rigid(scene.floating, scene.target.faces, scene.positions,
                                     scene.target.faces, options));
  }
  for (size_t i = 1; i < results.size(); ++i) {
    EXPECT_TRUE(results[i].transformation == results[0].transformation) << i;
    EXPECT_TRUE(results[i].vertices == results[0].vertices) << i;
    EXPECT_TRUE(results[i].inlier_weights == results[0].inlier_weights) << i;
  }
}

}  // namespace
}  // namespace meshreg
