#pragma once

// The rim of a triangle mesh: its boundary edges and the vertices on them.
//
// A boundary edge is an edge that exactly one triangle uses; the direction a triangle runs along
// it does not matter. Edges used twice are inner edges, and so are the non-manifold edges used by
// three or more triangles. A closed mesh has no rim; a vertex no triangle uses is not on it.

#include <vector>

#include "meshreg/core/matrix_types.h"

namespace meshreg {

// Row t, column k: whether the edge of triangle t opposite its corner k (between corners k + 1
// and k + 2, modulo 3) is a boundary edge.
using TriangleEdgeFlags = Eigen::Matrix<bool, Eigen::Dynamic, 3>;

// Both functions throw RegistrationError "rim_vertices:faceIndex" for a face index outside
// 0 .. vertex_count - 1.
TriangleEdgeFlags boundary_edges(const TriangleIndices& faces, Eigen::Index vertex_count);

// One flag per vertex: whether it lies on a boundary edge.
std::vector<bool> rim_vertices(const TriangleIndices& faces, Eigen::Index vertex_count);

// The same from boundary edges already found for these faces.
std::vector<bool> rim_vertices(const TriangleIndices& faces, const TriangleEdgeFlags& boundary,
                               Eigen::Index vertex_count);

}  // namespace meshreg
