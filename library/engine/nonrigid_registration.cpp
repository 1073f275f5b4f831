#include "engine/nonrigid_registration.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "core/threads.h"
#include "engine/correspondence_round.h"
#include "engine/run_warnings.h"
#include "mesh/edge_length.h"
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
bool reached_plateau(const std::vector<IterationRecord>& records, double plateau) {
  if (!(plateau > 0.0) || records.size() <= plateau_steps) return false;
  const double now = records.back().rms;
  const double before = records[records.size() - 1 - plateau_steps].rms;
  if (!std::isfinite(now) || !std::isfinite(before)) return false;
  return before - now < static_cast<double>(plateau_steps) * plateau * now;
}

}  // namespace

int annealed_passes(int first, int last, int iteration, int iterations) {
  if (iterations <= 1 || first <= 0 || last <= 0) return last;
  const double fraction = static_cast<double>(iteration - 1) / static_cast<double>(iterations - 1);
  return static_cast<int>(
      std::round(first * std::pow(static_cast<double>(last) / first, fraction)));
}

RegistrationResult register_nonrigid(
    const VertexMatrix& floating_vertices, const TriangleIndices& floating_faces,
    const VertexMatrix& target_vertices, const TriangleIndices& target_faces,
    const NonrigidOptions& options, const IterationCallback& callback, const Landmarks* landmarks) {
  validate_options(options);
  const PreparedTarget target(target_vertices, target_faces, owner);
  return register_nonrigid(floating_vertices, floating_faces, target, options, callback, landmarks);
}

RegistrationResult register_nonrigid(const VertexMatrix& floating_vertices,
                                     const TriangleIndices& floating_faces,
                                     const PreparedTarget& target, const NonrigidOptions& options,
                                     const IterationCallback& callback,
                                     const Landmarks* landmarks) {
  validate_options(options);
  const LandmarkAnchors anchors =
      check_stage_inputs(owner, floating_vertices, floating_faces, target, options.neighbours,
                         options.symmetric, landmarks);
  const ScopedThreadCount threads(options.threads);
  const UnitFrame& frame = target.frame();

  RegistrationResult result;
  PointFeatures floating = features_in_frame(floating_vertices, floating_faces, frame);
  const Eigen::Index n = floating.rows();
  const WeightVector floating_flags = options.flag_floating_boundary
                                          ? off_rim_flags(floating_faces, n)
                                          : WeightVector(WeightVector::Ones(n));
  const WeightVector influence = WeightVector::Ones(n);
  const VertexMatrix frame_positions = floating.leftCols<3>();
  const auto sigma = static_cast<float>(options.smoothing_sigma *
                                        mean_edge_length(frame_positions, floating_faces));
  const auto smoothing_neighbours =
      static_cast<uint64_t>(std::min<Eigen::Index>(options.smoothing_neighbours, n));

  const CorrespondenceSettings settings =
      correspondence_settings(options, options.normalise_before_fusion);

  CorrespondenceRound round;
  ViscoElasticTransformer transformer;
  const bool pull_landmarks = landmarks && options.landmark_weight > 0.0;
  const PointFeatures landmark_targets =
      pull_landmarks ? landmark_targets_in_frame(*landmarks, frame) : PointFeatures();
  const auto landmark_trust = static_cast<float>(std::min(1.0, options.landmark_weight));
  PointFeatures corresponding;
  WeightVector trust;
  result.stop_reason = StopReason::completed;
  for (int iteration = 1; iteration <= options.iterations; ++iteration) {
    const auto started = std::chrono::steady_clock::now();
    IterationRecord record;
    record.iteration = iteration;
    record.viscous_passes =
        annealed_passes(options.viscous_start, options.viscous_end, iteration, options.iterations);
    record.elastic_passes =
        annealed_passes(options.elastic_start, options.elastic_end, iteration, options.iterations);

    round.update(floating, floating_flags, target, settings);
    record.rms = round.rms(floating) / frame.scale();
    record.inlier_share = round.inlier_share();
    if (!weights_usable(round.weights(), 1)) {
      report_warning(result, owner,
                     "step " + std::to_string(iteration) +
                         " found no trusted correspondence; the registration stopped at the "
                         "surface of the step before (no overlap with the target)");
      result.stop_reason = StopReason::failed;
      result.iterations.push_back(record);
      break;
    }
    // One transformer for the whole stage keeps the connectivity taken from the faces; every step
    // gives the bits a fresh transformer would.
    const PointFeatures* step_corresponding = &round.corresponding();
    const WeightVector* step_trust = &round.weights();
    if (pull_landmarks) {
      corresponding = round.corresponding();
      trust = round.weights();
      pull_towards_landmarks(floating, anchors, landmark_targets, landmark_trust, corresponding,
                             trust);
      step_corresponding = &corresponding;
      step_trust = &trust;
    }
    transformer.set_input_data(*step_corresponding, *step_trust, influence, floating_faces);
    if (iteration == 1) {
      transformer.set_floating_features(floating);
    } else {
      transformer.begin_step(floating);
    }
    transformer.set_parameters(smoothing_neighbours, sigma,
                               static_cast<uint64_t>(record.viscous_passes),
                               static_cast<uint64_t>(record.elastic_passes));
    transformer.update();
    record.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result.iterations.push_back(record);
    if (options.verbose) {
      char line[160];
      std::snprintf(line, sizeof line,
                    "nonrigid  %3d   rms %10.4g   inliers %5.1f %%   passes %3d/%3d   %6.3f s",
                    iteration, record.rms, 100.0 * record.inlier_share, record.viscous_passes,
                    record.elastic_passes, record.seconds);
      std::cout << line << std::endl;
    }
    if (callback && !callback(record, frame.from_frame(floating.leftCols<3>()))) {
      result.stop_reason = StopReason::stopped_by_caller;
      break;
    }
    if (reached_plateau(result.iterations, options.plateau)) {
      result.stop_reason = StopReason::converged;
      break;
    }
  }
  if (!result.iterations.empty()) {
    result.inlier_share = result.iterations.back().inlier_share;
    result.inlier_weights = round.weights();
  }
  check_final_inlier_share(result, owner);
  result.vertices = frame.from_frame(floating.leftCols<3>());
  return result;
}

}  // namespace registration
