#pragma once

#include "meshreg/core/matrix_types.h"

namespace meshreg {

// Total area of the triangles, in double precision (0 for a mesh without triangles). Face indices
// must lie in 0 .. rows(vertices) - 1.
double surface_area(const VertexMatrix& vertices, const TriangleIndices& faces);

}  // namespace meshreg
