#pragma once

// Simplification of a triangle mesh by quadric-error edge collapses (OpenMesh's decimater).

#include "core/matrix_types.h"
#include "mesh/surface_distance.h"

namespace registration {

struct DecimatedMesh {
  VertexMatrix vertices;
  TriangleIndices faces;
};

// Collapses edges, cheapest quadric error first, until at most `vertex_count` vertices remain (or
// no edge can be collapsed), then returns the mesh with the removed elements purged. Face indices
// must lie in 0 .. rows(vertices) - 1; faces that name a vertex twice, and faces OpenMesh refuses
// as non-manifold, are left out.
DecimatedMesh decimate_mesh(const VertexMatrix& vertices, const TriangleIndices& faces,
                            size_t vertex_count);

}  // namespace registration
