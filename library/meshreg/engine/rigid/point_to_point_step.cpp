/*
 * Runs the weighted similarity fitter on a round's pairs; the Newton step and the undetermined
 * plane step call the same function for their plain fit.
 */
#include "meshreg/engine/rigid/point_to_point_step.h"

#include "meshreg/modules/pose_fit/rigid_fitter.h"
#include "meshreg/modules/pose_fit/similarity_coordinates.h"

namespace meshreg {

void fit_point_to_point(const RigidStepPairs& pairs, bool scaling, RigidStepFit& fit) {
  RigidFitter fitter;
  fitter.set_warning_sink([&fit](const std::string& cause) { fit.skipped = cause; });
  fitter.set_input_data(pairs.corresponding, pairs.weights);
  fitter.set_floating_features(pairs.moved);
  fitter.set_parameters(scaling);
  fitter.update();
  // The fitter moved the landmark rows too; only the floating points' own rows go on.
  if (pairs.landmark_rows > 0)
    pairs.moved.conservativeResize(pairs.floating.rows(), Eigen::NoChange);
  fit.step = fitter.transformation().cast<double>();
  // A fit the fitter skipped counts as not fitted even if its matrix is usable, so the rounds fall
  // back or stop instead of applying it.
  fit.fitted = usable_similarity(fit.step) && !fitter.skipped();
}

RigidStepFit PointToPointStep::fit(const RigidStepPairs& pairs) {
  RigidStepFit fit;
  fit_point_to_point(pairs, scaling_, fit);
  fit.image = fit.step;
  return fit;
}

}  // namespace meshreg
