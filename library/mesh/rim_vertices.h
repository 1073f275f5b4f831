#pragma once

// The rim of an open triangle mesh: vertices on an edge that exactly one triangle uses.

#include <vector>

#include "core/matrix_types.h"

namespace registration {

// One entry per vertex, true on a rim edge. The direction in which a triangle runs along an edge
// does not matter; edges shared by two triangles are inner edges, and so are non-manifold edges
// shared by three or more. A vertex that no triangle uses is not on the rim; a closed mesh has
// none. Face indices must lie in 0 .. vertex_count - 1.
std::vector<bool> rim_vertices(const TriangleIndices& faces, Eigen::Index vertex_count);

}  // namespace registration
