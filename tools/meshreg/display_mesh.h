#pragma once

// A surface as a report page draws it: positions quantised to 16 bits within the bounding box,
// triangle corners as 16- or 32-bit integers, optional per-vertex distances as float32, all
// base64. Surfaces above a vertex limit are decimated first, so that a page stays smooth.

#include <nlohmann/json.hpp>

#include "meshreg/core/matrix_types.h"

namespace meshreg::cli {

// Surfaces with more vertices than this are decimated for display to this many.
constexpr std::size_t display_vertex_limit = 100000;

// {"positions", "box": [[min], [max]], "faces", "index_bytes", "vertices", "triangles",
// "source_vertices"} and, with `distances` (one per vertex), "distances". A decimated surface keeps
// vertices of the original, each with its own distance.
nlohmann::json display_mesh(const meshreg::VertexMatrix& vertices,
                            const meshreg::TriangleIndices& faces, const Eigen::VectorXd* distances,
                            std::size_t limit = display_vertex_limit);

}  // namespace meshreg::cli
