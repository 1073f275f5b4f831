#include "meshreg/engine/nonrigid/nonrigid_rounds.h"

#include <Eigen/SVD>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "meshreg/engine/nonrigid/landmark_pin.h"
#include "meshreg/engine/nonrigid/nonrigid_registration.h"
#include "meshreg/engine/point_shift.h"
#include "meshreg/engine/run_warnings.h"
#include "meshreg/engine/stage_messages.h"
#include "meshreg/mesh/edge_length.h"
#include "meshreg/mesh/vertex_normals.h"
#include "meshreg/modules/pose_fit/affine_fit.h"

namespace meshreg {
namespace {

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

NonrigidRounds::NonrigidRounds(StageRunner& run, const NonrigidOptions& options,
                               const Landmarks* landmarks)
    : run_(run),
      options_(options),
      start_(run.floating()),
      floating_flags_(options.flag_floating_boundary
                          ? off_rim_flags(run.floating_faces(), start_.rows())
                          : WeightVector(WeightVector::Ones(start_.rows()))),
      influence_(WeightVector::Ones(start_.rows())),
      settings_(correspondence_settings(options, options.normalise_before_fusion)),
      pull_landmarks_(landmarks && options.landmark_weight > 0.0),
      landmark_targets_(pull_landmarks_ ? landmark_targets_in_frame(*landmarks, run.frame())
                                        : PointFeatures()),
      landmark_trust_(static_cast<float>(std::min(1.0, options.landmark_weight))) {
  const VertexMatrix frame_positions = start_.leftCols<3>();
  mean_edge_ = mean_edge_length(frame_positions, run.floating_faces());
  sigma_ = static_cast<float>(options.smoothing_sigma * mean_edge_);
  smoothing_neighbours_ =
      static_cast<uint64_t>(std::min<Eigen::Index>(options.smoothing_neighbours, start_.rows()));
  diagonal_ = (frame_positions.colwise().maxCoeff() - frame_positions.colwise().minCoeff())
                  .cast<double>()
                  .norm();
  round_.count_warnings(run.repeated());
  // The modules' own lines reach the stage's sink.
  round_.send_messages_to(run.messages().sink());
  surface_round_.send_messages_to(run.messages().sink());
  transformer_.set_message_sink(run.messages().sink());
}

void NonrigidRounds::run() {
  RegistrationResult& result = run_.result();
  result.stop_reason = StopReason::completed;
  const bool go_on = affine_rounds();
  first_step_ = result.iterations.size();
  if (go_on) steps();
  const bool settled = go_on && surface_steps();
  if (!result.iterations.empty()) {
    result.inlier_share = result.iterations.back().inlier_share;
    result.inlier_weights = settled ? surface_round_.weights() : round_.weights();
  }
  // Landmarks end on their targets: what the smoothed pull left of their offsets is taken up by a
  // smooth field around them.
  if (pull_landmarks_ &&
      (result.stop_reason == StopReason::completed || result.stop_reason == StopReason::converged))
    pin_landmarks(run_.floating(), run_.floating_faces(), run_.anchors(), landmark_targets_,
                  landmark_pin_width * mean_edge_);
}

// Affine rounds: the stiffest deformation first. Smoothing passes keep a displacement field
// locally constant, so a shear or stretch of the whole template would be taken up only bit by
// bit, while the surfaces slide along each other into a wrong match; an affine fit takes it up
// at once and leaves the smoothing steps only what is not affine.
bool NonrigidRounds::affine_rounds() {
  PointFeatures& floating = run_.floating();
  bool go_on = true;
  Eigen::Matrix4d affine_total = Eigen::Matrix4d::Identity();
  for (int iteration = 1; go_on && iteration <= options_.affine_rounds; ++iteration) {
    run_.start_round();
    IterationRecord record;
    record.iteration = iteration;
    record.affine = true;
    if (!match(round_, record, "affine round", settings_)) return false;
    const auto [fit_corresponding, fit_trust] = step_inputs(round_);
    Eigen::Matrix4d step;
    if (!fit_affine(floating, *fit_corresponding, *fit_trust, affine_ridge, step)) break;
    const Eigen::Matrix4d total = step * affine_total;
    if (!affine_plausible(total)) {
      run_.warn("affine round " + std::to_string(iteration) +
                " would have stretched the template by more than a factor of " +
                std::to_string(static_cast<int>(max_affine_stretch)) +
                " or turned it inside out; the smoothing steps start from the round "
                "before");
      break;
    }
    affine_total = total;
    const double shift = apply_affine(floating, run_.floating_faces(), step);
    record.largest_shift = shift / run_.frame().scale();
    go_on = finish(record);
    if (shift <= options_.affine_tolerance * diagonal_) break;
    // Rounds that still move the template at their cap leave a pose the steps may not recover
    // from (the surfaces slid into a wrong match, or a large shear is still being taken up).
    if (go_on && iteration == options_.affine_rounds) {
      char line[256];
      std::snprintf(line, sizeof line,
                    "the affine rounds reached their cap (affine_rounds = %d) before converging: "
                    "the last still moved a point by %.2g of the diagonal (tolerance %.2g)",
                    iteration, diagonal_ > 0.0 ? shift / diagonal_ : 0.0,
                    options_.affine_tolerance);
      run_.warn(std::string(line) + "; the steps started from a pose that was still changing");
    }
  }
  return go_on;
}

void NonrigidRounds::steps() {
  for (int iteration = 1; iteration <= options_.iterations; ++iteration) {
    run_.start_round();
    IterationRecord record;
    record.iteration = iteration;
    record.viscous_passes = annealed_passes(options_.viscous_start, options_.viscous_end, iteration,
                                            options_.iterations);
    record.elastic_passes = annealed_passes(options_.elastic_start, options_.elastic_end, iteration,
                                            options_.iterations);
    if (!match(round_, record, "step", settings_)) break;
    if (!deform(round_, record, "step", iteration == 1)) break;
    if (!finish(record)) break;
    if (reached_plateau(run_.result().iterations, first_step_, options_.plateau)) {
      run_.result().stop_reason = StopReason::converged;
      break;
    }
  }
}

// Surface steps: the symmetric correspondences end biased. A template vertex is also pulled by
// the target points nearest to it, whose mean lies off the surface wherever it curves (inside a
// convex part) and off the vertex along it, so the steps level off short of the surface. Steps
// with one-way correspondences and a stiffness falling on to its end value settle the template
// on the surface. They run only while the one-way residual is clearly below the symmetric one:
// on a noisy target both are the noise, and softer steps would fit it.
// They count among the stage's steps: the deformation takes `iterations` steps at most.
bool NonrigidRounds::surface_steps() {
  const RegistrationResult& result = run_.result();
  const int steps_taken = static_cast<int>(result.iterations.size() - first_step_);
  const int surface_steps = std::min(options_.surface_steps, options_.iterations - steps_taken);
  const bool settle =
      surface_steps > 0 && settings_.symmetric && steps_taken > 0 &&
      (result.stop_reason == StopReason::completed || result.stop_reason == StopReason::converged);
  if (!settle) return false;
  CorrespondenceSettings one_way = settings_;
  one_way.symmetric = false;
  const IterationRecord last = result.iterations.back();
  const size_t first_surface_step = result.iterations.size();
  bool settled = false;
  for (int step = 1; step <= surface_steps; ++step) {
    run_.start_round();
    IterationRecord record;
    record.iteration = last.iteration + step;
    record.viscous_passes = annealed_passes(std::max(last.viscous_passes, options_.viscous_end),
                                            options_.viscous_end, step, surface_steps);
    record.elastic_passes = annealed_passes(std::max(last.elastic_passes, options_.elastic_end),
                                            options_.elastic_end, step, surface_steps);
    if (!match(surface_round_, record, "surface step", one_way)) break;
    if (step == 1 && !(record.rms < surface_noise_ratio * last.rms)) break;
    settled = true;
    if (!deform(surface_round_, record, "surface step", false)) break;
    if (!finish(record)) break;
    if (reached_plateau(result.iterations, first_surface_step, options_.plateau)) break;
  }
  return settled;
}

bool NonrigidRounds::match(CorrespondenceRound& with, IterationRecord& record, const char* what,
                           const CorrespondenceSettings& how) {
  const PointFeatures& floating = run_.floating();
  with.update(floating, floating_flags_, run_.target(), how);
  record.rms = with.rms(floating) / run_.frame().scale();
  record.inlier_share = with.inlier_share();
  if (first_match_) {
    first_match_ = false;
    choose_direction(record);
  }
  if (weights_usable(with.weights(), 1)) return true;
  run_.fail(std::string(what) + " " + std::to_string(record.iteration) +
                " found no trusted correspondence; the registration stopped at the "
                "surface of the round before (no overlap with the target)",
            record);
  return false;
}

std::pair<const PointFeatures*, const WeightVector*> NonrigidRounds::step_inputs(
    const CorrespondenceRound& from) {
  if (!pull_landmarks_) return {&from.corresponding(), &from.weights()};
  corresponding_ = from.corresponding();
  trust_ = from.weights();
  pull_towards_landmarks(run_.floating(), run_.anchors(), landmark_targets_, landmark_trust_,
                         corresponding_, trust_);
  return {&corresponding_, &trust_};
}

bool NonrigidRounds::deform(const CorrespondenceRound& from, IterationRecord& record,
                            const char* what, bool first) {
  PointFeatures& floating = run_.floating();
  before_step_ = floating;
  // One transformer for the whole stage keeps the connectivity taken from the faces; every step
  // gives the bits a fresh transformer would.
  const auto [step_corresponding, step_trust] = step_inputs(from);
  transformer_.set_input_data(*step_corresponding, *step_trust, influence_, run_.floating_faces());
  if (first) {
    transformer_.set_floating_features(floating);
  } else {
    transformer_.begin_step(floating);
  }
  transformer_.set_parameters(smoothing_neighbours_, sigma_,
                              static_cast<uint64_t>(record.viscous_passes),
                              static_cast<uint64_t>(record.elastic_passes));
  transformer_.update();
  if (!floating.leftCols<3>().allFinite()) {
    // Never handed on: the surface of the step before.
    floating.swap(before_step_);
    run_.fail(std::string(what) + " " + std::to_string(record.iteration) +
                  " moved the floating points to non-finite positions; the registration "
                  "stopped at the surface of the step before",
              record);
    return false;
  }
  record.largest_shift = largest_shift(floating, before_step_) / run_.frame().scale();
  return true;
}

// On a partial target (a cut, large holes) the symmetric correspondences hold the template back:
// one-way rounds end two to three times closer to the truth where the target has no surface, while
// on a full overlap the pull both ways is what keeps noise and large bends in check. The first
// round's inlier share tells them apart: below about 0.6 on the cuts and large holes of the
// accuracy table, above 0.65 with small holes, above 0.85 on noisy full targets.
void NonrigidRounds::choose_direction(const IterationRecord& first) {
  if (!settings_.symmetric || !(first.inlier_share < options_.partial_share)) return;
  settings_.symmetric = false;
  if (options_.verbose) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "partial overlap: the first round trusted %.0f %% of the floating points "
                  "(partial_share %.2g); the later rounds match one way",
                  100.0 * first.inlier_share, options_.partial_share);
    run_.note(line);
  }
}

bool NonrigidRounds::finish(IterationRecord& record) {
  return run_.finish_round(record, [](const IterationRecord& record) {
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
    return std::string(line);
  });
}

}  // namespace meshreg
