#include "common/pose_fit/run_pose_fit.h"

#include "common/exchange/argument_checks.h"
#include "common/exchange/host_buffer.h"
#include "meshreg/core/matrix_types.h"
#include "meshreg/modules/pose_fit/rigid_fitter.h"

namespace meshreg {

void run_pose_fit(float* floating, int64_t n, const float* corresponding, const float* weights,
                  float* transformation, bool scaling, MessageSink* messages) {
  const ArgumentChecks checks("pose_fit");

  // The fitter reads the positions and weights where they are and writes the floating features
  // in place. It runs the value checks before it writes anything, whenever its sums show a value
  // that is not finite (finite sums mean finite inputs); nothing else can fail once it has
  // started (it allocates nothing), so the caller still sees either the whole result or, on a
  // rejected call, nothing.
  PointFeaturesMap floating_features(floating, n, 6);
  RigidFitter fitter;
  fitter.set_input_check([&] {
    // Corresponding normals never enter the fit, so they may hold anything.
    checks.finite_columns(1, "floating features", floating, n, 6, 0, 2);
    checks.finite_columns(2, "corresponding features", corresponding, n, 6, 0, 2);
    checks.finite_columns(3, "weights", weights, n, 1, 0, 0);
  });
  fitter.set_input_data(ConstPointFeaturesMap(corresponding, n, 6),
                        ConstWeightVectorMap(weights, n));
  fitter.set_floating_features(floating_features);
  fitter.set_parameters(scaling);
  fitter.set_message_sink(messages);
  fitter.update();

  copy_back(fitter.transformation(), transformation);
}

}  // namespace meshreg
