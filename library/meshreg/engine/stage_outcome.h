#pragma once

// How a stage decides that it failed rather than converged: surfaces that cannot be registered
// at all (no area, or a floating mesh that single precision cannot hold in the target's frame),
// results that collapsed to a point or onto a line, and runs whose correspondences matched
// (almost) nothing. Every failure ends the stage as StopReason::failed with one warning line
// saying why.

#include <string>

#include "meshreg/core/matrix_types.h"
#include "meshreg/engine/prepared_target.h"
#include "meshreg/engine/registration_result.h"
#include "meshreg/engine/stage_messages.h"

namespace meshreg {

// A final inlier share below this means the stage matched (almost) nothing: fewer than one
// floating point in a hundred found a trusted partner on the target.
constexpr double no_match_share = 0.01;

// A registered surface whose RMS radius about its centroid is below this many target edge
// lengths (the frame's unit) has collapsed to a point: it is smaller than the target's own point
// spacing, so no pose of it can be told from another.
constexpr double collapsed_radius = 0.01;

// A registered surface whose second principal spread is below this share of its first lies on a
// line (when the surface it started from did not).
constexpr double collapsed_flatness = 1e-3;

// Why the floating mesh (caller's positions and the same in the frame) cannot be registered onto
// the target; empty when it can.
std::string unregistrable_cause(const VertexMatrix& floating_vertices,
                                const TriangleIndices& floating_faces,
                                const PointFeatures& floating_in_frame,
                                const PreparedTarget& target);

// The end of a stage that ran: fails it when the registered features (`floating`, in the frame)
// collapsed to a point or (against those it started from, `start`, when given) onto a line, or
// when its last round matched almost
// nothing; otherwise warns of a final inlier share below one half. A stage that already failed or
// was stopped by its caller is left as it is.
void judge_outcome(const StageMessages& stage, RegistrationResult& result,
                   const PointFeatures* start, const PointFeatures& floating);

// The last check of a stage's result in the caller's units: positions or a transformation that
// overflow single precision there are never handed on; the result then holds the floating
// vertices as given (`floating_vertices`) and the identity, and fails saying so.
void keep_result_finite(const StageMessages& stage, RegistrationResult& result,
                        const VertexMatrix& floating_vertices);

}  // namespace meshreg
