#pragma once

// What a registration returns: the transformation, the registered vertices, one record per round
// and how the run ended.

#include <Eigen/Core>
#include <functional>
#include <string>
#include <vector>

#include "meshreg/core/matrix_types.h"

namespace meshreg {

enum class StopReason {
  converged,          // a round moved no point by more than the tolerance
  completed,          // the non-rigid stage ran its whole schedule of steps
  iteration_cap,      // the rigid stage used all its rounds without converging
  stopped_by_caller,  // the callback asked to stop
  failed,             // the stage cannot give a registration: the surfaces are degenerate (no
                      // area, on a line, sizes beyond single precision), a round could not go on
                      // (no usable correspondences, a rejected fit, non-finite positions), or
                      // the result collapsed or matched almost nothing. The result holds the last
                      // good state, never a non-finite value; result.failure says why
};

// "converged", "completed", "iteration cap", "stopped by caller", "failed".
const char* stop_reason_text(StopReason reason);

// One round's record. What each member means and its unit are written once, in its entry of
// record_fields (record_fields.cpp), which every host's output and help are made from.
struct IterationRecord {
  int iteration = 0;
  double rms = 0.0;
  double inlier_share = 0.0;
  double largest_shift = 0.0;
  double seconds = 0.0;
  int viscous_passes = 0;
  int elastic_passes = 0;
  bool affine = false;
};

struct RegistrationResult {
  // Accumulated transformation acting on column vectors (x, y, z, 1) in the caller's units (the
  // identity after a non-rigid stage, which moves vertices individually).
  Eigen::Matrix4d transformation = Eigen::Matrix4d::Identity();
  VertexMatrix vertices;  // the registered floating vertices, caller's units
  std::vector<IterationRecord> iterations;
  StopReason stop_reason = StopReason::completed;
  double inlier_share = 0.0;          // of the last round (0 without rounds)
  WeightVector inlier_weights;        // per floating vertex, of the last round (empty without)
  std::vector<std::string> warnings;  // the text of every warning the run gave, in order
  std::string failure;  // why the stage failed (one of the warnings); empty unless it failed
};

// Called after every round with its record and the floating vertices as they stand (caller's
// units). Returning false stops the run after this round.
using IterationCallback = std::function<bool(const IterationRecord&, const VertexMatrix&)>;

}  // namespace meshreg
