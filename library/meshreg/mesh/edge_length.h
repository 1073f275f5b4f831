#pragma once

#include "meshreg/core/matrix_types.h"

namespace meshreg {

// Mean length of the triangle edges, in double precision: every triangle contributes its three
// edges, so an inner edge counts once per triangle that has it. 0 for a mesh without triangles.
// Face indices must lie in 0 .. rows(vertices) - 1.
double mean_edge_length(const VertexMatrix& vertices, const TriangleIndices& faces);

}  // namespace meshreg
