#include "meshreg/engine/rigid/rigid_registration.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "meshreg/core/threads.h"
#include "meshreg/engine/global_start/global_start.h"
#include "meshreg/engine/rigid/rigid_convergence.h"
#include "meshreg/engine/rigid/rigid_rounds.h"
#include "meshreg/engine/rigid/rival_start.h"
#include "meshreg/engine/run_warnings.h"
#include "meshreg/engine/stage_messages.h"
#include "meshreg/engine/stage_runner.h"
#include "meshreg/mesh/surface_area.h"
#include "meshreg/modules/pose_fit/similarity_coordinates.h"

namespace meshreg {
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

// Two poses far apart that explain the surfaces about equally well: the shape looks (nearly) the
// same in both, and the choice between them rests on small differences. Returns the warning.
std::string report_ambiguous_start(StageRunner& run, const GlobalStartResult& start) {
  char text[320];
  std::snprintf(text, sizeof text,
                "the start pose is ambiguous: a pose %.0f degrees away explains the surfaces "
                "nearly as well (%s %.2f against %.2f); the shape may be symmetric. "
                "Check the result, or give a start pose and set global_start to false",
                start.rival_degrees, start.partial_overlap ? "share of the target" : "inlier share",
                start.rival_score, start.score);
  run.warn(text);
  return text;
}

// Known pairs fix the pose outright; searching for one could only pick a worse one. Moves the
// floating features by the landmarks' similarity, returns it and where the landmarks belong.
Eigen::Matrix4d start_from_landmarks(StageRunner& run, const Landmarks& landmarks,
                                     const RigidOptions& options, PointFeatures& landmark_targets) {
  PointFeatures& floating = run.floating();
  landmark_targets = landmark_targets_in_frame(landmarks, run.frame());
  const Eigen::Matrix4d transformation =
      landmark_similarity(floating, run.anchors(), landmark_targets, options.scaling);
  apply_similarity(floating, transformation);
  if (options.verbose) {
    char line[120];
    std::snprintf(line, sizeof line, "start     from %d landmarks",
                  static_cast<int>(run.anchors().size()));
    run.note(line);
  }
  return transformation;
}

// The pose the search over every orientation starts the rounds from; moves the floating
// features by it and returns it. An ambiguous start also gives its runner-up, on top of
// `before` (what moved the features before the search). `threads`: the count of its tasks.
Eigen::Matrix4d start_globally(StageRunner& run, const RigidOptions& options, int threads,
                               const Eigen::Matrix4d& before, std::optional<RivalStart>& rival) {
  PointFeatures& floating = run.floating();
  const PreparedTarget& target = run.target();
  GlobalStartSettings start_settings;
  start_settings.scaling = options.scaling;
  const double area_ratio =
      surface_area(floating.leftCols<3>(), run.floating_faces()) / target.area();
  // Its candidate poses are tasks of fixed size, worth all CPUs however small the meshes.
  const ScopedThreadCount start_thread_count(threads);
  const GlobalStartResult start =
      find_global_start(floating, target.features(), target.flags(), area_ratio, start_settings);
  apply_similarity(floating, start.transformation);
  if (options.verbose) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "start     %d poses tried, %s %.2f (best other pose %.2f, %.0f deg away)",
                  start.starts,
                  start.partial_overlap ? "partial overlap, share of the target" : "inlier share",
                  start.score, start.rival_score, start.rival_degrees);
    run.note(line);
  }
  run.warn_counted(start.skipped_fits);
  if (start.ambiguous)
    rival = RivalStart{run.frame().to_caller(start.rival_transformation * before),
                       start.rival_degrees, report_ambiguous_start(run, start)};
  return start.transformation;
}

}  // namespace

RegistrationResult register_rigid(const VertexMatrix& floating_vertices,
                                  const TriangleIndices& floating_faces,
                                  const VertexMatrix& target_vertices,
                                  const TriangleIndices& target_faces, const RigidOptions& options,
                                  const IterationCallback& callback, const Landmarks* landmarks,
                                  MessageSink* messages) {
  validate_options(options);
  const PreparedTarget target(target_vertices, target_faces, owner);
  return register_rigid(floating_vertices, floating_faces, target, options, callback, landmarks,
                        messages);
}

RegistrationResult register_rigid(const VertexMatrix& floating_vertices,
                                  const TriangleIndices& floating_faces,
                                  const PreparedTarget& target, const RigidOptions& options,
                                  const IterationCallback& callback, const Landmarks* landmarks,
                                  MessageSink* messages) {
  const StageMessages stage(messages, "rigid", owner);
  validate_options(options);
  // Counted before the stage sets its own thread count, which would read as the caller's choice.
  const int start_threads = task_thread_count(options.threads);
  StageRunner run(stage, floating_vertices, floating_faces, target, options, callback, landmarks);
  PointFeatures& floating = run.floating();
  const double given_diagonal = diagonal_of(floating);
  if (run.unregistrable()) return run.take_result();

  Eigen::Matrix4d transformation = Eigen::Matrix4d::Identity();
  PointFeatures landmark_targets;
  if (landmarks) {
    transformation = start_from_landmarks(run, *landmarks, options, landmark_targets);
  } else if (options.align_centroids) {
    transformation = align_centroids(floating, target.features(), options.scaling);
  }
  std::optional<RivalStart> rival;
  if (options.global_start && !landmarks)
    transformation =
        start_globally(run, options, start_threads, transformation, rival) * transformation;
  // The tolerance is a share of the floating mesh's size as the rounds see it. A start pose that
  // resized it by more than a factor of two (meshes in different units) is measured after it:
  // measured before, the tolerance would grow with the mismatch and end the rounds early.
  const double start_scale = similarity_scale(transformation.topLeftCorner<3, 3>());
  const double diagonal = scale_ran_away(start_scale, 1.0) ? diagonal_of(floating) : given_diagonal;

  RigidRounds rounds(run, options, transformation, diagonal,
                     landmarks ? &landmark_targets : nullptr);
  rounds.run();
  RegistrationResult result = run.finish(nullptr, &rounds.transformation());
  if (!rival) return result;
  return keep_closer_start(std::move(result), *rival, floating_vertices, floating_faces, target,
                           options, callback, messages);
}

}  // namespace meshreg
