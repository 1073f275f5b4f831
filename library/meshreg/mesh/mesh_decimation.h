#pragma once

// Simplification of a triangle mesh by quadric-error edge collapses (OpenMesh's decimater).

#include "meshreg/core/matrix_types.h"
#include "meshreg/core/message_sink.h"
#include "meshreg/mesh/surface_distance.h"

namespace meshreg {

struct DecimatedMesh {
  VertexMatrix vertices;
  TriangleIndices faces;
};

// Collapses edges, cheapest quadric error first, until at most `vertex_count` vertices remain (or
// no edge can be collapsed), then returns the mesh with the removed elements purged. Face indices
// must lie in 0 .. rows(vertices) - 1; faces that name a vertex twice, and faces OpenMesh refuses
// as non-manifold, are left out (OpenMesh's line saying why goes to `sink` as a warning of source
// "mesh_decimate", when a sink is given).
DecimatedMesh decimate_mesh(const VertexMatrix& vertices, const TriangleIndices& faces,
                            size_t vertex_count, MessageSink* sink = nullptr);

}  // namespace meshreg
