// The global start on a target that covers only a region of the template: the lion head of data/
// with 70 % of its vertices cut away below a plane, so that what is left is the top of the head.
// The template (the head decimated, turned by 30 degrees, 1.15 times larger and shifted) matches it
// in spread only when shrunk far below its true size, and there the samples' rounds settle in a
// wrong pose.

#include "meshreg/engine/global_start/global_start.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/mesh_read/run_mesh_read.h"
#include "mesh_fixtures.h"
#include "meshreg/core/threads.h"
#include "meshreg/engine/prepared_target.h"
#include "meshreg/engine/rigid/rigid_registration.h"
#include "meshreg/mesh/mesh_decimation.h"
#include "meshreg/mesh/surface_area.h"
#include "registration_fixtures.h"

namespace meshreg {
namespace {

struct PartialScene {
  VertexMatrix target;
  TriangleIndices target_faces;
  VertexMatrix floating;
  TriangleIndices faces;
  VertexMatrix truth;
  Eigen::Matrix4d applied;  // takes the truth to the floating mesh
};

const PartialScene& top_of_the_head() {
  static const PartialScene scene = [] {
    const std::string here = __FILE__;
    const MeshFileContents mesh =
        run_mesh_read(here.substr(0, here.rfind("/tests/cpp/")) + "/data/lion-head.off");
    // Everything below the 70 % quantile of the height is cut away.
    std::vector<float> heights(mesh.positions.col(2).data(),
                               mesh.positions.col(2).data() + mesh.positions.rows());
    std::sort(heights.begin(), heights.end());
    const float limit = heights[static_cast<size_t>(0.7 * static_cast<double>(heights.size() - 1))];
    std::vector<int32_t> index(static_cast<size_t>(mesh.positions.rows()), -1);
    PartialScene s;
    s.target.resize(mesh.positions.rows(), 3);
    int32_t count = 0;
    for (Eigen::Index v = 0; v < mesh.positions.rows(); ++v) {
      if (mesh.positions(v, 2) < limit) continue;
      s.target.row(count) = mesh.positions.row(v);
      index[static_cast<size_t>(v)] = count++;
    }
    s.target.conservativeResize(count, 3);
    std::vector<Eigen::Vector3i> kept;
    for (Eigen::Index f = 0; f < mesh.faces.rows(); ++f) {
      const Eigen::Vector3i corners(index[static_cast<size_t>(mesh.faces(f, 0))],
                                    index[static_cast<size_t>(mesh.faces(f, 1))],
                                    index[static_cast<size_t>(mesh.faces(f, 2))]);
      if (corners.minCoeff() >= 0) kept.push_back(corners);
    }
    s.target_faces.resize(static_cast<Eigen::Index>(kept.size()), 3);
    for (size_t f = 0; f < kept.size(); ++f)
      s.target_faces.row(static_cast<Eigen::Index>(f)) = kept[f].transpose();
    const DecimatedMesh decimated = decimate_mesh(mesh.positions, mesh.faces, 600);
    s.faces = decimated.faces;
    s.truth = decimated.vertices;
    const double d = testing::diagonal(mesh.positions);
    s.applied = testing::similarity(30.0, Eigen::Vector3d(1, -2, 1.5), 1.15,
                                    d * Eigen::Vector3d(0.15, -0.1, 0.12));
    s.floating = testing::moved(decimated.vertices, s.applied);
    return s;
  }();
  return scene;
}

// Degrees between the rotation of `found` (floating to target) and the inverse of `applied`.
double rotation_error(const Eigen::Matrix4d& found, const Eigen::Matrix4d& applied) {
  Eigen::Matrix3d product = found.topLeftCorner<3, 3>() * applied.topLeftCorner<3, 3>();
  product /= std::cbrt(product.determinant());
  return std::acos(std::clamp((product.trace() - 1.0) / 2.0, -1.0, 1.0)) * 180.0 / M_PI;
}

// The global start's choice from the template's features in the target's frame with centroids
// and spreads matched (as the rigid stage hands them over), as a rotation error in degrees.
double start_rotation_error(const GlobalStartSettings& settings) {
  const PartialScene& s = top_of_the_head();
  const PreparedTarget target(s.target, s.target_faces);
  PointFeatures floating = features_in_frame(s.floating, s.faces, target.frame());
  const Eigen::MatrixXd from = floating.leftCols<3>().cast<double>();
  const Eigen::MatrixXd to = target.features().leftCols<3>().cast<double>();
  const Eigen::RowVector3d from_centre = from.colwise().mean();
  const Eigen::RowVector3d to_centre = to.colwise().mean();
  const double spread = std::sqrt((to.rowwise() - to_centre).rowwise().squaredNorm().mean() /
                                  (from.rowwise() - from_centre).rowwise().squaredNorm().mean());
  for (Eigen::Index r = 0; r < floating.rows(); ++r)
    floating.row(r).head<3>() = (spread * (from.row(r) - from_centre) + to_centre).cast<float>();
  const double area_ratio = surface_area(floating.leftCols<3>(), s.faces) / target.area();
  const ScopedThreadCount one(1);
  const GlobalStartResult start =
      find_global_start(floating, target.features(), target.flags(), area_ratio, settings);
  // The frame and the centroid step are a shift and a uniform scale: they turn nothing.
  return rotation_error(start.transformation, s.applied);
}

TEST(GlobalStartPartialTarget, FirstChoiceByTheSymmetricShareLandsWrong) {
  // Without the search for a partial overlap the start is the fault this fixture shows.
  GlobalStartSettings settings;
  settings.partial_share = 0.0;
  EXPECT_GT(start_rotation_error(settings), 45.0);
}

TEST(GlobalStartPartialTarget, SearchForAPartialOverlapFindsThePose) {
  EXPECT_LT(start_rotation_error(GlobalStartSettings()), 10.0);
}

TEST(GlobalStartPartialTarget, RigidStageEndsOnTheTruthTheSameForEveryThreadCount) {
  const PartialScene& s = top_of_the_head();
  RigidOptions options = testing::quiet_rigid();
  options.threads = 1;
  const RegistrationResult one =
      register_rigid(s.floating, s.faces, s.target, s.target_faces, options);
  EXPECT_LT(rotation_error(one.transformation, s.applied), 5.0);
  // Over the template vertices above the cut, which the target still covers.
  const float limit = s.target.col(2).minCoeff();
  double sum = 0.0;
  int count = 0;
  for (Eigen::Index i = 0; i < s.truth.rows(); ++i) {
    if (s.truth(i, 2) < limit) continue;
    sum += (one.vertices.row(i) - s.truth.row(i)).cast<double>().norm();
    ++count;
  }
  EXPECT_LT(sum / count / testing::diagonal(s.truth), 0.02);
  // The start poses and scale trials run as tasks: more threads than finalists, fewer than
  // poses, and an odd count that deals them out unevenly.
  for (const int threads : {3, 4, 16}) {
    options.threads = threads;
    const RegistrationResult many =
        register_rigid(s.floating, s.faces, s.target, s.target_faces, options);
    EXPECT_TRUE(many.transformation == one.transformation) << threads << " threads";
    EXPECT_TRUE(many.vertices == one.vertices) << threads << " threads";
  }
}

// The start poses run as tasks on many threads; the fits they skip are still counted in the
// order one thread meets them.
TEST(GlobalStartTasks, SkippedFitsReadTheSameOnEveryThreadCount) {
  // Floating samples that all coincide: no scale can be fitted to them, round after round.
  PointFeatures floating(40, 6);
  floating.rowwise() = (Eigen::RowVectorXf(6) << 0.3f, 0.1f, 0.2f, 0, 0, 1).finished();
  const testing::Surface sphere = testing::icosphere(2);
  GlobalStartSettings few;
  few.coarse_rounds = 2;
  few.fine_rounds = 2;
  few.polish_rounds = 2;
  auto lines_on = [&](int threads) {
    const ScopedThreadCount count(threads);
    return find_global_start(floating, sphere.features, WeightVector::Ones(sphere.features.rows()),
                             1.0, few)
        .skipped_fits.lines();
  };
  const std::vector<std::string> one = lines_on(1);
  ASSERT_FALSE(one.empty());
  for (const int threads : {3, 8}) EXPECT_EQ(lines_on(threads), one) << threads << " threads";
}

}  // namespace
}  // namespace meshreg
