#pragma once

// The accelerated point-to-point step: a Newton step towards the fixed point of the plain
// point-to-point rounds, taken from the planes' normal equations (see plane_fit.h), with the
// plain step beside it. The Newton step is what the accelerated pose extrapolates, its length
// the estimate of the distance left; the plain step is what the rounds end on.
//
// When the first Newton step leaves the pose estimated farther from the fixed point than it found
// it, the planes do not describe how these correspondences move (they follow the points instead
// of sliding along the surface, as on a copy of the target's own vertices): the rounds go on with
// plain steps. Once the estimates have not come below their lowest for a few rounds, the
// correspondences' small jumps from pose to pose dominate them: the rounds end with plain steps,
// whose test needs no estimate. Either way the Newton steps stop for good.

#include <limits>

#include "meshreg/engine/rigid/rigid_step.h"

namespace meshreg {

class NewtonStep : public RigidStep {
 public:
  explicit NewtonStep(bool scaling) : scaling_(scaling) {}
  RigidStepFit fit(const RigidStepPairs& pairs) override;
  void advanced(int iteration, const RigidStepFit& fit) override;
  bool estimates() const override { return true; }

 private:
  // Takes `newton` (a usable Newton step at `floating`) into `fit`, unless the Newton steps have
  // done what they can.
  void take_newton_step(const PointFeatures& floating, const Eigen::Matrix4d& newton,
                        RigidStepFit& fit);

  bool scaling_;
  bool newton_ = true;  // whether the rounds still take Newton steps
  // The estimate of the start pose while the first Newton step is being judged (negative
  // otherwise).
  double newton_from_ = -1.0;
  double lowest_estimate_ = std::numeric_limits<double>::infinity();
  int rounds_since_lowest_ = 0;
};

}  // namespace meshreg
