// The registration engine where it used to fail silently: data far from the origin, start poses
// turned far from the truth, noisy targets, and runs that cannot succeed, which must say so.

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "common/mesh_read/run_mesh_read.h"
#include "fixtures.h"
#include "mesh_fixtures.h"
#include "meshreg/engine/nonrigid/nonrigid_registration.h"
#include "meshreg/engine/rigid/rigid_registration.h"
#include "meshreg/mesh/mesh_decimation.h"
#include "message_capture.h"
#include "registration_fixtures.h"
#include "stream_capture.h"

namespace meshreg {
namespace {

using testing::diagonal;
using testing::has_warning;
using testing::mean_distance;
using testing::moved;
using testing::quiet_nonrigid;
using testing::quiet_rigid;

using testing::icosphere;
using testing::lopsided;

Eigen::Matrix4d similarity(double degrees, double scale, const Eigen::Vector3d& shift) {
  return testing::similarity(degrees, Eigen::Vector3d(1, -2, 1.5), scale, shift);
}

// Degrees between the rotation of `found` and the inverse of the one of `applied`.
Eigen::Matrix4d inverse_of(const Eigen::Matrix4d& s) {
  return s.inverse();
}

double determinant(const Eigen::Matrix4d& t) {
  return t.topLeftCorner<3, 3>().determinant();
}

double rotation_error(const Eigen::Matrix4d& found, const Eigen::Matrix4d& applied) {
  Eigen::Matrix3d product = found.topLeftCorner<3, 3>() * applied.topLeftCorner<3, 3>();
  product /= std::cbrt(product.determinant());
  return std::acos(std::clamp((product.trace() - 1.0) / 2.0, -1.0, 1.0)) * 180.0 / M_PI;
}

struct Scene {
  VertexMatrix target;
  TriangleIndices target_faces;
  VertexMatrix floating;
  TriangleIndices faces;
  VertexMatrix truth;
  Eigen::Matrix4d applied;
};

// The head scan of data/ (an open surface with no symmetry but the rough left-right one of a
// face).
const testing::Surface& head() {
  static const testing::Surface surface = [] {
    const std::string here = __FILE__;
    const std::string root = here.substr(0, here.rfind("/tests/cpp/"));
    const MeshFileContents mesh = run_mesh_read(root + "/data/head.off");
    testing::Surface s;
    s.features.resize(mesh.positions.rows(), 6);
    s.features.leftCols<3>() = mesh.positions;
    s.features.rightCols<3>().setZero();
    s.faces = mesh.faces;
    return s;
  }();
  return surface;
}

// The floating mesh is the head decimated (so it samples the surface differently), optionally
// deformed smoothly by `deformation` of the diagonal, then turned by `degrees` about a skew
// axis, scaled and shifted; the whole scene is moved by `offset` diagonals. The truth is the
// decimated vertices where they lie on the target.
Scene scene(double degrees, double offset, double deformation = 0.0) {
  const VertexMatrix shape = head().features.leftCols<3>();
  const DecimatedMesh decimated = decimate_mesh(shape, head().faces, 600);
  const double d = diagonal(shape);
  const Eigen::Vector3d away = offset * d * Eigen::Vector3d(0.6, -0.64, 0.48);
  const Eigen::RowVector3d centre = decimated.vertices.cast<double>().colwise().mean();
  Scene s;
  s.target = moved(shape, similarity(0, 1.0, away));
  s.target_faces = head().faces;
  s.faces = decimated.faces;
  s.truth = moved(decimated.vertices, similarity(0, 1.0, away));
  VertexMatrix deformed = decimated.vertices;
  for (Eigen::Index i = 0; i < deformed.rows(); ++i) {
    const Eigen::RowVector3d p = (deformed.row(i).cast<double>() - centre) / d;
    deformed.row(i) +=
        (deformation * d *
         Eigen::RowVector3d(std::sin(2.1 * p.y() + 0.3), std::cos(1.7 * p.z()) * p.x(),
                            std::sin(1.9 * p.x() + 1.1)))
            .cast<float>();
  }
  // Turned about the template's centre.
  s.applied = similarity(degrees, 1.1, Eigen::Vector3d::Zero());
  s.applied.topRightCorner<3, 1>() = centre.transpose() +
                                     0.2 * d * Eigen::Vector3d(0.6, -0.5, 0.6) -
                                     s.applied.topLeftCorner<3, 3>() * centre.transpose();
  s.floating = moved(moved(deformed, s.applied), similarity(0, 1.0, away));
  return s;
}

TEST(RegistrationWorldCoordinates, ThousandDiagonalsAwayRegistersAsAtTheOrigin) {
  const Scene near = scene(30, 0, 0.03);
  const Scene far = scene(30, 1e3, 0.03);
  const double d = diagonal(near.target);

  const RegistrationResult rigid_near =
      register_rigid(near.floating, near.faces, near.target, near.target_faces, quiet_rigid());
  const RegistrationResult rigid_far =
      register_rigid(far.floating, far.faces, far.target, far.target_faces, quiet_rigid());
  const double error_near = mean_distance(rigid_near.vertices, near.truth) / d;
  const double error_far = mean_distance(rigid_far.vertices, far.truth) / d;
  EXPECT_LT(error_near, 0.05);
  EXPECT_LT(error_far, 1.5 * error_near + 1e-4);
  EXPECT_GT(determinant(rigid_far.transformation), 0.0);

  const RegistrationResult nonrigid_near = register_nonrigid(
      rigid_near.vertices, near.faces, near.target, near.target_faces, quiet_nonrigid());
  const RegistrationResult nonrigid_far = register_nonrigid(
      rigid_far.vertices, far.faces, far.target, far.target_faces, quiet_nonrigid());
  const double after_near = mean_distance(nonrigid_near.vertices, near.truth) / d;
  const double after_far = mean_distance(nonrigid_far.vertices, far.truth) / d;
  EXPECT_LT(after_near, error_near);
  EXPECT_LT(std::abs(after_far - after_near), 0.01);
}

TEST(RegistrationGlobalStart, RecoversStartRotationsUpToHalfATurn) {
  for (const double degrees : {90.0, 135.0, 180.0}) {
    const Scene s = scene(degrees, 0);
    const double d = diagonal(s.target);
    const RegistrationResult result =
        register_rigid(s.floating, s.faces, s.target, s.target_faces, quiet_rigid());
    EXPECT_LT(rotation_error(result.transformation, s.applied), 5.0) << degrees << " degrees";
    EXPECT_LT(mean_distance(result.vertices, s.truth) / d, 0.01) << degrees << " degrees";
    EXPECT_EQ(result.stop_reason, StopReason::converged) << degrees << " degrees";
  }
}

TEST(RegistrationGlobalStart, TurnedOffStartsFromTheGivenPose) {
  // Local rounds alone do not recover half a turn; that is what the global start is for.
  const Scene s = scene(180, 0);
  RigidOptions options = quiet_rigid();
  options.global_start = false;
  const RegistrationResult result =
      register_rigid(s.floating, s.faces, s.target, s.target_faces, options);
  EXPECT_GT(rotation_error(result.transformation, s.applied), 20.0);
}

TEST(RegistrationGlobalStart, NeverReflectsAMirroredSurface) {
  // No rotation maps a lopsided surface onto its mirror image: the best proper fit is returned,
  // with a warning that little of it fits, never a reflection.
  const Scene s = scene(0, 0);
  VertexMatrix mirrored = s.floating;
  mirrored.col(0) *= -1.0f;
  TriangleIndices faces = s.faces;
  faces.col(1).swap(faces.col(2));  // keep the normals outward
  testing::StreamCapture errors(std::cerr);
  const RegistrationResult result =
      register_rigid(mirrored, faces, s.target, s.target_faces, quiet_rigid());
  EXPECT_TRUE(result.transformation.allFinite());
  EXPECT_GT(determinant(result.transformation), 0.0);
}

TEST(RegistrationOutcome, SaysWhenTheRunFailed) {
  const testing::Surface sphere = icosphere(3);
  Scene s;
  s.target = lopsided(sphere);
  s.faces = sphere.faces;
  s.target_faces = sphere.faces;
  s.floating = moved(s.target, similarity(10, 1.1, Eigen::Vector3d(0.1, 0, 0)));
  struct Case {
    const char* what;
    VertexMatrix floating;
    TriangleIndices floating_faces;
    VertexMatrix target;
    TriangleIndices target_faces;
    RigidOptions options;
    StopReason stop;
    const char* warning;
  };
  RigidOptions capped = quiet_rigid();
  capped.iterations = 2;
  capped.tolerance = 0;
  // A triangle soup: every vertex lies on a rim, so no correspondence may be used.
  VertexMatrix soup(3 * s.faces.rows(), 3);
  TriangleIndices soup_faces(s.faces.rows(), 3);
  for (Eigen::Index f = 0; f < s.faces.rows(); ++f) {
    for (int c = 0; c < 3; ++c) {
      soup.row(3 * f + c) = s.target.row(s.faces(f, c));
      soup_faces(f, c) = static_cast<int32_t>(3 * f + c);
    }
  }
  // A target covering a small cap of the floating surface: most floating points find no partner.
  const TriangleIndices cap = testing::faces_above(sphere, 0.8f);
  const Case cases[] = {
      {"iteration cap", s.floating, s.faces, s.target, s.faces, capped, StopReason::iteration_cap,
       "iteration cap"},
      {"no usable correspondences", s.floating, s.faces, soup, soup_faces, quiet_rigid(),
       StopReason::failed, "fewer than 7 trusted correspondences"},
      {"small overlap", s.floating, s.faces, s.target, cap, quiet_rigid(), StopReason::converged,
       "inliers"},
  };
  for (const Case& c : cases) {
    testing::MessageCapture errors;
    const RegistrationResult result = register_rigid(
        c.floating, c.floating_faces, c.target, c.target_faces, c.options, {}, nullptr, &errors);
    if (c.stop != StopReason::converged) {
      EXPECT_EQ(result.stop_reason, c.stop) << c.what;
    }
    EXPECT_TRUE(has_warning(result, c.warning)) << c.what;
    EXPECT_NE(errors.text().find(std::string("rigid_registration: warning: ")), std::string::npos)
        << c.what;
    EXPECT_NE(errors.text().find(c.warning), std::string::npos) << c.what;
    EXPECT_TRUE(result.transformation.allFinite()) << c.what;
    EXPECT_GT(determinant(result.transformation), 0.0) << c.what;
  }
}

TEST(RegistrationOutcome, CleanRunsGiveNoWarningAndReportTheirInliers) {
  const Scene s = scene(30, 0);
  testing::MessageCapture errors;
  const RegistrationResult result = register_rigid(s.floating, s.faces, s.target, s.target_faces,
                                                   quiet_rigid(), {}, nullptr, &errors);
  EXPECT_TRUE(result.warnings.empty());
  EXPECT_EQ(errors.text(), "");
  EXPECT_EQ(result.stop_reason, StopReason::converged);
  EXPECT_GT(result.inlier_share, 0.8);
}

// The target without everything beyond a plane across a skew direction: `share` of its vertices
// and the triangles that touch them.
void cut_target(Scene& s, double share) {
  const Eigen::Vector3d direction = Eigen::Vector3d(0.3, 1.0, 0.2).normalized();
  std::vector<double> heights(static_cast<size_t>(s.target.rows()));
  for (Eigen::Index v = 0; v < s.target.rows(); ++v)
    heights[static_cast<size_t>(v)] = s.target.row(v).cast<double>() * direction;
  std::vector<double> sorted = heights;
  std::sort(sorted.begin(), sorted.end());
  const double limit = sorted[static_cast<size_t>((1.0 - share) * (sorted.size() - 1))];
  std::vector<int32_t> index(heights.size(), -1);
  VertexMatrix kept(s.target.rows(), 3);
  int32_t count = 0;
  for (size_t v = 0; v < heights.size(); ++v) {
    if (heights[v] > limit) continue;
    kept.row(count) = s.target.row(static_cast<Eigen::Index>(v));
    index[v] = count++;
  }
  std::vector<Eigen::Vector3i> faces;
  for (Eigen::Index f = 0; f < s.target_faces.rows(); ++f) {
    const Eigen::Vector3i corners(index[static_cast<size_t>(s.target_faces(f, 0))],
                                  index[static_cast<size_t>(s.target_faces(f, 1))],
                                  index[static_cast<size_t>(s.target_faces(f, 2))]);
    if (corners.minCoeff() >= 0) faces.push_back(corners);
  }
  s.target = kept.topRows(count);
  s.target_faces.resize(static_cast<Eigen::Index>(faces.size()), 3);
  for (size_t f = 0; f < faces.size(); ++f)
    s.target_faces.row(static_cast<Eigen::Index>(f)) = faces[f].transpose();
}

// Records of the smoothing steps (the affine rounds before them left out).
size_t smoothing_steps(const RegistrationResult& result) {
  return static_cast<size_t>(std::count_if(result.iterations.begin(), result.iterations.end(),
                                           [](const IterationRecord& r) { return !r.affine; }));
}

TEST(RegistrationGlobalStart, KeepsTheRightPoseOfATargetWithPartCutAway) {
  // With 40 % of the head cut away, a pose turned half about explains the samples nearly as well
  // as the right one until the right one has settled; it must not win.
  Scene s = scene(30, 0, 0.04);
  cut_target(s, 0.4);
  const RegistrationResult result =
      register_rigid(s.floating, s.faces, s.target, s.target_faces, quiet_rigid());
  EXPECT_LT(rotation_error(result.transformation, s.applied), 5.0);
  EXPECT_LT(mean_distance(result.vertices, s.truth) / diagonal(s.truth), 0.03);
}

TEST(NonrigidRegistration, AffineRoundsTakeUpALargeSmoothDeformation) {
  // A deformation of 20 % of the diagonal, mostly shear and stretch of the whole head, from the
  // true pose. Smoothing steps alone slide the template along the surface and settle far from its
  // true place; affine rounds first take up what is affine.
  const Scene s = scene(0, 0, 0.2);
  const double d = diagonal(s.truth);
  const VertexMatrix start = moved(s.floating, inverse_of(s.applied));
  const RegistrationResult result =
      register_nonrigid(start, s.faces, s.target, s.target_faces, quiet_nonrigid());
  NonrigidOptions without = quiet_nonrigid();
  without.affine_rounds = 0;
  const RegistrationResult smoothing_only =
      register_nonrigid(start, s.faces, s.target, s.target_faces, without);
  EXPECT_LT(mean_distance(result.vertices, s.truth) / d, 0.0075);
  EXPECT_LT(mean_distance(result.vertices, s.truth),
            0.5 * mean_distance(smoothing_only.vertices, s.truth));

  // The records: affine rounds first, counted from 1 and without passes, then the steps with
  // their schedule.
  ASSERT_FALSE(result.iterations.empty());
  EXPECT_TRUE(result.iterations.front().affine);
  size_t affine = 0;
  while (affine < result.iterations.size() && result.iterations[affine].affine) {
    EXPECT_EQ(result.iterations[affine].iteration, static_cast<int>(affine) + 1);
    EXPECT_EQ(result.iterations[affine].viscous_passes, 0);
    ++affine;
  }
  EXPECT_GT(affine, 1u);
  EXPECT_LE(affine, static_cast<size_t>(quiet_nonrigid().affine_rounds));
  ASSERT_LT(affine, result.iterations.size());
  EXPECT_EQ(result.iterations[affine].iteration, 1);
  EXPECT_EQ(result.iterations[affine].viscous_passes, quiet_nonrigid().viscous_start);
  EXPECT_EQ(smoothing_steps(result), result.iterations.size() - affine);
  EXPECT_TRUE(std::none_of(smoothing_only.iterations.begin(), smoothing_only.iterations.end(),
                           [](const IterationRecord& r) { return r.affine; }));
}

TEST(NonrigidRegistration, AffineRoundsNeverStretchTheTemplateBeyondAFactorOfTwo) {
  // A target four times as long as the template: the affine rounds would follow it, but a map
  // that stretches by more than two is no refinement of a pose; it is left out, with a warning.
  const testing::Surface sphere = icosphere(3);
  const VertexMatrix floating = sphere.features.leftCols<3>();
  VertexMatrix target = floating;
  target.col(0) *= 4.0f;
  NonrigidOptions options = quiet_nonrigid();
  options.iterations = 0;
  const RegistrationResult result =
      register_nonrigid(floating, sphere.faces, target, sphere.faces, options);
  EXPECT_TRUE(has_warning(result, "would have stretched the template"));
  const double extent = result.vertices.col(0).maxCoeff() - result.vertices.col(0).minCoeff();
  EXPECT_GT(extent, 2.0);         // it followed the target
  EXPECT_LE(extent, 4.0 + 1e-4);  // at most twice the template's 2
}

TEST(NonrigidRegistration, StopsBeforeItFitsTheNoiseOfTheTarget) {
  // The template starts at its true place, deformed; the target carries Gaussian noise of 1 % of
  // its diagonal. Following it down to the softest steps would bend the template into the noise.
  Scene s = scene(0, 0, 0.03);
  const double d = diagonal(s.target);
  std::mt19937 engine(5);
  std::normal_distribution<double> noise(0.0, 0.01 * d);
  for (Eigen::Index i = 0; i < s.target.rows(); ++i)
    for (int a = 0; a < 3; ++a) s.target(i, a) += static_cast<float>(noise(engine));
  const VertexMatrix start = moved(s.floating, inverse_of(s.applied));

  const RegistrationResult result =
      register_nonrigid(start, s.faces, s.target, s.target_faces, quiet_nonrigid());
  EXPECT_EQ(result.stop_reason, StopReason::converged);
  EXPECT_LT(smoothing_steps(result), 40u);
  EXPECT_LT(mean_distance(result.vertices, s.truth), mean_distance(start, s.truth));

  NonrigidOptions every_step = quiet_nonrigid();
  every_step.plateau = 0;
  const RegistrationResult all =
      register_nonrigid(start, s.faces, s.target, s.target_faces, every_step);
  EXPECT_EQ(smoothing_steps(all), 40u);
  EXPECT_LT(mean_distance(result.vertices, s.truth), mean_distance(all.vertices, s.truth));
}

}  // namespace
}  // namespace meshreg
