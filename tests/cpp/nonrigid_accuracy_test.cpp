// How close the non-rigid stage ends to the surface and the truth. Its surface steps: after the
// symmetric steps level off, one-way steps settle the template on the target surface without
// sliding it away from the truth; on a noisy target they do not run; they count among the
// iterations. On a target that covers only some of the template the rounds match one way. The
// affine rounds warn at their cap, and landmarks end on their targets.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/mesh_read/run_mesh_read.h"
#include "meshreg/engine/nonrigid/nonrigid_registration.h"
#include "meshreg/engine/registration_options.h"
#include "meshreg/mesh/edge_length.h"
#include "meshreg/mesh/mesh_decimation.h"
#include "meshreg/mesh/surface_distance.h"
#include "message_capture.h"
#include "registration_fixtures.h"

namespace meshreg {
namespace {

// The lion head (the target) and the template decimated from it, bent by a few long waves of 4 %
// of the diagonal: every template vertex's true place is its own position on the head. With
// `noise`, Gaussian noise of that share of the diagonal is added to the target.
struct BentHead {
  VertexMatrix truth;
  VertexMatrix floating;
  TriangleIndices faces;
  VertexMatrix target;
  TriangleIndices target_faces;
  double diagonal = 0.0;
};

const BentHead& bent_head(double noise) {
  static std::map<double, BentHead> made;
  auto found = made.find(noise);
  if (found != made.end()) return found->second;
  const std::string here = __FILE__;
  const MeshFileContents mesh =
      run_mesh_read(here.substr(0, here.rfind("/tests/cpp/")) + "/data/lion-head.off");
  BentHead s;
  s.target = mesh.positions;
  s.target_faces = mesh.faces;
  s.diagonal = testing::diagonal(mesh.positions);
  const DecimatedMesh decimated = decimate_mesh(mesh.positions, mesh.faces, 1500);
  s.truth = decimated.vertices;
  s.faces = decimated.faces;
  s.floating = s.truth;
  const Eigen::RowVector3d centre = s.truth.cast<double>().colwise().mean();
  for (Eigen::Index i = 0; i < s.truth.rows(); ++i) {
    const Eigen::RowVector3d r = (s.truth.row(i).cast<double>() - centre) / s.diagonal;
    const Eigen::RowVector3d wave(std::sin(2.1 * r.y() + 0.3), std::cos(1.7 * r.z() - 0.5) * r.x(),
                                  std::sin(1.9 * r.x() + 1.1));
    s.floating.row(i) += (0.04 * s.diagonal * wave).cast<float>();
  }
  std::mt19937 random(3);
  std::normal_distribution<double> normal(0.0, noise * s.diagonal);
  if (noise > 0.0)
    for (Eigen::Index i = 0; i < s.target.rows(); ++i)
      for (int a = 0; a < 3; ++a) s.target(i, a) += static_cast<float>(normal(random));
  return made.emplace(noise, s).first->second;
}

double mean_gap(const BentHead& s, const VertexMatrix& v) {
  const SurfaceDistance surface(s.target, s.target_faces);
  return surface.distances(v).mean() / s.diagonal;
}

double mean_error(const BentHead& s, const VertexMatrix& v) {
  return (v.cast<double>() - s.truth.cast<double>()).rowwise().norm().mean() / s.diagonal;
}

NonrigidOptions quiet(int surface_steps) {
  NonrigidOptions options;
  options.verbose = false;
  options.surface_steps = surface_steps;
  return options;
}

size_t deformation_steps(const RegistrationResult& result) {
  size_t steps = 0;
  for (const IterationRecord& record : result.iterations) steps += record.affine ? 0 : 1;
  return steps;
}

TEST(NonrigidSurfaceSteps, SettleTheTemplateOnTheSurfaceCloserToTheTruth) {
  const BentHead& s = bent_head(0.0);
  const RegistrationResult before =
      register_nonrigid(s.floating, s.faces, s.target, s.target_faces, quiet(0));
  const RegistrationResult after =
      register_nonrigid(s.floating, s.faces, s.target, s.target_faces, quiet(6));
  const double gap_before = mean_gap(s, before.vertices);
  const double gap_after = mean_gap(s, after.vertices);
  EXPECT_LT(gap_after, 0.5 * gap_before) << gap_before << " -> " << gap_after;
  const double error_before = mean_error(s, before.vertices);
  const double error_after = mean_error(s, after.vertices);
  EXPECT_LT(error_after, 0.75 * error_before) << error_before << " -> " << error_after;
  // The surface steps follow the plateau stop and take the stiffness on down to its end value.
  ASSERT_GT(after.iterations.size(), before.iterations.size());
  EXPECT_LE(deformation_steps(after), static_cast<size_t>(quiet(6).iterations));
  EXPECT_LT(after.iterations.back().viscous_passes, before.iterations.back().viscous_passes);
  EXPECT_EQ(after.stop_reason, before.stop_reason);
}

TEST(NonrigidSurfaceSteps, DoNotRunOnANoisyTarget) {
  // The one-way residual is the noise as much as the symmetric one: softer steps would fit it.
  const BentHead& s = bent_head(0.005);
  const RegistrationResult without =
      register_nonrigid(s.floating, s.faces, s.target, s.target_faces, quiet(0));
  const RegistrationResult with =
      register_nonrigid(s.floating, s.faces, s.target, s.target_faces, quiet(6));
  EXPECT_EQ(with.iterations.size(), without.iterations.size());
  EXPECT_TRUE(with.vertices == without.vertices);
  EXPECT_TRUE(with.inlier_weights == without.inlier_weights);
}

TEST(NonrigidSurfaceSteps, CountAmongTheIterations) {
  const BentHead& s = bent_head(0.0);
  struct Case {
    int iterations;
    double plateau;
  };
  for (const Case c : {Case{40, 0.0}, Case{6, 0.01}, Case{9, 0.01}, Case{1, 0.01}}) {
    NonrigidOptions options = quiet(6);
    options.iterations = c.iterations;
    options.plateau = c.plateau;
    const RegistrationResult result =
        register_nonrigid(s.floating, s.faces, s.target, s.target_faces, options);
    EXPECT_LE(deformation_steps(result), static_cast<size_t>(c.iterations))
        << "iterations " << c.iterations << ", plateau " << c.plateau;
  }
}

// The bent head's target with everything beyond a plane cut away: 40 % of its vertices, and the
// faces that used them.
BentHead cut_away(const BentHead& whole) {
  const Eigen::Vector3d direction = Eigen::Vector3d(0.3, 1.0, 0.2).normalized();
  const Eigen::VectorXd heights = whole.target.cast<double>() * direction;
  std::vector<double> sorted(heights.data(), heights.data() + heights.size());
  std::sort(sorted.begin(), sorted.end());
  const double limit = sorted[static_cast<size_t>(0.6 * static_cast<double>(sorted.size() - 1))];
  std::vector<int32_t> kept_as(static_cast<size_t>(whole.target.rows()), -1);
  BentHead cut = whole;
  cut.target.resize(0, 3);
  std::vector<Eigen::RowVector3f> points;
  for (Eigen::Index v = 0; v < whole.target.rows(); ++v)
    if (heights(v) <= limit) {
      kept_as[static_cast<size_t>(v)] = static_cast<int32_t>(points.size());
      points.push_back(whole.target.row(v));
    }
  cut.target.resize(static_cast<Eigen::Index>(points.size()), 3);
  for (size_t v = 0; v < points.size(); ++v)
    cut.target.row(static_cast<Eigen::Index>(v)) = points[v];
  std::vector<Eigen::Index> faces;
  for (Eigen::Index f = 0; f < whole.target_faces.rows(); ++f) {
    bool all = true;
    for (int c = 0; c < 3; ++c)
      all = all && kept_as[static_cast<size_t>(whole.target_faces(f, c))] >= 0;
    if (all) faces.push_back(f);
  }
  cut.target_faces.resize(static_cast<Eigen::Index>(faces.size()), 3);
  for (size_t f = 0; f < faces.size(); ++f)
    for (int c = 0; c < 3; ++c)
      cut.target_faces(static_cast<Eigen::Index>(f), c) =
          kept_as[static_cast<size_t>(whole.target_faces(faces[f], c))];
  return cut;
}

TEST(NonrigidPartialTarget, MatchesOneWayAndEndsCloserToTheTruth) {
  const BentHead s = cut_away(bent_head(0.0));
  NonrigidOptions both_ways = quiet(6);
  both_ways.partial_share = 0.0;
  NonrigidOptions chosen = quiet(6);
  chosen.verbose = true;
  testing::MessageCapture messages;
  const RegistrationResult symmetric =
      register_nonrigid(s.floating, s.faces, s.target, s.target_faces, both_ways);
  const RegistrationResult partial = register_nonrigid(
      s.floating, s.faces, s.target, s.target_faces, chosen, {}, nullptr, &messages);
  const double error_both = mean_error(s, symmetric.vertices);
  const double error_partial = mean_error(s, partial.vertices);
  EXPECT_LT(error_partial, 0.8 * error_both) << error_both << " -> " << error_partial;
  EXPECT_NE(messages.text().find("partial overlap: the first round trusted"), std::string::npos);
}

TEST(NonrigidPartialTarget, AFullTargetKeepsBothWays) {
  // The first round trusts most of the template: the stage is the symmetric one, bit for bit.
  const BentHead& s = bent_head(0.0);
  NonrigidOptions both_ways = quiet(6);
  both_ways.partial_share = 0.0;
  const RegistrationResult symmetric =
      register_nonrigid(s.floating, s.faces, s.target, s.target_faces, both_ways);
  const RegistrationResult chosen =
      register_nonrigid(s.floating, s.faces, s.target, s.target_faces, quiet(6));
  EXPECT_TRUE(chosen.vertices == symmetric.vertices);
  EXPECT_EQ(chosen.iterations.size(), symmetric.iterations.size());
}

TEST(NonrigidAffineRounds, WarnAtTheirCapOnly) {
  const BentHead& s = bent_head(0.0);
  // On the template bent from the sphere the first round still moves it; on the target itself
  // the first round moves nothing, and the rounds end there.
  auto capped_warnings = [&](const VertexMatrix& floating, const TriangleIndices& faces,
                             int affine_rounds) {
    NonrigidOptions options = quiet(6);
    options.affine_rounds = affine_rounds;
    const RegistrationResult result =
        register_nonrigid(floating, faces, s.target, s.target_faces, options);
    int count = 0;
    for (const std::string& warning : result.warnings)
      count += warning.find("affine rounds reached their cap (affine_rounds = " +
                            std::to_string(affine_rounds) + ")") != std::string::npos;
    return count;
  };
  EXPECT_EQ(capped_warnings(s.floating, s.faces, 1), 1);
  EXPECT_EQ(capped_warnings(s.target, s.target_faces, 1), 0);
  EXPECT_EQ(capped_warnings(s.target, s.target_faces, 100), 0);
}

}  // namespace
}  // namespace meshreg

namespace meshreg {
namespace {

TEST(NonrigidLandmarks, EndOnTheirTargets) {
  // Five template vertices whose targets lie 3 % of the diagonal off their true places: the steps'
  // smoothing alone would leave most of that offset.
  const BentHead& s = bent_head(0.0);
  Landmarks landmarks;
  landmarks.vertices.resize(5);
  landmarks.targets.resize(5, 3);
  const Eigen::RowVector3d offset = 0.03 * s.diagonal * Eigen::RowVector3d(0.6, -0.48, 0.64);
  for (Eigen::Index i = 0; i < 5; ++i) {
    landmarks.vertices(i) = static_cast<int32_t>(i * s.truth.rows() / 5);
    landmarks.targets.row(i) = s.truth.row(landmarks.vertices(i)).cast<double>() + offset;
  }
  const RegistrationResult result =
      register_nonrigid(s.floating, s.faces, s.target, s.target_faces, quiet(6), {}, &landmarks);
  const double edge = mean_edge_length(s.truth, s.faces);
  for (Eigen::Index i = 0; i < 5; ++i) {
    const double miss =
        (result.vertices.row(landmarks.vertices(i)).cast<double>() - landmarks.targets.row(i))
            .norm();
    EXPECT_LT(miss, 0.1 * edge) << "landmark " << i;
  }
}

}  // namespace
}  // namespace meshreg
