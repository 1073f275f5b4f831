#pragma once

// The rigid (optionally scaled) registration of a floating mesh onto a target mesh. A global start
// (see global_start.h; option global_start) first chooses the start pose from every orientation.
// Each round then finds symmetric correspondences, weighs them as inliers and fits the weighted
// similarity, until a round moves no point by more than the tolerance or the rounds run out.
//
// The result says how the run ended (stop_reason) and gives a warning line (`messages` and
// result.warnings) when the rounds ran out, when the final inlier share is below one half, when the
// scale ran away (halved or doubled against the start), when the start pose is ambiguous (a
// symmetric shape), and when a round could not fit (fewer than 7 trusted correspondences, or a
// reflected, collapsed or skipped fit, which is never applied): the run then stops as 'failed' at
// the pose of the round before. Meshes that cannot be registered, results that collapsed or
// matched almost nothing, and non-finite positions fail too (see stage_outcome.h); a warning of
// every round is said once with its count.
//
// An ambiguous start (two poses far apart that the start's samples cannot tell apart) gets a
// second look: the rounds run again from the runner-up, and when they end clearly closer to the
// target their result is returned instead, with a warning that says so (rival_start.h).

#include "meshreg/core/matrix_types.h"
#include "meshreg/core/message_sink.h"
#include "meshreg/engine/landmarks.h"
#include "meshreg/engine/prepared_target.h"
#include "meshreg/engine/registration_options.h"
#include "meshreg/engine/registration_result.h"

namespace meshreg {

// Floating mesh (N x 3 positions, M x 3 zero-based triangles) onto the target. The inputs are not
// changed. Throws RegistrationError "rigid_registration:<mnemonic>" for unusable meshes or options
// (nothing has been computed then).
//
// With `landmarks` (see landmarks.h; checked, errors "rigid_registration:landmark...") the
// similarity fitting them starts the rounds instead of align_centroids and the global start, and
// with landmark_weight > 0 their pairs join every round's fit.
//
// `messages` (not owned), when given, receives the stage's lines as they come (source "rigid"):
// with verbose, a progress line per round and a note on the start pose; every warning.
RegistrationResult register_rigid(const VertexMatrix& floating_vertices,
                                  const TriangleIndices& floating_faces,
                                  const VertexMatrix& target_vertices,
                                  const TriangleIndices& target_faces,
                                  const RigidOptions& options = RigidOptions(),
                                  const IterationCallback& callback = IterationCallback(),
                                  const Landmarks* landmarks = nullptr,
                                  MessageSink* messages = nullptr);

// The same onto a target prepared once, for several registrations onto one target.
RegistrationResult register_rigid(const VertexMatrix& floating_vertices,
                                  const TriangleIndices& floating_faces,
                                  const PreparedTarget& target,
                                  const RigidOptions& options = RigidOptions(),
                                  const IterationCallback& callback = IterationCallback(),
                                  const Landmarks* landmarks = nullptr,
                                  MessageSink* messages = nullptr);

}  // namespace meshreg
