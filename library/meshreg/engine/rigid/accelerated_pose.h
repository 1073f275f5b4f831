#pragma once

// The pose of the rigid rounds when they are accelerated: a similarity D applied to the floating
// features as they stood when the rounds began, moved on by Anderson acceleration of the
// sequence of poses the plain rounds would take (see anderson_acceleration.h).
//
// Each round fits a step S at the current pose D; the rounds would go on from S D. The
// accelerated pose goes on from an extrapolation of the last few of those, unless that
// extrapolation proves worse when its round comes: a residual above that of the pose it was made
// from, or no usable fit at all. The pose then falls back to the S D it had skipped and forgets
// its history. At the end, settle() takes the plain step, so the rounds end on the same fixed
// point as the plain rounds.
//
// What S and the residual are is the caller's: the point-to-point rounds feed Newton steps
// towards the plain rounds' fixed point and their length (an estimate of the distance left; see
// plane_fit.h), or, where there are none, the plain steps and the weighted mean squared distance
// of the correspondences; the point-to-plane rounds their steps and the planes' residual. With
// soft correspondences and re-estimated inlier weights the plain rounds' fixed point need not
// minimise that distance, so as a safeguard it rejects extrapolations near the end, and the
// rounds then proceed at about the plain rounds' pace.

#include <Eigen/Core>

#include "meshreg/core/matrix_types.h"
#include "meshreg/engine/rigid/anderson_acceleration.h"
#include "meshreg/modules/pose_fit/similarity_coordinates.h"

namespace meshreg {

class AcceleratedPose {
 public:
  // `start`: the floating features when the rounds begin (kept by copy).
  AcceleratedPose(const PointFeatures& start, bool scaling, int memory);

  // The floating features at the current pose: positions through D, normals through its rotation.
  void apply(PointFeatures& floating) const;
  // The current pose D, relative to the start.
  const Eigen::Matrix4d& transformation() const { return pose_; }

  // Whether the current pose is an extrapolation whose round has yet to confirm it.
  bool on_trial() const { return on_trial_; }
  // Whether the round at the current pose rejects it, having fitted `step` (nullptr: no usable
  // fit): only a pose on trial can be rejected.
  bool rejects(const Eigen::Matrix4d* step, double residual) const;
  // Goes back to the plain image of the pose the rejected extrapolation was made from.
  void fall_back();

  // The round at the current pose fitted `step`, its correspondences being at this weighted
  // mean squared distance: moves on.
  void advance(const Eigen::Matrix4d& step, double residual);
  // The last round's step, taken plainly: the end of the rounds.
  void settle(const Eigen::Matrix4d& step);
  // Forgets the history and combines `memory` past steps from now on (the kind of step the
  // rounds feed in has changed); the current pose is kept as confirmed.
  void restart(int memory);

 private:
  void set(const AndersonAcceleration::Vector& coordinates);

  PointFeatures start_;
  SimilarityCoordinates coordinates_;
  AndersonAcceleration accelerator_;
  AndersonAcceleration::Vector current_ = AndersonAcceleration::Vector::Zero();
  Eigen::Matrix4d pose_ = Eigen::Matrix4d::Identity();
  AndersonAcceleration::Vector plain_image_ = AndersonAcceleration::Vector::Zero();
  double accepted_residual_ = 0.0;  // of the pose the trial came from
  bool on_trial_ = false;
};

}  // namespace meshreg
