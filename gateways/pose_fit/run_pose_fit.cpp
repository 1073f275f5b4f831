/*
 * Fits a transformation between paired features held in host buffers. Values are checked first,
 * then copied into the library's types, fitted, and copied back over floating and transformation.
 */
#include "pose_fit/run_pose_fit.h"

#include "exchange/argument_checks.h"
#include "exchange/host_buffer.h"
#include "matrix_types.h"
#include "rigid_fitter.h"

namespace registration {

void run_pose_fit(float* floating, int64_t n, const float* corresponding, const float* weights,
                  float* transformation, bool scaling) {
  const ArgumentChecks checks("pose_fit");
  // Corresponding normals never enter the fit, so they may hold anything.
  checks.finite_columns(1, "floating features", floating, n, 6, 0, 2);
  // Columns 0 to 2 are checked and 3 to 5 are skipped; the weights count as one column of n rows.
  checks.finite_columns(2, "corresponding features", corresponding, n, 6, 0, 2);
  checks.finite_columns(3, "weights", weights, n, 1, 0, 0);

  PointFeatures floating_features = copy_in<PointFeatures>(floating, n);
  const PointFeatures corresponding_features = copy_in<PointFeatures>(corresponding, n);
  const WeightVector pair_weights = copy_in<WeightVector>(weights, n);
  Transform4 fitted = copy_in<Transform4>(transformation, 4);

  RigidFitter fitter;
  fitter.set_input_data(corresponding_features, pair_weights);
  fitter.set_floating_features(floating_features);
  fitter.set_parameters(scaling);
  fitter.update();
  fitted = fitter.transformation();

  // The caller's buffers are written only here, so an exception from a check or the fit leaves
  // both as they were.
  copy_back(floating_features, floating);
  copy_back(fitted, transformation);
}

}  // namespace registration
