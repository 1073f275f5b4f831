#include "meshreg/engine/rigid/rigid_step.h"

#include "meshreg/engine/rigid/newton_step.h"
#include "meshreg/engine/rigid/point_to_plane_step.h"
#include "meshreg/engine/rigid/point_to_point_step.h"

namespace meshreg {

std::unique_ptr<RigidStep> make_rigid_step(const RigidOptions& options) {
  if (options.objective == RigidObjective::point_to_plane)
    return std::make_unique<PointToPlaneStep>(options.scaling);
  // Accelerated point-to-point rounds extrapolate Newton steps towards their fixed point (see
  // plane_fit.h) where the planes determine the pose, and the plain steps elsewhere.
  if (options.acceleration) return std::make_unique<NewtonStep>(options.scaling);
  return std::make_unique<PointToPointStep>(options.scaling);
}

}  // namespace meshreg
