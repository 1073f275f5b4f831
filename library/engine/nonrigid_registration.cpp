#include "engine/nonrigid_registration.h"

#include <Eigen/SVD>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/threads.h"
#include "engine/affine_fit.h"
#include "engine/correspondence_round.h"
#include "engine/landmark_pin.h"
#include "engine/point_shift.h"
#include "engine/run_warnings.h"
#include "engine/stage_messages.h"
#include "engine/stage_outcome.h"
#include "mesh/edge_length.h"
#include "mesh/vertex_normals.h"
#include "modules/visco_elastic_transformer.h"

namespace registration {
namespace {

constexpr const char* owner = "nonrigid_registration";

// Pulls every landmark's anchor corners towards the landmark's target position. Corner v of
// weight w gets the goal that would put the landmark point on its target if v alone moved
// (target + v - point), blended with v's own correspondence by w, and a trust blended the same
// way; so a vertex landmark (weight 1) takes its target and the landmark trust outright, and a
// point inside a triangle shares its pull among the corners by its barycentric weights.
void pull_towards_landmarks(const PointFeatures& floating, const LandmarkAnchors& anchors,
                            const PointFeatures& targets, float landmark_trust,
                            PointFeatures& corresponding, WeightVector& trust) {
  const PointFeatures points = anchored_features(floating, anchors);
  for (Eigen::Index i = 0; i < anchors.size(); ++i) {
    for (int k = 0; k < 3; ++k) {
      const auto w = static_cast<float>(anchors.weights(i, k));
      if (w == 0.0f) continue;
      const int32_t v = anchors.corners(i, k);
      const Eigen::RowVector3f goal =
          targets.row(i).head<3>() + (floating.row(v).head<3>() - points.row(i).head<3>());
      corresponding.row(v).head<3>() = (1.0f - w) * corresponding.row(v).head<3>() + w * goal;
      trust(v) = (1.0f - w) * trust(v) + w * landmark_trust;
    }
  }
}

// Steps compared by the plateau test.
constexpr size_t plateau_steps = 3;

// True when the last `plateau_steps` steps lowered the weighted RMS residual (measured before each
// step) by less than `plateau` of it per step. On a clean target the residual keeps falling as the
// stiffness anneals; on a noisy one it levels off at the noise, and every softer step after that
// bends the template towards the noise instead of the surface.
// Only the smoothing steps count, from `first` on.
bool reached_plateau(const std::vector<IterationRecord>& records, size_t first, double plateau) {
  if (!(plateau > 0.0) || records.size() <= first + plateau_steps) return false;
  const double now = records.back().rms;
  const double before = records[records.size() - 1 - plateau_steps].rms;
  if (!std::isfinite(now) || !std::isfinite(before)) return false;
  return before - now < static_cast<double>(plateau_steps) * plateau * now;
}

// Width of the field that pins the landmarks, in mean edge lengths of the template.
constexpr double landmark_pin_width = 5.0;

// The surface steps run while the one-way residual is below this share of the symmetric one.
constexpr double surface_noise_ratio = 0.9;

// The affine fit's damping towards the identity, relative to the spread of the template.
constexpr double affine_ridge = 0.01;
// An affine map that stretches or squeezes the template by more than this factor in some
// direction no longer refines a pose: the correspondences have gone wrong.
constexpr double max_affine_stretch = 2.0;

bool affine_plausible(const Eigen::Matrix4d& affine) {
  const Eigen::Matrix3d linear = affine.topLeftCorner<3, 3>();
  if (!(linear.determinant() > 0.0)) return false;
  const Eigen::Vector3d stretch = Eigen::JacobiSVD<Eigen::Matrix3d>(linear).singularValues();
  return stretch(0) <= max_affine_stretch && stretch(2) >= 1.0 / max_affine_stretch;
}

// Moves the positions by the affine map and recomputes the normals from the triangles (an affine
// map does not carry normals along as it does positions). Returns the largest move of a point.
double apply_affine(PointFeatures& floating, const TriangleIndices& faces,
                    const Eigen::Matrix4d& affine) {
  const Eigen::Matrix3d linear = affine.topLeftCorner<3, 3>();
  const Eigen::Vector3d shift = affine.topRightCorner<3, 1>();
  double largest = 0.0;
  for (Eigen::Index r = 0; r < floating.rows(); ++r) {
    const Eigen::Vector3d p = floating.row(r).head<3>().cast<double>().transpose();
    const Eigen::Vector3d q = linear * p + shift;
    largest = std::max(largest, (q - p).norm());
    floating.row(r).head<3>() = q.cast<float>().transpose();
  }
  const VertexMatrix positions = floating.leftCols<3>();
  floating.rightCols<3>() = vertex_normals(positions, faces);
  return largest;
}

}  // namespace

int annealed_passes(int first, int last, int iteration, int iterations) {
  if (iterations <= 1 || first <= 0 || last <= 0) return last;
  const double fraction = static_cast<double>(iteration - 1) / static_cast<double>(iterations - 1);
  return static_cast<int>(
      std::round(first * std::pow(static_cast<double>(last) / first, fraction)));
}

RegistrationResult register_nonrigid(const VertexMatrix& floating_vertices,
                                     const TriangleIndices& floating_faces,
                                     const VertexMatrix& target_vertices,
                                     const TriangleIndices& target_faces,
                                     const NonrigidOptions& options,
                                     const IterationCallback& callback, const Landmarks* landmarks,
                                     MessageSink* messages) {
  validate_options(options);
  const PreparedTarget target(target_vertices, target_faces, owner);
  return register_nonrigid(floating_vertices, floating_faces, target, options, callback, landmarks,
                           messages);
}

RegistrationResult register_nonrigid(const VertexMatrix& floating_vertices,
                                     const TriangleIndices& floating_faces,
                                     const PreparedTarget& target, const NonrigidOptions& options,
                                     const IterationCallback& callback, const Landmarks* landmarks,
                                     MessageSink* messages) {
  const StageMessages stage_messages(messages, "nonrigid");
  validate_options(options);
  const LandmarkAnchors anchors =
      check_stage_inputs(owner, floating_vertices, floating_faces, target, options.neighbours,
                         options.symmetric, landmarks);
  const ScopedThreadCount threads(stage_thread_count(options.threads, floating_vertices, target));
  const UnitFrame& frame = target.frame();

  RegistrationResult result;
  PointFeatures floating = features_in_frame(floating_vertices, floating_faces, frame);
  const std::string unregistrable =
      unregistrable_cause(floating_vertices, floating_faces, floating, target);
  if (!unregistrable.empty()) {
    fail_stage(result, owner, unregistrable);
    result.vertices = floating_vertices;
    return result;
  }
  const PointFeatures start = floating;
  const Eigen::Index n = floating.rows();
  const WeightVector floating_flags = options.flag_floating_boundary
                                          ? off_rim_flags(floating_faces, n)
                                          : WeightVector(WeightVector::Ones(n));
  const WeightVector influence = WeightVector::Ones(n);
  const VertexMatrix frame_positions = floating.leftCols<3>();
  const double mean_edge = mean_edge_length(frame_positions, floating_faces);
  const auto sigma = static_cast<float>(options.smoothing_sigma * mean_edge);
  const auto smoothing_neighbours =
      static_cast<uint64_t>(std::min<Eigen::Index>(options.smoothing_neighbours, n));

  const CorrespondenceSettings settings =
      correspondence_settings(options, options.normalise_before_fusion);

  CorrespondenceRound round;
  RepeatedWarnings repeated;
  round.count_warnings(repeated);
  ViscoElasticTransformer transformer;
  transformer.set_message_sink(stage_message_sink());
  const bool pull_landmarks = landmarks && options.landmark_weight > 0.0;
  const PointFeatures landmark_targets =
      pull_landmarks ? landmark_targets_in_frame(*landmarks, frame) : PointFeatures();
  const auto landmark_trust = static_cast<float>(std::min(1.0, options.landmark_weight));
  PointFeatures corresponding;
  WeightVector trust;
  // The round's correspondences and trust, with the landmarks' corners pulled towards their
  // positions instead when there are landmarks.
  auto step_inputs =
      [&](const CorrespondenceRound& from) -> std::pair<const PointFeatures*, const WeightVector*> {
    if (!pull_landmarks) return {&from.corresponding(), &from.weights()};
    corresponding = from.corresponding();
    trust = from.weights();
    pull_towards_landmarks(floating, anchors, landmark_targets, landmark_trust, corresponding,
                           trust);
    return {&corresponding, &trust};
  };
  // Finds and weighs the correspondences of a round and fills in its record; false (with the
  // stage marked failed) when no correspondence can be trusted.
  auto match_round = [&](CorrespondenceRound& with, IterationRecord& record, const char* what,
                         const CorrespondenceSettings& how) {
    with.update(floating, floating_flags, target, how);
    record.rms = with.rms(floating) / frame.scale();
    record.inlier_share = with.inlier_share();
    if (weights_usable(with.weights(), 1)) return true;
    fail_stage(result, owner,
               std::string(what) + " " + std::to_string(record.iteration) +
                   " found no trusted correspondence; the registration stopped at the "
                   "surface of the round before (no overlap with the target)");
    result.iterations.push_back(record);
    return false;
  };
  // Records the round, prints it and asks the callback; false when the caller stops the run.
  auto finish_round = [&](IterationRecord& record, std::chrono::steady_clock::time_point started) {
    record.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result.iterations.push_back(record);
    if (options.verbose) {
      char line[160];
      if (record.affine) {
        std::snprintf(line, sizeof line,
                      "nonrigid  %3d   rms %10.4g   inliers %5.1f %%   affine    %6.3f s",
                      record.iteration, record.rms, 100.0 * record.inlier_share, record.seconds);
      } else {
        std::snprintf(line, sizeof line,
                      "nonrigid  %3d   rms %10.4g   inliers %5.1f %%   passes %3d/%3d   %6.3f s",
                      record.iteration, record.rms, 100.0 * record.inlier_share,
                      record.viscous_passes, record.elastic_passes, record.seconds);
      }
      send_stage_message(MessageKind::progress, line);
    }
    if (callback && !callback(record, frame.from_frame(floating.leftCols<3>()))) {
      result.stop_reason = StopReason::stopped_by_caller;
      return false;
    }
    return true;
  };

  result.stop_reason = StopReason::completed;
  bool go_on = true;

  // Affine rounds: the stiffest deformation first. Smoothing passes keep a displacement field
  // locally constant, so a shear or stretch of the whole template would be taken up only bit by
  // bit, while the surfaces slide along each other into a wrong match; an affine fit takes it up
  // at once and leaves the smoothing steps only what is not affine.
  const double diagonal =
      (frame_positions.colwise().maxCoeff() - frame_positions.colwise().minCoeff())
          .cast<double>()
          .norm();
  Eigen::Matrix4d affine_total = Eigen::Matrix4d::Identity();
  for (int iteration = 1; go_on && iteration <= options.affine_rounds; ++iteration) {
    const auto started = std::chrono::steady_clock::now();
    IterationRecord record;
    record.iteration = iteration;
    record.affine = true;
    if (!match_round(round, record, "affine round", settings)) {
      go_on = false;
      break;
    }
    const auto [fit_corresponding, fit_trust] = step_inputs(round);
    Eigen::Matrix4d step;
    if (!fit_affine(floating, *fit_corresponding, *fit_trust, affine_ridge, step)) break;
    const Eigen::Matrix4d total = step * affine_total;
    if (!affine_plausible(total)) {
      report_warning(result, owner,
                     "affine round " + std::to_string(iteration) +
                         " would have stretched the template by more than a factor of " +
                         std::to_string(static_cast<int>(max_affine_stretch)) +
                         " or turned it inside out; the smoothing steps start from the round "
                         "before");
      break;
    }
    affine_total = total;
    const double shift = apply_affine(floating, floating_faces, step);
    record.largest_shift = shift / frame.scale();
    go_on = finish_round(record, started);
    if (shift <= options.affine_tolerance * diagonal) break;
    // Rounds that still move the template at their cap leave a pose the steps may not recover
    // from (the surfaces slid into a wrong match, or a large shear is still being taken up).
    if (go_on && iteration == options.affine_rounds) {
      char line[256];
      std::snprintf(line, sizeof line,
                    "the affine rounds reached their cap (affine_rounds = %d) before converging: "
                    "the last still moved a point by %.2g of the diagonal (tolerance %.2g)",
                    iteration, diagonal > 0.0 ? shift / diagonal : 0.0, options.affine_tolerance);
      report_warning(result, owner,
                     std::string(line) + "; the steps started from a pose that was still changing");
    }
  }
  const size_t first_step = result.iterations.size();
  PointFeatures before_step;
  // One visco-elastic step towards the correspondences of `from`, with the record's passes; it
  // fills in the record's largest shift. False when a point went non-finite: the floating points
  // are then those of the step before, and the stage has failed.
  auto deform = [&](const CorrespondenceRound& from, IterationRecord& record, const char* what,
                    bool first) {
    before_step = floating;
    // One transformer for the whole stage keeps the connectivity taken from the faces; every step
    // gives the bits a fresh transformer would.
    const auto [step_corresponding, step_trust] = step_inputs(from);
    transformer.set_input_data(*step_corresponding, *step_trust, influence, floating_faces);
    if (first) {
      transformer.set_floating_features(floating);
    } else {
      transformer.begin_step(floating);
    }
    transformer.set_parameters(smoothing_neighbours, sigma,
                               static_cast<uint64_t>(record.viscous_passes),
                               static_cast<uint64_t>(record.elastic_passes));
    transformer.update();
    if (!floating.leftCols<3>().allFinite()) {
      // Never handed on: the surface of the step before.
      floating.swap(before_step);
      fail_stage(result, owner,
                 std::string(what) + " " + std::to_string(record.iteration) +
                     " moved the floating points to non-finite positions; the registration "
                     "stopped at the surface of the step before");
      result.iterations.push_back(record);
      return false;
    }
    record.largest_shift = largest_shift(floating, before_step) / frame.scale();
    return true;
  };

  for (int iteration = 1; go_on && iteration <= options.iterations; ++iteration) {
    const auto started = std::chrono::steady_clock::now();
    IterationRecord record;
    record.iteration = iteration;
    record.viscous_passes =
        annealed_passes(options.viscous_start, options.viscous_end, iteration, options.iterations);
    record.elastic_passes =
        annealed_passes(options.elastic_start, options.elastic_end, iteration, options.iterations);
    if (!match_round(round, record, "step", settings)) break;
    if (!deform(round, record, "step", iteration == 1)) break;
    if (!finish_round(record, started)) break;
    if (reached_plateau(result.iterations, first_step, options.plateau)) {
      result.stop_reason = StopReason::converged;
      break;
    }
  }
  // Surface steps: the symmetric correspondences end biased. A template vertex is also pulled by
  // the target points nearest to it, whose mean lies off the surface wherever it curves (inside a
  // convex part) and off the vertex along it, so the steps level off short of the surface. Steps
  // with one-way correspondences and a stiffness falling on to its end value settle the template
  // on the surface. They run only while the one-way residual is clearly below the symmetric one:
  // on a noisy target both are the noise, and softer steps would fit it.
  // They count among the stage's steps: the deformation takes `iterations` steps at most.
  const int steps_taken = static_cast<int>(result.iterations.size() - first_step);
  const int surface_steps = std::min(options.surface_steps, options.iterations - steps_taken);
  const bool settle =
      go_on && surface_steps > 0 && options.symmetric && steps_taken > 0 &&
      (result.stop_reason == StopReason::completed || result.stop_reason == StopReason::converged);
  CorrespondenceRound surface_round;
  bool settled = false;
  if (settle) {
    CorrespondenceSettings one_way = settings;
    one_way.symmetric = false;
    const IterationRecord last = result.iterations.back();
    const size_t first_surface_step = result.iterations.size();
    for (int step = 1; step <= surface_steps; ++step) {
      const auto started = std::chrono::steady_clock::now();
      IterationRecord record;
      record.iteration = last.iteration + step;
      record.viscous_passes = annealed_passes(std::max(last.viscous_passes, options.viscous_end),
                                              options.viscous_end, step, surface_steps);
      record.elastic_passes = annealed_passes(std::max(last.elastic_passes, options.elastic_end),
                                              options.elastic_end, step, surface_steps);
      if (!match_round(surface_round, record, "surface step", one_way)) break;
      if (step == 1 && !(record.rms < surface_noise_ratio * last.rms)) break;
      settled = true;
      if (!deform(surface_round, record, "surface step", false)) break;
      if (!finish_round(record, started)) break;
      if (reached_plateau(result.iterations, first_surface_step, options.plateau)) break;
    }
  }
  if (!result.iterations.empty()) {
    result.inlier_share = result.iterations.back().inlier_share;
    result.inlier_weights = settled ? surface_round.weights() : round.weights();
  }
  // Landmarks end on their targets: what the smoothed pull left of their offsets is taken up by a
  // smooth field around them.
  if (pull_landmarks &&
      (result.stop_reason == StopReason::completed || result.stop_reason == StopReason::converged))
    pin_landmarks(floating, floating_faces, anchors, landmark_targets,
                  landmark_pin_width * mean_edge);
  report_repeated(result, owner, repeated);
  judge_outcome(result, owner, &start, floating);
  result.vertices = frame.from_frame(floating.leftCols<3>());
  keep_result_finite(result, owner, floating_vertices);
  return result;
}

}  // namespace registration
