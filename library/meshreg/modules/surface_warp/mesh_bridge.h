#pragma once

// Carries a floating surface between its matrix form (features and faces) and an OpenMesh triangle
// mesh, so that vertex normals can be recomputed from the triangles. Vertex i of the mesh and row i
// of the features name the same point: vertices are only ever added, in row order.

// OpenMesh's property containers copy default-constructed (deliberately uninitialised) vectors,
// which GCC reports from inside the library's own templates.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>
#pragma GCC diagnostic pop

#include "meshreg/core/matrix_types.h"
#include "meshreg/core/message_sink.h"

namespace meshreg {

// Points and normals are single-precision 3-vectors.
using TriangleMesh = OpenMesh::TriMesh_ArrayKernelT<>;

// Adds one vertex per feature row and one triangle per face row (the column order is the winding),
// then recomputes the vertex normals against the features' own normals. The mesh is expected to be
// empty; a warning says so otherwise, and the new vertices are appended.
//
// A face is left out when OpenMesh refuses it (it would make a vertex or an edge non-manifold;
// OpenMesh's own line saying so becomes a warning), and with a warning when it names a row outside
// 0 .. N-1 or names one row twice. Warnings (source "surface_warp") go to `sink` when one is given.
void convert_eigen_to_openmesh(const PointFeatures& features, const TriangleIndices& faces,
                               TriangleMesh& mesh, MessageSink* sink = nullptr);

// convert_eigen_to_openmesh without the normals: for a caller that recomputes them anyway before
// it reads any (eigen_features_to_openmesh computes them afresh from the triangles).
void add_features_to_openmesh(const PointFeatures& features, const TriangleIndices& faces,
                              TriangleMesh& mesh, MessageSink* sink = nullptr);

// Moves every vertex to the position of its row, recomputes the normals (oriented against the
// normals the features carry in) and writes them into columns 3 to 5. When the row count differs
// from the vertex count a warning to `sink` says so, and only the first min(rows, vertices) pairs
// are exchanged.
void eigen_features_to_openmesh(TriangleMesh& mesh, PointFeatures& features,
                                MessageSink* sink = nullptr);

// OpenMesh's face and vertex normals (unit face normals summed around each vertex and normalised;
// the zero vector where there is nothing to sum), then one orientation decision for the whole
// mesh: every vertex normal is negated when, summed over the vertices, the new normals point
// against the normals of their reference rows, none otherwise.
void recompute_vertex_normals(const PointFeatures& reference, TriangleMesh& mesh);

}  // namespace meshreg
