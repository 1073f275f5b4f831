#pragma once

// The plain rigid step: the weighted similarity (pose_fit's) of the floating points onto their
// correspondences.

#include "meshreg/engine/rigid/rigid_step.h"

namespace meshreg {

// Fits the similarity of `pairs` into `fit` (step, fitted, skipped) and moves `pairs.moved` by it.
void fit_point_to_point(const RigidStepPairs& pairs, bool scaling, RigidStepFit& fit);

class PointToPointStep : public RigidStep {
 public:
  explicit PointToPointStep(bool scaling) : scaling_(scaling) {}
  RigidStepFit fit(const RigidStepPairs& pairs) override;

 private:
  bool scaling_;
};

}  // namespace meshreg
