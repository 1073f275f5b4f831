#pragma once

// The rounds of the rigid stage, one after another: the correspondences at the current pose, the
// round's step (rigid_step.h), the pose moved by it (plainly, or accelerated with the
// extrapolations judged and dropped; accelerated_pose.h), the checks of what came out, the record,
// and the convergence rule (rigid_convergence.h).

#include <Eigen/Core>
#include <memory>
#include <optional>

#include "meshreg/core/matrix_types.h"
#include "meshreg/engine/correspondence_round.h"
#include "meshreg/engine/registration_options.h"
#include "meshreg/engine/rigid/accelerated_pose.h"
#include "meshreg/engine/rigid/rigid_convergence.h"
#include "meshreg/engine/rigid/rigid_step.h"
#include "meshreg/engine/stage_runner.h"

namespace meshreg {

class RigidRounds {
 public:
  // The rounds of `run`'s floating features from the start pose `start` (a similarity in the
  // frame, already applied to them). `diagonal`: the size the tolerance is a share of;
  // `landmark_targets`: where the landmarks belong (in the frame), or nullptr without landmarks.
  RigidRounds(StageRunner& run, const RigidOptions& options, const Eigen::Matrix4d& start,
              double diagonal, const PointFeatures* landmark_targets);

  // Runs the rounds until they converge, fail, are stopped or reach the cap, and fills in the
  // result's stop reason, inlier share and weights.
  void run();
  // The pose the rounds ended on, in the frame.
  const Eigen::Matrix4d& transformation() const { return transformation_; }

 private:
  // One round; false when the rounds end with it.
  bool round(int iteration);
  // The round's pairs: its correspondences, with the landmark pairs appended when they pull.
  RigidStepPairs pairs_of_round();
  // For steps with estimates: restarts the acceleration on a change of kind and judges the round.
  bool judge(const RigidStepFit& fit);
  // Moves the pose by the round's fit; false (the stage failed) when the fit cannot be applied.
  bool move(int iteration, RigidStepFit& fit, const IterationRecord& record);
  // Goes on from the round's fit.
  void advance(int iteration, RigidStepFit& fit);
  // False (the stage failed, the pose of `good` restored) when the round left non-finite values.
  bool kept_finite(int iteration, const Eigen::Matrix4d& good, const IterationRecord& record);
  // Warns once when the scale has run away from the start's.
  void check_scale(int iteration);
  // The inlier share and weights of the pose the rounds end on.
  void keep_inliers();

  StageRunner& run_;
  const RigidOptions& options_;
  const CorrespondenceSettings settings_;
  const WeightVector floating_flags_;
  const PointFeatures* landmark_targets_;
  const bool pull_landmarks_;
  CorrespondenceRound round_;
  std::unique_ptr<RigidStep> step_;
  RigidConvergence convergence_;
  Eigen::Matrix4d transformation_;
  // Accelerated rounds keep the pose as a similarity of the features where the rounds begin.
  const Eigen::Matrix4d start_transformation_;
  const double start_scale_;
  std::optional<AcceleratedPose> pose_;
  int pose_memory_;
  // Whether the last round dropped an extrapolation: its correspondences then describe the
  // dropped pose, not the one the rounds end on.
  bool last_rejected_ = false;
  bool scale_reported_ = false;
  // The points as an accelerated round found them: those rounds move the points by the pose they
  // extrapolate, not by the plain step whose shift the convergence test reads.
  PointFeatures round_start_;
  // The fit's floating rows and, with landmarks, its correspondences and weights.
  PointFeatures moved_;
  PointFeatures fit_corresponding_;
  WeightVector fit_weights_;
};

}  // namespace meshreg
