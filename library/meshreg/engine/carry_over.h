#pragma once

// Carries a registration over to other points given in the template's frame (landmarks placed
// once on the template, a second mesh, the vertices of a label map): where do they land on the
// scan?

#include <Eigen/Core>

#include "meshreg/core/matrix_types.h"
#include "meshreg/engine/registration_options.h"

namespace meshreg {

// Each point is moved by the rigid transformation, then by the non-rigid displacement of the
// template interpolated at it: the displacements (registered - rigid) of its k nearest rigidly
// moved template vertices, averaged with the Gaussian weights exp(-d^2 / (2 sigma^2)) of the
// non-rigid step (k = options.smoothing_neighbours, sigma = options.smoothing_sigma mean edge
// lengths of the template). A point that coincides with a template vertex (within a thousandth of
// a mean edge length after the rigid move, or the rounding of single precision far from the
// origin) lands exactly where that vertex landed; a point so far from the
// template that every weight vanishes takes the displacement of its nearest vertex.
//
// rigid_vertices are the template after the rigid stage, registered_vertices after the non-rigid
// stage (the same rows, or equal to rigid_vertices when there was none), template_faces its
// triangles. Throws RegistrationError "carry_over:<mnemonic>" for mismatched sizes, NaN or Inf, an
// empty template or face indices outside it.
VertexMatrix carry_over(const VertexMatrix& points, const Eigen::Matrix4d& rigid_transformation,
                        const VertexMatrix& rigid_vertices, const VertexMatrix& registered_vertices,
                        const TriangleIndices& template_faces,
                        const NonrigidOptions& options = NonrigidOptions());

}  // namespace meshreg
