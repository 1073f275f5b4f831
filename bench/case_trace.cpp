// Runs one case of registration_cases.h on one mesh with default options and prints, after every
// round of both stages, the engine's own record (residual, inlier share, passes) beside the error
// against the true positions: where a case of the accuracy table goes wrong, this shows when.
//
// Usage: case_trace [--landmarks <n>] [--from-truth] <mesh file> <case name or a piece of it>
//                   [rigid.|nonrigid.option=value]...
// (--landmarks: n template vertices spread over the surface the cut target still covers, paired
// with their true positions, guide both stages; --from-truth: the template starts in its true pose,
// moved back by the inverse of the applied similarity, so that the trace shows whether the rounds
// keep it; with rigid.global_start=0 rigid.align_centroids=0 nothing else moves it first)
//
// Every rigid round also prints the pose's rotation error in degrees and its scale error against
// the true pose (the similarity that best takes the template as given onto the round's vertices).
// The mesh name egg-head stands for the smooth surface of egg_head.h.

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include "common/mesh_read/run_mesh_read.h"
#include "egg_head.h"
#include "meshreg/engine/nonrigid/nonrigid_registration.h"
#include "meshreg/engine/registration_options.h"
#include "meshreg/engine/rigid/rigid_registration.h"
#include "meshreg/mesh/surface_distance.h"
#include "registration_cases.h"

using namespace meshreg;
using namespace meshreg::bench;

int main(int argc, char** argv) {
  int landmark_count = 0;
  bool from_truth = false;
  int first = 1;  // the mesh file's argument
  while (first < argc) {
    const std::string flag = argv[first];
    if (flag == "--landmarks" && first + 1 < argc) {
      landmark_count = std::atoi(argv[first + 1]);
      first += 2;
    } else if (flag == "--from-truth") {
      from_truth = true;
      ++first;
    } else {
      break;
    }
  }
  if (argc < first + 2) {
    std::cerr << "usage: case_trace [--landmarks <n>] [--from-truth] <mesh file> <case> "
                 "[rigid.|nonrigid.option=value]..."
              << std::endl;
    return 2;
  }
  Mesh mesh;
  if (std::string(argv[first]) == "egg-head") {
    mesh = egg_head();
  } else {
    const MeshFileContents contents = run_mesh_read(argv[first]);
    mesh.vertices = contents.positions;
    mesh.faces = contents.faces;
  }
  const CaseSettings* chosen = nullptr;
  const std::vector<CaseSettings> cases = standard_cases();
  for (const CaseSettings& s : cases)
    if (s.name.find(argv[first + 1]) != std::string::npos) {
      chosen = &s;
      break;
    }
  if (!chosen) {
    std::cerr << "case_trace: no case named like " << argv[first + 1] << std::endl;
    return 2;
  }
  RigidOptions rigid_options;
  rigid_options.threads = 1;
  NonrigidOptions nonrigid_options;
  nonrigid_options.threads = 1;
  for (int a = first + 2; a < argc; ++a) {
    const std::string setting = argv[a];
    const size_t equals = setting.find('=');
    const size_t dot = setting.find('.');
    if (equals == std::string::npos || dot == std::string::npos || dot > equals) {
      std::cerr << "case_trace: expected stage.option=value, got " << setting << std::endl;
      return 2;
    }
    const std::string stage = setting.substr(0, dot);
    const std::string name = setting.substr(dot + 1, equals - dot - 1);
    const std::string text = setting.substr(equals + 1);
    const double value = std::atof(text.c_str());
    // A choice takes its name, every other option the number.
    const auto set = [&](auto& options) {
      if (std::holds_alternative<std::string>(option_value(options, name)))
        set_option_value(options, name, text);
      else
        set_option(options, name, value);
    };
    if (stage == "rigid")
      set(rigid_options);
    else
      set(nonrigid_options);
  }
  RegistrationCase c = make_case(mesh, *chosen);
  if (from_truth) {
    const Eigen::Matrix4d back = c.applied.inverse();
    for (Eigen::Index i = 0; i < c.floating.rows(); ++i) {
      const Eigen::Vector4d p(c.floating(i, 0), c.floating(i, 1), c.floating(i, 2), 1.0);
      c.floating.row(i) = (back * p).head<3>().cast<float>().transpose();
    }
    c.applied.setIdentity();
  }
  // Rotation error in degrees and scale error of the pose that takes the template as given to `v`,
  // against the inverse of the applied similarity.
  auto pose_error = [&](const VertexMatrix& v, double& degrees, double& scale) {
    const Eigen::Matrix4d found =
        Eigen::umeyama(c.floating.cast<double>().transpose(), v.cast<double>().transpose(), true);
    const Eigen::Matrix3d product = found.topLeftCorner<3, 3>() * c.applied.topLeftCorner<3, 3>();
    scale = std::cbrt(product.determinant());
    const Eigen::Matrix3d r = product / scale;
    degrees = std::acos(std::clamp((r.trace() - 1.0) / 2.0, -1.0, 1.0)) * 180.0 / M_PI;
  };
  auto truth_error = [&](const VertexMatrix& v) {
    return 100.0 * (v.cast<double>() - c.truth.cast<double>()).rowwise().norm().mean() / c.diagonal;
  };
  std::printf("case %s: %ld template vertices, %ld target vertices, start %.3f %%\n",
              chosen->name.c_str(), static_cast<long>(c.floating.rows()),
              static_cast<long>(c.target.vertices.rows()), truth_error(c.floating));
  // The template vertices whose true place the target still has.
  SurfaceDistance on_target(c.target.vertices, c.target.faces);
  const Eigen::VectorXd true_distances = on_target.distances(c.truth);
  std::vector<Eigen::Index> covered;
  for (Eigen::Index i = 0; i < c.truth.rows(); ++i)
    if (true_distances[i] <= 0.005 * c.diagonal) covered.push_back(i);
  std::printf("the target covers %.1f %% of the template vertices\n",
              100.0 * static_cast<double>(covered.size()) / static_cast<double>(c.truth.rows()));
  // Landmarks: every k-th of those.
  Landmarks landmarks;
  if (landmark_count > 0) {
    const size_t step = std::max<size_t>(1, covered.size() / static_cast<size_t>(landmark_count));
    const Eigen::Index count =
        static_cast<Eigen::Index>(std::min(covered.size(), static_cast<size_t>(landmark_count)));
    landmarks.vertices.resize(count);
    landmarks.targets.resize(count, 3);
    for (Eigen::Index l = 0; l < count; ++l) {
      const Eigen::Index v = covered[static_cast<size_t>(l) * step];
      landmarks.vertices(l) = static_cast<int32_t>(v);
      landmarks.targets.row(l) = c.truth.row(v).cast<double>();
    }
  }
  const Landmarks* guide = landmark_count > 0 ? &landmarks : nullptr;
  auto trace = [&](const char* stage) {
    return [&, stage](const IterationRecord& record, const VertexMatrix& v) {
      double degrees = 0.0;
      double scale = 0.0;
      pose_error(v, degrees, scale);
      std::printf(
          "%s %3d  vs truth %.3f %%   rotation %.2f deg   scale %+.4f   rms %.4g   inliers "
          "%.3f\n",
          stage, record.iteration, truth_error(v), degrees, scale - 1.0, record.rms,
          record.inlier_share);
      return true;
    };
  };
  const RegistrationResult rigid =
      register_rigid(c.floating, c.floating_faces, c.target.vertices, c.target.faces, rigid_options,
                     trace("  rigid truth"), guide);
  const RegistrationResult nonrigid =
      register_nonrigid(rigid.vertices, c.floating_faces, c.target.vertices, c.target.faces,
                        nonrigid_options, trace("  nonrigid truth"), guide);
  SurfaceDistance surface(c.target.vertices, c.target.faces);
  std::printf("non-rigid over the overlap: %.3f %% vs truth\n",
              overlap_truth_error(nonrigid.vertices, c, surface));
  // The template vertices whose true place the target lacks (over a hole, beyond a cut): did the
  // non-rigid stage take them along, leave them where the rigid stage put them, or pull them off?
  if (covered.size() < static_cast<size_t>(c.truth.rows())) {
    std::vector<bool> is_covered(static_cast<size_t>(c.truth.rows()), false);
    for (const Eigen::Index i : covered) is_covered[static_cast<size_t>(i)] = true;
    double rigid_sum = 0.0;
    double nonrigid_sum = 0.0;
    Eigen::Index count = 0;
    for (Eigen::Index i = 0; i < c.truth.rows(); ++i) {
      if (is_covered[static_cast<size_t>(i)]) continue;
      const Eigen::RowVector3d truth = c.truth.row(i).cast<double>();
      rigid_sum += (rigid.vertices.row(i).cast<double>() - truth).norm();
      nonrigid_sum += (nonrigid.vertices.row(i).cast<double>() - truth).norm();
      ++count;
    }
    std::printf("%ld template vertices off the target: rigid %.3f %%, non-rigid %.3f %% vs truth\n",
                static_cast<long>(count), 100.0 * rigid_sum / count / c.diagonal,
                100.0 * nonrigid_sum / count / c.diagonal);
  }
  std::printf("rigid %.3f %% vs truth (%s); non-rigid %.3f %% vs truth, %.3f %% to surface (%s)\n",
              truth_error(rigid.vertices), stop_reason_text(rigid.stop_reason),
              truth_error(nonrigid.vertices),
              100.0 * surface.distances(nonrigid.vertices).mean() / c.diagonal,
              stop_reason_text(nonrigid.stop_reason));
  for (const std::string& w : rigid.warnings) std::printf("rigid warning: %s\n", w.c_str());
  for (const std::string& w : nonrigid.warnings) std::printf("non-rigid warning: %s\n", w.c_str());
  return 0;
}
