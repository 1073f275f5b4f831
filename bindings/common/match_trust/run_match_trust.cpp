#include "common/match_trust/run_match_trust.h"

#include "common/exchange/argument_checks.h"
#include "common/exchange/host_buffer.h"
#include "meshreg/core/matrix_types.h"
#include "meshreg/modules/match_trust/inlier_weight_estimator.h"

namespace meshreg {

void run_match_trust(const float* floating, const float* corresponding, int64_t n,
                     const float* flags, float* weights, float kappa, bool use_normals,
                     MessageSink* messages) {
  const ArgumentChecks checks("match_trust");

  // The inputs are read where they are; the weights are computed into a vector of their own and
  // copied back only once the estimator has finished and every check has passed, so a rejected
  // call writes nothing. The estimator overwrites every weight without reading it, so the
  // caller's weights are not copied in.
  WeightVector inlier_weights(n);

  InlierWeightEstimator estimator;
  estimator.set_inputs(ConstPointFeaturesMap(floating, n, 6),
                       ConstPointFeaturesMap(corresponding, n, 6), ConstWeightVectorMap(flags, n));
  estimator.set_output(inlier_weights);
  estimator.set_parameters(kappa, use_normals);
  estimator.set_message_sink(messages);
  estimator.update();

  // Positions and normals all enter the residuals, and the flags are the starting weights: one
  // NaN among them would turn every weight into NaN. Finite residuals already show the features
  // to be finite; otherwise they are searched for the first value that is not.
  if (!estimator.residuals_finite()) {
    checks.finite_columns(1, "floating features", floating, n, 6, 0, 5);
    checks.finite_columns(2, "corresponding features", corresponding, n, 6, 0, 5);
  }
  checks.finite_columns(3, "flags", flags, n, 1, 0, 0);
  // A flag says whether a pair has a correspondence; a negative one can cancel the weight sum.
  checks.unit_interval(3, "flags", flags, n);
  checks.finite_scalar(5, "kappa", kappa);
  checks.finite_result("weights", inlier_weights.data(), inlier_weights.size());

  copy_back(inlier_weights, weights);
}

}  // namespace meshreg
