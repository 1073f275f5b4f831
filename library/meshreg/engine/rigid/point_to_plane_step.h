#pragma once

// The point-to-plane rigid step: the similarity that lowers the distances of the floating points
// from their correspondences' tangent planes (see plane_fit.h), damped where steps turn back. A
// round whose planes leave the pose undetermined (a flat or round target) fits point to point.

#include "meshreg/engine/rigid/rigid_step.h"
#include "meshreg/modules/pose_fit/plane_fit.h"

namespace meshreg {

class PointToPlaneStep : public RigidStep {
 public:
  explicit PointToPlaneStep(bool scaling) : scaling_(scaling) {}
  RigidStepFit fit(const RigidStepPairs& pairs) override;

 private:
  bool scaling_;
  PlaneStepDamping damping_;
};

}  // namespace meshreg
