#pragma once

// What a registration returns: the transformation, the registered vertices, one record per round
// and how the run ended.

#include <Eigen/Core>
#include <functional>
#include <string>
#include <vector>

#include "core/matrix_types.h"

namespace registration {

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

struct IterationRecord {
  int iteration = 0;           // counted from 1
  double rms = 0.0;            // weighted RMS distance of the correspondences before the round's
                               // move, in the caller's units (NaN when every weight is 0)
  double inlier_share = 0.0;   // share of floating points with an inlier weight of at least 0.5
  double largest_shift = 0.0;  // largest distance a floating vertex moved in the round, in the
                               // caller's units (0 for the round a failed stage ended in)
  double seconds = 0.0;        // wall time of the round
  int viscous_passes = 0;      // non-rigid steps only
  int elastic_passes = 0;      // non-rigid steps only
  bool affine = false;         // a round of the non-rigid stage's affine fit (before its steps;
                               // counted from 1 like the steps, with no smoothing passes)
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
  std::vector<std::string> warnings;  // every warning line the run wrote to std::cerr, in order
  std::string failure;  // why the stage failed (one of the warnings); empty unless it failed
};

// Called after every round with its record and the floating vertices as they stand (caller's
// units). Returning false stops the run after this round.
using IterationCallback = std::function<bool(const IterationRecord&, const VertexMatrix&)>;

}  // namespace registration
