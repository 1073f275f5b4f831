#pragma once

// The rigid (optionally scaled) registration of a floating mesh onto a target mesh. Each round
// finds symmetric correspondences, weighs them as inliers and fits the weighted similarity, until a
// round moves no point by more than the tolerance or the rounds run out.

#include "core/matrix_types.h"
#include "engine/prepared_target.h"
#include "engine/registration_options.h"
#include "engine/registration_result.h"

namespace registration {

// Floating mesh (N x 3 positions, M x 3 zero-based triangles) onto the target. The inputs are not
// changed. Throws RegistrationError "rigid_registration:<mnemonic>" for unusable meshes or options
// (nothing has been computed then).
RegistrationResult register_rigid(const VertexMatrix& floating_vertices,
                                  const TriangleIndices& floating_faces,
                                  const VertexMatrix& target_vertices,
                                  const TriangleIndices& target_faces,
                                  const RigidOptions& options = RigidOptions(),
                                  const IterationCallback& callback = IterationCallback());

// The same onto a target prepared once, for several registrations onto one target.
RegistrationResult register_rigid(const VertexMatrix& floating_vertices,
                                  const TriangleIndices& floating_faces,
                                  const PreparedTarget& target,
                                  const RigidOptions& options = RigidOptions(),
                                  const IterationCallback& callback = IterationCallback());

}  // namespace registration
