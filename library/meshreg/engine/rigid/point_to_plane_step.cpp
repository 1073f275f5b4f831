#include "meshreg/engine/rigid/point_to_plane_step.h"

#include "meshreg/engine/rigid/point_to_point_step.h"
#include "meshreg/modules/pose_fit/similarity_coordinates.h"

namespace meshreg {

RigidStepFit PointToPlaneStep::fit(const RigidStepPairs& pairs) {
  RigidStepFit fit;
  const PlaneFit plane =
      fit_to_planes(pairs.moved, pairs.corresponding, pairs.weights, pairs.landmark_rows, scaling_);
  // The residual of the accelerated rounds' safeguard is the planes' one, whichever fit the round
  // takes: it is what the rounds lower.
  fit.residual = plane.residual;
  if (plane.solved) {
    fit.step = damping_.step(plane, scaling_);
    pairs.moved.conservativeResize(pairs.floating.rows(), Eigen::NoChange);
    apply_similarity(pairs.moved, fit.step);
    fit.fitted = usable_similarity(fit.step);
  } else {
    fit.remark = "   (point to point: the planes leave the pose undetermined)";
    fit_point_to_point(pairs, scaling_, fit);
  }
  fit.image = fit.step;
  return fit;
}

}  // namespace meshreg
