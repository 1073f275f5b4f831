#include "engine/rigid_registration.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "core/threads.h"
#include "engine/correspondence_round.h"
#include "engine/global_start.h"
#include "modules/rigid_fitter.h"

namespace registration {
namespace {

constexpr const char* owner = "rigid_registration";

double diagonal_of(const PointFeatures& features) {
  if (features.rows() == 0) return 0.0;
  const Eigen::RowVector3d low = features.leftCols<3>().colwise().minCoeff().cast<double>();
  const Eigen::RowVector3d high = features.leftCols<3>().colwise().maxCoeff().cast<double>();
  return (high - low).norm();
}

// Centroids on each other and, with scaling, equal spread about them. Returns the similarity
// applied, in the frame.
Eigen::Matrix4d align_centroids(PointFeatures& floating, const PointFeatures& target,
                                bool scaling) {
  const Eigen::RowVector3d from = floating.leftCols<3>().cast<double>().colwise().mean();
  const Eigen::RowVector3d to = target.leftCols<3>().cast<double>().colwise().mean();
  double spread = 1.0;
  if (scaling) {
    const double target_spread =
        (target.leftCols<3>().cast<double>().rowwise() - to).rowwise().squaredNorm().mean();
    const double floating_spread =
        (floating.leftCols<3>().cast<double>().rowwise() - from).rowwise().squaredNorm().mean();
    if (floating_spread > 0.0 && target_spread > 0.0)
      spread = std::sqrt(target_spread / floating_spread);
  }
  for (Eigen::Index r = 0; r < floating.rows(); ++r) {
    const Eigen::RowVector3d p = floating.row(r).head<3>().cast<double>();
    floating.row(r).head<3>() = (spread * (p - from) + to).cast<float>();
  }
  Eigen::Matrix4d similarity = Eigen::Matrix4d::Identity();
  similarity.topLeftCorner<3, 3>() *= spread;
  similarity.topRightCorner<3, 1>() = (to - spread * from).transpose();
  return similarity;
}

// Positions moved by the similarity, normals by its rotation.
void apply_similarity(PointFeatures& features, const Eigen::Matrix4d& s) {
  const Eigen::Matrix3d linear = s.topLeftCorner<3, 3>();
  const Eigen::Matrix3d rotation = linear / std::cbrt(linear.determinant());
  const Eigen::Vector3d shift = s.topRightCorner<3, 1>();
  for (Eigen::Index r = 0; r < features.rows(); ++r) {
    const Eigen::Vector3d p = features.row(r).head<3>().cast<double>().transpose();
    const Eigen::Vector3d n = features.row(r).tail<3>().cast<double>().transpose();
    features.row(r).head<3>() = (linear * p + shift).cast<float>().transpose();
    features.row(r).tail<3>() = (rotation * n).cast<float>().transpose();
  }
}

}  // namespace

RegistrationResult register_rigid(const VertexMatrix& floating_vertices,
                                  const TriangleIndices& floating_faces,
                                  const VertexMatrix& target_vertices,
                                  const TriangleIndices& target_faces, const RigidOptions& options,
                                  const IterationCallback& callback) {
  validate_options(options);
  const PreparedTarget target(target_vertices, target_faces, owner);
  return register_rigid(floating_vertices, floating_faces, target, options, callback);
}

RegistrationResult register_rigid(const VertexMatrix& floating_vertices,
                                  const TriangleIndices& floating_faces,
                                  const PreparedTarget& target, const RigidOptions& options,
                                  const IterationCallback& callback) {
  validate_options(options);
  const auto k = static_cast<Eigen::Index>(options.neighbours);
  check_registration_mesh(owner, "floating mesh", floating_vertices, floating_faces,
                          options.symmetric ? k : 1);
  require_vertex_count(owner, "target mesh", target.size(), k);
  const ScopedThreadCount threads(options.threads);
  const UnitFrame& frame = target.frame();

  RegistrationResult result;
  PointFeatures floating = features_in_frame(floating_vertices, floating_faces, frame);
  const Eigen::Index n = floating.rows();
  const WeightVector floating_flags = WeightVector::Ones(n);
  const double diagonal = diagonal_of(floating);

  Eigen::Matrix4d transformation = Eigen::Matrix4d::Identity();
  if (options.align_centroids) {
    transformation = align_centroids(floating, target.features(), options.scaling);
  }
  if (options.global_start) {
    GlobalStartSettings start_settings;
    start_settings.scaling = options.scaling;
    const GlobalStartResult start =
        find_global_start(floating, target.features(), target.flags(), start_settings);
    apply_similarity(floating, start.transformation);
    transformation = start.transformation * transformation;
    if (options.verbose) {
      char line[200];
      std::snprintf(line, sizeof line,
                    "rigid     start  %d poses tried, inlier share %.2f (best rival %.2f, %.0f deg "
                    "away)",
                    start.starts, start.score, start.rival_score, start.rival_degrees);
      std::cout << line << std::endl;
    }
  }

  CorrespondenceSettings settings;
  settings.symmetric = options.symmetric;
  settings.neighbours = options.neighbours;
  settings.flag_threshold = static_cast<float>(options.flag_threshold);
  settings.normalise_before_fusion = true;
  settings.inlier_kappa = static_cast<float>(options.inlier_kappa);
  settings.use_normals = options.use_normals;

  CorrespondenceRound round;
  PointFeatures moved;
  result.stop_reason = options.iterations > 0 ? StopReason::iteration_cap : StopReason::completed;
  for (int iteration = 1; iteration <= options.iterations; ++iteration) {
    const auto started = std::chrono::steady_clock::now();
    round.update(floating, floating_flags, target, settings);

    moved = floating;
    RigidFitter fitter;
    fitter.set_input_data(round.corresponding(), round.weights());
    fitter.set_floating_features(moved);
    fitter.set_parameters(options.scaling);
    fitter.update();
    transformation = fitter.transformation().cast<double>() * transformation;

    double shift = 0.0;
    for (Eigen::Index i = 0; i < n; ++i) {
      shift = std::max(shift,
                       (moved.row(i).head<3>() - floating.row(i).head<3>()).cast<double>().norm());
    }
    IterationRecord record;
    record.iteration = iteration;
    record.rms = round.rms(floating) / frame.scale();
    record.inlier_share = round.inlier_share();
    floating.swap(moved);
    record.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result.iterations.push_back(record);
    if (options.verbose) {
      char line[160];
      std::snprintf(line, sizeof line, "rigid     %3d   rms %10.4g   inliers %5.1f %%   %6.3f s",
                    iteration, record.rms, 100.0 * record.inlier_share, record.seconds);
      std::cout << line << std::endl;
    }
    if (callback && !callback(record, frame.from_frame(floating.leftCols<3>()))) {
      result.stop_reason = StopReason::stopped_by_caller;
      break;
    }
    if (shift <= options.tolerance * diagonal) {
      result.stop_reason = StopReason::converged;
      break;
    }
  }
  if (!result.iterations.empty()) {
    result.inlier_share = result.iterations.back().inlier_share;
    result.inlier_weights = round.weights();
  }
  result.transformation = frame.to_caller(transformation);
  result.vertices = frame.from_frame(floating.leftCols<3>());
  return result;
}

}  // namespace registration
