#pragma once

// The non-rigid registration of a floating mesh onto a target mesh, usually after the rigid one.
// Each step finds symmetric correspondences, weighs them as inliers and takes one visco-elastic
// step towards them. The stiffness (viscous and elastic smoothing passes) falls geometrically from
// its start to its end value over the steps: the mesh first moves as a whole, then follows ever
// finer detail, until the residual levels off (see the option plateau).
//
// Meshes that cannot be registered, a round without trusted correspondences, a step that moves
// points to non-finite positions (the surface of the step before is kept), and results that
// collapsed or matched almost nothing end the stage as 'failed' (see stage_outcome.h).

#include "meshreg/core/matrix_types.h"
#include "meshreg/core/message_sink.h"
#include "meshreg/engine/landmarks.h"
#include "meshreg/engine/prepared_target.h"
#include "meshreg/engine/registration_options.h"
#include "meshreg/engine/registration_result.h"

namespace meshreg {

// Floating mesh (N x 3 positions, M x 3 zero-based triangles) onto the target. The inputs are not
// changed; the result's transformation is the identity. Throws RegistrationError
// "nonrigid_registration:<mnemonic>" for unusable meshes or options.
//
// With `landmarks` (checked as in the rigid stage) and landmark_weight > 0, every step pulls the
// landmark vertices onto their target positions instead of onto their correspondences.
//
// `messages` (not owned), when given, receives the stage's lines as they come (source
// "nonrigid"): with verbose, a progress line per step; every warning, the modules' included.
RegistrationResult register_nonrigid(const VertexMatrix& floating_vertices,
                                     const TriangleIndices& floating_faces,
                                     const VertexMatrix& target_vertices,
                                     const TriangleIndices& target_faces,
                                     const NonrigidOptions& options = NonrigidOptions(),
                                     const IterationCallback& callback = IterationCallback(),
                                     const Landmarks* landmarks = nullptr,
                                     MessageSink* messages = nullptr);

RegistrationResult register_nonrigid(const VertexMatrix& floating_vertices,
                                     const TriangleIndices& floating_faces,
                                     const PreparedTarget& target,
                                     const NonrigidOptions& options = NonrigidOptions(),
                                     const IterationCallback& callback = IterationCallback(),
                                     const Landmarks* landmarks = nullptr,
                                     MessageSink* messages = nullptr);

// Smoothing passes of step `iteration` (1 .. iterations): a geometric fall from `first` at the
// first step to `last` at the final one, rounded; `last` when there is one step or a value is 0.
int annealed_passes(int first, int last, int iteration, int iterations);

}  // namespace meshreg
