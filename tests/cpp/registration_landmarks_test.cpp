// Landmark-guided registration: the landmark start recovers any start pose, picks the right side
// of a near-symmetric shape, rejects landmarks that determine no pose, and the landmark weight
// decides how hard they pull against the surface.

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "mesh_fixtures.h"
#include "meshreg/core/registration_error.h"
#include "meshreg/engine/landmarks.h"
#include "meshreg/engine/nonrigid/nonrigid_registration.h"
#include "meshreg/engine/prepared_target.h"
#include "meshreg/engine/rigid/rigid_registration.h"
#include "meshreg/io/mesh_reader.h"
#include "meshreg/mesh/edge_length.h"
#include "meshreg/mesh/mesh_decimation.h"
#include "registration_fixtures.h"
#include "stream_capture.h"

namespace meshreg {
namespace {

using testing::diagonal;
using testing::has_warning;
using testing::mean_distance;
using testing::moved;
using testing::quiet_rigid;
using testing::similarity;

// Five vertices spread over the shape: the extremes along x, y and z.
std::vector<int32_t> spread_vertices(const VertexMatrix& v) {
  std::vector<int32_t> chosen;
  for (int axis = 0; axis < 3; ++axis) {
    Eigen::Index low = 0;
    Eigen::Index high = 0;
    v.col(axis).minCoeff(&low);
    v.col(axis).maxCoeff(&high);
    for (const Eigen::Index i : {high, low}) {
      if (chosen.size() < 5 && std::find(chosen.begin(), chosen.end(), i) == chosen.end())
        chosen.push_back(static_cast<int32_t>(i));
    }
  }
  return chosen;
}

// Landmarks at `vertices` of the template, placed where those vertices are in `truth`.
Landmarks landmarks_at(const std::vector<int32_t>& vertices, const VertexMatrix& truth) {
  Landmarks landmarks;
  landmarks.vertices.resize(static_cast<Eigen::Index>(vertices.size()));
  landmarks.targets.resize(static_cast<Eigen::Index>(vertices.size()), 3);
  for (size_t i = 0; i < vertices.size(); ++i) {
    const auto r = static_cast<Eigen::Index>(i);
    landmarks.vertices(r) = vertices[i];
    landmarks.targets.row(r) = truth.row(vertices[i]).cast<double>();
  }
  return landmarks;
}

struct HeadScene {
  VertexMatrix target;
  TriangleIndices target_faces;
  VertexMatrix floating;  // the decimated head, turned, scaled and shifted
  TriangleIndices faces;
  VertexMatrix truth;  // the decimated head where it lies on the target
};

// The head of data/, a thousand diagonals from the origin; the template is the head decimated,
// turned half a turn, scaled twice and moved off by half a diagonal.
HeadScene head_scene() {
  const std::string here = __FILE__;
  const std::string root = here.substr(0, here.rfind("/tests/cpp/"));
  const MeshFileContents head = read_mesh(root + "/data/head.off");
  const double d = diagonal(head.positions);
  const Eigen::Matrix4d away =
      similarity(0, Eigen::Vector3d::UnitX(), 1.0, 1e3 * d * Eigen::Vector3d(0.6, -0.64, 0.48));
  const DecimatedMesh decimated = decimate_mesh(head.positions, head.faces, 600);
  HeadScene s;
  s.target = moved(head.positions, away);
  s.target_faces = head.faces;
  s.faces = decimated.faces;
  s.truth = moved(decimated.vertices, away);
  s.floating = moved(s.truth, similarity(180, Eigen::Vector3d(1, -2, 1.5), 2.0,
                                         0.5 * d * Eigen::Vector3d(0.3, 0.5, -0.8)));
  return s;
}

TEST(LandmarkRegistration, FiveLandmarksRecoverHalfATurnDoubleScaleFarFromTheOrigin) {
  const HeadScene s = head_scene();
  const double d = diagonal(s.target);
  const Landmarks landmarks = landmarks_at(spread_vertices(s.floating), s.truth);
  for (const bool global_start : {true, false}) {
    RigidOptions options = quiet_rigid();
    options.global_start = global_start;  // the landmarks take precedence either way
    const RegistrationResult result =
        register_rigid(s.floating, s.faces, s.target, s.target_faces, options, {}, &landmarks);
    EXPECT_LT(mean_distance(result.vertices, s.truth) / d, 0.01) << global_start;
    EXPECT_NEAR(std::cbrt(result.transformation.topLeftCorner<3, 3>().determinant()), 0.5, 0.01);
    EXPECT_EQ(result.stop_reason, StopReason::converged);
    EXPECT_TRUE(result.warnings.empty());
  }
}

// An elongated bumpy closed surface that a half turn about z maps nearly onto itself: only a small
// bump at one end tells the two ends apart.
VertexMatrix near_symmetric(const testing::Surface& sphere) {
  VertexMatrix v(sphere.features.rows(), 3);
  for (Eigen::Index i = 0; i < v.rows(); ++i) {
    const Eigen::Vector3d p = sphere.features.row(i).head<3>().cast<double>().transpose();
    const double bump = 1.0 + 0.2 * std::sin(3.0 * p.x() * p.y()) + 0.15 * p.z() * p.z() +
                        0.04 * std::max(0.0, p.x() - 0.6);
    v.row(i) = (p * bump).cwiseProduct(Eigen::Vector3d(2.5, 1.0, 0.7)).cast<float>().transpose();
  }
  return v;
}

TEST(LandmarkRegistration, LandmarksPickTheRightSideOfANearSymmetricShape) {
  const testing::Surface sphere = testing::icosphere(3);
  const VertexMatrix target = near_symmetric(sphere);
  const double d = diagonal(target);
  // Turned (nearly) by the symmetry: the surfaces fit either way round.
  const VertexMatrix floating = moved(target, similarity(170, Eigen::Vector3d(0.1, 0.05, 1), 1.0,
                                                         0.1 * d * Eigen::Vector3d(1, 0.5, 0)));
  const Landmarks landmarks = landmarks_at(spread_vertices(floating), target);

  testing::StreamCapture errors(std::cerr);
  const RegistrationResult plain =
      register_rigid(floating, sphere.faces, target, sphere.faces, quiet_rigid());
  EXPECT_TRUE(has_warning(plain, "ambiguous"));
  const RegistrationResult guided =
      register_rigid(floating, sphere.faces, target, sphere.faces, quiet_rigid(), {}, &landmarks);
  EXPECT_LT(mean_distance(guided.vertices, target) / d, 0.002);
  EXPECT_FALSE(has_warning(guided, "ambiguous"));
}

TEST(LandmarkRegistration, LandmarksThatDetermineNoPoseAreRejected) {
  const testing::Surface sphere = testing::icosphere(2);
  const VertexMatrix v = sphere.features.leftCols<3>();
  const Landmarks good = landmarks_at(spread_vertices(v), v);
  // Two vertices on the z axis and their midpoint's neighbour on it: icosphere vertex 0 and its
  // antipode lie on one line through the centre.
  Eigen::Index top = 0;
  Eigen::Index bottom = 0;
  v.col(2).maxCoeff(&top);
  v.col(2).minCoeff(&bottom);
  struct Case {
    const char* what;
    Landmarks landmarks;
    const char* identifier;
  };
  std::vector<Case> cases;
  Landmarks two = good;
  two.vertices.conservativeResize(2);
  two.targets.conservativeResize(2, 3);
  cases.push_back({"two pairs", two, "landmarkCount"});
  Landmarks outside = good;
  outside.vertices(1) = static_cast<int32_t>(v.rows());
  cases.push_back({"index past the template", outside, "landmarkIndex"});
  Landmarks negative = good;
  negative.vertices(2) = -1;
  cases.push_back({"negative index", negative, "landmarkIndex"});
  Landmarks nan = good;
  nan.targets(3, 1) = std::nan("");
  cases.push_back({"NaN position", nan, "nonFinite"});
  Landmarks on_a_line = good;
  on_a_line.targets.col(0).setLinSpaced(1.0, 5.0);
  on_a_line.targets.col(1) = 2.0 * on_a_line.targets.col(0);
  on_a_line.targets.col(2).setConstant(1e3);
  cases.push_back({"target positions on a line", on_a_line, "landmarkCollinear"});
  Landmarks same_vertex = good;
  same_vertex.vertices.setConstant(static_cast<int32_t>(top));
  cases.push_back({"one template vertex", same_vertex, "landmarkCollinear"});
  Landmarks axis = good;
  axis.vertices << static_cast<int32_t>(top), static_cast<int32_t>(bottom),
      static_cast<int32_t>(top), static_cast<int32_t>(bottom), static_cast<int32_t>(top);
  cases.push_back({"template points on the z axis", axis, "landmarkCollinear"});
  // Points on the template instead of vertices.
  Landmarks points = good;
  points.points.resize(good.vertices.size(), 3);
  for (Eigen::Index i = 0; i < points.points.rows(); ++i)
    points.points.row(i) = v.row(good.vertices(i)).cast<double>();
  points.vertices.resize(0);
  Landmarks both = points;
  both.vertices = good.vertices;
  cases.push_back({"vertices and points", both, "landmarkCount"});
  Landmarks off_surface = points;
  // Radially out of the unit sphere.
  off_surface.points.row(2) *= 1.0 + 4.0 * mean_edge_length(v, sphere.faces);
  cases.push_back({"a point 4 edge lengths off the surface", off_surface, "landmarkOffSurface"});
  Landmarks nan_point = points;
  nan_point.points(1, 2) = std::nan("");
  cases.push_back({"NaN point", nan_point, "nonFinite"});
  Landmarks fewer_points = points;
  fewer_points.points.conservativeResize(4, 3);
  cases.push_back({"fewer points than positions", fewer_points, "landmarkCount"});

  for (const Case& c : cases) {
    for (const std::string owner : {"rigid_registration", "nonrigid_registration"}) {
      try {
        if (owner == "rigid_registration") {
          register_rigid(v, sphere.faces, v, sphere.faces, quiet_rigid(), {}, &c.landmarks);
        } else {
          NonrigidOptions options;
          options.verbose = false;
          register_nonrigid(v, sphere.faces, v, sphere.faces, options, {}, &c.landmarks);
        }
        ADD_FAILURE() << c.what << ": not rejected by " << owner;
      } catch (const RegistrationError& e) {
        EXPECT_EQ(e.identifier(), owner + ":" + c.identifier) << c.what << ": " << e.what();
      }
    }
  }
}

// Landmark points at vertices, and at points inside triangles.
Landmarks points_of(const Landmarks& at_vertices, const VertexMatrix& template_vertices) {
  Landmarks points;
  points.targets = at_vertices.targets;
  points.points.resize(at_vertices.vertices.size(), 3);
  for (Eigen::Index i = 0; i < points.points.rows(); ++i)
    points.points.row(i) = template_vertices.row(at_vertices.vertices(i)).cast<double>();
  return points;
}

TEST(LandmarkRegistration, PointsAtVerticesGiveTheBitsOfVertexLandmarksInBothStages) {
  const HeadScene s = head_scene();
  Landmarks at_vertices = landmarks_at(spread_vertices(s.floating), s.truth);
  const Landmarks at_points = points_of(at_vertices, s.floating);
  const RegistrationResult rigid[2] = {
      register_rigid(s.floating, s.faces, s.target, s.target_faces, quiet_rigid(), {},
                     &at_vertices),
      register_rigid(s.floating, s.faces, s.target, s.target_faces, quiet_rigid(), {}, &at_points)};
  EXPECT_EQ(rigid[0].vertices, rigid[1].vertices);
  EXPECT_EQ(rigid[0].transformation, rigid[1].transformation);

  // Raised landmarks pull in the non-rigid steps: the same pull either way.
  at_vertices.targets.col(2).array() += 0.03 * diagonal(s.target);
  Landmarks raised_points = points_of(at_vertices, s.truth);
  NonrigidOptions options = testing::quiet_nonrigid();
  options.iterations = 5;
  const RegistrationResult nonrigid[2] = {
      register_nonrigid(s.truth, s.faces, s.target, s.target_faces, options, {}, &at_vertices),
      register_nonrigid(s.truth, s.faces, s.target, s.target_faces, options, {}, &raised_points)};
  EXPECT_EQ(nonrigid[0].vertices, nonrigid[1].vertices);
}

TEST(LandmarkRegistration, PointsInsideTrianglesRecoverHalfATurnAndPullTheirCorners) {
  const HeadScene s = head_scene();
  const double d = diagonal(s.target);
  // Five triangles' centroids (a corner at each extreme vertex) and where they belong.
  const std::vector<int32_t> extremes = spread_vertices(s.floating);
  Landmarks landmarks;
  landmarks.points.resize(5, 3);
  landmarks.targets.resize(5, 3);
  std::vector<Eigen::Index> triangles;
  for (Eigen::Index i = 0; i < 5; ++i) {
    Eigen::Index t = 0;
    while ((s.faces.row(t).array() != extremes[static_cast<size_t>(i)]).all()) ++t;
    triangles.push_back(t);
    landmarks.points.row(i).setZero();
    landmarks.targets.row(i).setZero();
    for (int k = 0; k < 3; ++k) {
      landmarks.points.row(i) += s.floating.row(s.faces(t, k)).cast<double>() / 3.0;
      landmarks.targets.row(i) += s.truth.row(s.faces(t, k)).cast<double>() / 3.0;
    }
  }
  RigidOptions options = quiet_rigid();
  options.global_start = false;
  const RegistrationResult rigid =
      register_rigid(s.floating, s.faces, s.target, s.target_faces, options, {}, &landmarks);
  EXPECT_LT(mean_distance(rigid.vertices, s.truth) / d, 0.01);
  EXPECT_NEAR(std::cbrt(rigid.transformation.topLeftCorner<3, 3>().determinant()), 0.5, 0.01);

  // Raised by 3 % of the diagonal, the centroids draw their triangles' corners up (the sum of
  // the 15 corners' rise, without and with the pull).
  Landmarks raised = landmarks;
  raised.targets.col(2).array() += 0.03 * d;
  for (Eigen::Index i = 0; i < 5; ++i)
    raised.points.row(i) = raised.targets.row(i) - Eigen::RowVector3d(0, 0, 0.03 * d);
  double lift[2] = {0, 0};
  for (const int weighted : {0, 1}) {
    NonrigidOptions nonrigid = testing::quiet_nonrigid();
    nonrigid.iterations = 15;
    nonrigid.plateau = 0;
    nonrigid.landmark_weight = weighted;
    const RegistrationResult result =
        register_nonrigid(s.truth, s.faces, s.target, s.target_faces, nonrigid, {}, &raised);
    for (const Eigen::Index t : triangles)
      for (int k = 0; k < 3; ++k)
        lift[weighted] += result.vertices(s.faces(t, k), 2) - s.truth(s.faces(t, k), 2);
  }
  // Each step smooths the pull over the neighbourhood, whose correspondences stay on the
  // surface: the corners rise by a share of the raise (5 % of it on average at least).
  EXPECT_GT(lift[1], lift[0] + 15 * 0.05 * 0.03 * d) << lift[0] << " " << lift[1];
}

TEST(LandmarkRegistration, WeightZeroOnlyStartsWhileAHighWeightPullsAgainstTheSurface) {
  const HeadScene s = head_scene();
  const double d = diagonal(s.target);
  // Every landmark sits 5 % of the diagonal off where its vertex belongs, the same way.
  Landmarks shifted = landmarks_at(spread_vertices(s.floating), s.truth);
  const Eigen::RowVector3d offset = 0.05 * d * Eigen::RowVector3d(0.6, 0.8, 0.0);
  shifted.targets.rowwise() += offset;

  // Both objectives: point-to-plane rounds take the landmark pairs point to point.
  for (const RigidObjective objective :
       {RigidObjective::point_to_point, RigidObjective::point_to_plane}) {
    const int o = static_cast<int>(objective);
    RigidOptions start_only = quiet_rigid();
    start_only.objective = objective;
    start_only.landmark_weight = 0;
    const RegistrationResult surface =
        register_rigid(s.floating, s.faces, s.target, s.target_faces, start_only, {}, &shifted);
    EXPECT_LT(mean_distance(surface.vertices, s.truth) / d, 0.01) << o;

    RigidOptions pulled = quiet_rigid();
    pulled.objective = objective;
    pulled.landmark_weight = 1e3;
    testing::StreamCapture errors(std::cerr);
    const RegistrationResult landmarks_win =
        register_rigid(s.floating, s.faces, s.target, s.target_faces, pulled, {}, &shifted);
    const VertexMatrix shifted_truth = s.truth.rowwise() + offset.cast<float>();
    EXPECT_LT(mean_distance(landmarks_win.vertices, shifted_truth) / d, 0.01) << o;
  }
}

TEST(LandmarkRegistration, NonrigidStepsPullLandmarkVerticesOntoTheirPositions) {
  const HeadScene s = head_scene();
  const double d = diagonal(s.target);
  // Vertices off the rim (a rim vertex only follows its neighbours).
  const WeightVector off_rim = off_rim_flags(s.faces, s.truth.rows());
  VertexMatrix inner = s.truth;
  for (Eigen::Index i = 0; i < inner.rows(); ++i)
    if (off_rim(i) == 0.0f) inner.row(i) = s.truth.colwise().mean();
  const std::vector<int32_t> vertices = spread_vertices(inner);
  Landmarks raised = landmarks_at(vertices, s.truth);
  raised.targets.col(2).array() += 0.03 * d;

  double distance[2] = {0, 0};
  for (const int weighted : {0, 1}) {
    NonrigidOptions options;
    options.verbose = false;
    options.landmark_weight = weighted;
    options.plateau = 0;
    options.iterations = 15;
    const RegistrationResult result =
        register_nonrigid(s.truth, s.faces, s.target, s.target_faces, options, {}, &raised);
    for (size_t i = 0; i < vertices.size(); ++i) {
      distance[weighted] += (result.vertices.row(vertices[i]).cast<double>() -
                             raised.targets.row(static_cast<Eigen::Index>(i)))
                                .norm() /
                            d;
    }
  }
  // The step smooths every displacement over the vertex's neighbourhood, whose correspondences
  // stay on the surface: a lone landmark moves only some of the way.
  EXPECT_LT(distance[1], 0.85 * distance[0]);
}

}  // namespace
}  // namespace meshreg
