#include "meshreg/engine/rigid/rigid_rounds.h"

#include <cstdio>
#include <string>

#include "meshreg/engine/point_shift.h"
#include "meshreg/engine/run_warnings.h"
#include "meshreg/modules/pose_fit/similarity_coordinates.h"

namespace meshreg {
namespace {

constexpr Eigen::Index minimum_fit_points = 7;

// Past steps the accelerated rounds combine: with as many differences as a similarity has
// coordinates (7) and one more, the combination sees every direction the poses can move in.
constexpr int acceleration_memory = 8;

// Past Newton steps the accelerated point-to-point rounds combine: the steps themselves already
// take most of the way, and the correspondences' small jumps spoil longer combinations.
constexpr int point_step_memory = 2;

// The round's correspondences with the landmark pairs appended as further rows: the floating
// features (the landmark points' rows at the end) into `fit_floating`, their partners and weights
// into the other two. Together the landmarks weigh `weight` times the round's whole inlier weight,
// so their pull does not depend on how many surface points there are.
void append_landmarks(const PointFeatures& floating, const CorrespondenceRound& round,
                      const LandmarkAnchors& anchors, const PointFeatures& landmark_targets,
                      double weight, PointFeatures& fit_floating, PointFeatures& fit_corresponding,
                      WeightVector& fit_weights) {
  const Eigen::Index n = floating.rows();
  const Eigen::Index count = anchors.size();
  fit_floating.resize(n + count, 6);
  fit_corresponding.resize(n + count, 6);
  fit_weights.resize(n + count);
  fit_floating.topRows(n) = floating;
  fit_floating.bottomRows(count) = anchored_features(floating, anchors);
  fit_corresponding.topRows(n) = round.corresponding();
  fit_weights.head(n) = round.weights();
  const double total = round.weights().cast<double>().sum();
  const auto each = static_cast<float>(weight * total / static_cast<double>(count));
  for (Eigen::Index i = 0; i < count; ++i) {
    fit_corresponding.row(n + i) = landmark_targets.row(i);
    fit_weights(n + i) = each;
  }
}

// Why the run stopped at the pose of the round before: the fit of this round, or why the fitter
// skipped it (`skipped`, empty when it fitted).
std::string unusable_fit(const Eigen::Matrix4d& step, const std::string& skipped, int iteration) {
  const double determinant = step.topLeftCorner<3, 3>().determinant();
  char text[320];
  if (!skipped.empty()) {
    std::snprintf(text, sizeof text,
                  "round %d found no similarity fit (%s); the registration stopped at the pose "
                  "of the round before",
                  iteration, skipped.c_str());
  } else {
    std::snprintf(text, sizeof text,
                  "round %d fitted a %s transformation (determinant %.3g); it was not applied "
                  "and the registration stopped at the pose of the round before",
                  iteration, determinant < 0.0 ? "reflected" : "collapsed or non-finite",
                  determinant);
  }
  return text;
}

}  // namespace

RigidRounds::RigidRounds(StageRunner& run, const RigidOptions& options,
                         const Eigen::Matrix4d& start, double diagonal,
                         const PointFeatures* landmark_targets)
    : run_(run),
      options_(options),
      settings_(correspondence_settings(options, true)),
      floating_flags_(WeightVector::Ones(run.floating().rows())),
      landmark_targets_(landmark_targets),
      pull_landmarks_(landmark_targets && options.landmark_weight > 0.0),
      step_(make_rigid_step(options)),
      convergence_(options.tolerance, diagonal, step_->estimates()),
      transformation_(start),
      start_transformation_(start),
      start_scale_(similarity_scale(start.topLeftCorner<3, 3>())),
      pose_memory_(acceleration_memory) {
  round_.count_warnings(run.repeated());
  round_.send_messages_to(run.messages().sink());
  if (options.acceleration) pose_.emplace(run.floating(), options.scaling, acceleration_memory);
}

void RigidRounds::run() {
  RegistrationResult& result = run_.result();
  result.stop_reason = options_.iterations > 0 ? StopReason::iteration_cap : StopReason::completed;
  for (int iteration = 1; iteration <= options_.iterations; ++iteration) {
    if (!round(iteration)) break;
  }
  keep_inliers();
  if (result.stop_reason == StopReason::iteration_cap)
    run_.warn(convergence_.ran_out(options_.iterations));
}

bool RigidRounds::round(int iteration) {
  run_.start_round();
  PointFeatures& floating = run_.floating();
  const Eigen::Matrix4d good_transformation = transformation_;
  if (pose_) round_start_ = floating;
  round_.update(floating, floating_flags_, run_.target(), settings_);
  IterationRecord record;
  record.iteration = iteration;
  record.rms = round_.rms(floating) / run_.frame().scale();
  record.inlier_share = round_.inlier_share();
  // A similarity needs seven weighted pairs; without them the fit would leave everything where
  // it is, which the convergence test would take for success.
  const bool usable = weights_usable(round_.weights(), minimum_fit_points);
  if (!usable && !(pose_ && pose_->rejects(nullptr, 0.0))) {
    run_.fail("round " + std::to_string(iteration) +
                  " found fewer than 7 trusted correspondences; the registration stopped at "
                  "the pose of the round before (no overlap, or a wrong start pose)",
              record);
    return false;
  }
  const RigidStepPairs pairs = pairs_of_round();
  RigidStepFit fit = usable ? step_->fit(pairs) : RigidStepFit();
  if (!move(iteration, fit, record) || !kept_finite(iteration, good_transformation, record))
    return false;
  // A plain round moved the points by its step, whose shift the test reads.
  record.largest_shift =
      (pose_ ? largest_shift(floating, round_start_) : convergence_.shift()) / run_.frame().scale();
  convergence_.count_estimate(fit.estimate);
  check_scale(iteration);
  const char* remark = fit.remark;
  const bool go_on = run_.finish_round(record, [iteration, remark](const IterationRecord& record) {
    char line[200];
    std::snprintf(line, sizeof line, "rigid     %3d   rms %10.4g   inliers %5.1f %%   %6.3f s%s",
                  iteration, record.rms, 100.0 * record.inlier_share, record.seconds, remark);
    return std::string(line);
  });
  if (!go_on) return false;
  if (!convergence_.converged()) return true;
  run_.result().stop_reason = StopReason::converged;
  return false;
}

RigidStepPairs RigidRounds::pairs_of_round() {
  const PointFeatures& floating = run_.floating();
  if (!pull_landmarks_) {
    moved_ = floating;
    return {floating, moved_, round_.corresponding(), round_.weights(), 0};
  }
  append_landmarks(floating, round_, run_.anchors(), *landmark_targets_, options_.landmark_weight,
                   moved_, fit_corresponding_, fit_weights_);
  return {floating, moved_, fit_corresponding_, fit_weights_, run_.anchors().size()};
}

bool RigidRounds::judge(const RigidStepFit& fit) {
  if (!step_->estimates()) return false;
  // Newton steps and plain steps are extrapolated apart: a change of kind starts afresh.
  const int memory = fit.estimate >= 0.0 ? point_step_memory : acceleration_memory;
  if (memory != pose_memory_) {
    pose_->restart(memory);
    pose_memory_ = memory;
  }
  if (fit.fitted) convergence_.set_shift(largest_shift(moved_, run_.floating()));
  return convergence_.judge_estimate(fit.fitted, fit.estimate);
}

bool RigidRounds::move(int iteration, RigidStepFit& fit, const IterationRecord& record) {
  if (judge(fit)) {
    // The rounds end on the plain step, as the plain rounds would from here.
    pose_->settle(fit.step);
    last_rejected_ = false;
  } else if (pose_ && pose_->rejects(fit.fitted ? &fit.image : nullptr, fit.residual)) {
    // The extrapolated pose is estimated farther from the fixed point (Newton steps) or explains
    // the surfaces worse (plain steps) than the pose it came from, or cannot be fitted: back to
    // the step from there.
    pose_->fall_back();
    fit.remark = "   (extrapolation rejected)";
    last_rejected_ = true;
  } else {
    last_rejected_ = false;
    if (!fit.fitted) {
      run_.fail(unusable_fit(fit.step, fit.skipped, iteration), record);
      return false;
    }
    advance(iteration, fit);
  }
  if (pose_) {
    pose_->apply(run_.floating());
    transformation_ = pose_->transformation() * start_transformation_;
  }
  return true;
}

void RigidRounds::advance(int iteration, RigidStepFit& fit) {
  const bool point_steps = step_->estimates();
  if (!point_steps) convergence_.set_shift(largest_shift(moved_, run_.floating()));
  if (point_steps || (pose_ && convergence_.moving())) {
    if (pose_->on_trial()) fit.remark = "   (extrapolated)";
    pose_->advance(fit.image, fit.residual);
    step_->advanced(iteration, fit);
  } else if (pose_) {
    // The last round ends on its plain step, the fixed point of the plain rounds.
    pose_->settle(fit.step);
  } else {
    transformation_ = fit.step * transformation_;
    run_.floating().swap(moved_);
  }
}

bool RigidRounds::kept_finite(int iteration, const Eigen::Matrix4d& good,
                              const IterationRecord& record) {
  PointFeatures& floating = run_.floating();
  if (floating.leftCols<3>().allFinite() && transformation_.allFinite()) return true;
  // Never handed on: the pose of the round before, from the caller's vertices again.
  transformation_ = good;
  floating = run_.features_as_given();
  apply_similarity(floating, transformation_);
  run_.fail("round " + std::to_string(iteration) +
                " moved the floating points to non-finite positions (single precision "
                "overflowed); the registration stopped at the pose of the round before",
            record);
  return false;
}

void RigidRounds::check_scale(int iteration) {
  const double scale = similarity_scale(transformation_.topLeftCorner<3, 3>());
  if (scale_reported_ || !scale_ran_away(scale, start_scale_)) return;
  char text[200];
  std::snprintf(text, sizeof text,
                "round %d: the fitted scale ran away to %.3g times that of the start pose; "
                "the result is probably wrong",
                iteration, scale / start_scale_);
  run_.warn(text);
  scale_reported_ = true;
}

void RigidRounds::keep_inliers() {
  RegistrationResult& result = run_.result();
  if (last_rejected_ && result.stop_reason != StopReason::failed) {
    // The rounds ended on a pose no round has matched yet: match it once, so that the inlier
    // share and weights returned belong to the pose returned.
    round_.update(run_.floating(), floating_flags_, run_.target(), settings_);
    result.inlier_share = round_.inlier_share();
    result.inlier_weights = round_.weights();
  } else if (!result.iterations.empty()) {
    result.inlier_share = result.iterations.back().inlier_share;
    result.inlier_weights = round_.weights();
  }
}

}  // namespace meshreg
