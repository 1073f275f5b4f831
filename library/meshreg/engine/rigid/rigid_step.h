#pragma once

// The step of a rigid round: the similarity that moves the floating points towards their
// correspondences. Its kinds fit it differently (point to point, point to plane, Newton steps
// towards the point-to-point rounds' fixed point); the rounds around them do not care which.

#include <Eigen/Core>
#include <memory>
#include <string>

#include "meshreg/core/matrix_types.h"
#include "meshreg/engine/registration_options.h"

namespace meshreg {

// The pairs a round fits: the floating features (`moved`, with any landmark rows appended after
// the floating points' own rows) and their weighted correspondences. A step leaves `moved` holding
// the floating points' own rows moved by the plain step.
struct RigidStepPairs {
  const PointFeatures& floating;  // the floating points at the round's pose
  PointFeatures& moved;
  const PointFeatures& corresponding;
  const WeightVector& weights;
  Eigen::Index landmark_rows = 0;  // the appended rows (point pairs in any plane fit)
};

// What a round fitted.
struct RigidStepFit {
  // The plain step, which `moved` has taken, and whether it may be applied.
  Eigen::Matrix4d step = Eigen::Matrix4d::Identity();
  bool fitted = false;
  // What accelerated rounds extrapolate: the step itself, or a Newton step.
  Eigen::Matrix4d image = Eigen::Matrix4d::Identity();
  // What accelerated rounds lower (see accelerated_pose.h).
  double residual = 0.0;
  // A Newton step's estimate of the distance from the fixed point; negative: none.
  double estimate = -1.0;
  // Why the similarity fit was skipped (empty when it was not).
  std::string skipped;
  // Appended to the round's line.
  const char* remark = "";
};

class RigidStep {
 public:
  virtual ~RigidStep() = default;

  // Fits the step of the round to `pairs` (at least seven weighted pairs).
  virtual RigidStepFit fit(const RigidStepPairs& pairs) = 0;
  // The rounds went on from round `iteration`'s fit (an accelerated round moved on).
  virtual void advanced(int /*iteration*/, const RigidStepFit& /*fit*/) {}
  // Whether its fits carry estimates of the distance from the fixed point (the rounds then end
  // when two rounds running are within the tolerance of it).
  virtual bool estimates() const { return false; }
};

// The kind of step of the options: point to plane, Newton steps (accelerated point to point) or
// point to point.
std::unique_ptr<RigidStep> make_rigid_step(const RigidOptions& options);

}  // namespace meshreg
