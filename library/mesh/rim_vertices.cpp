/*
 * Finds boundary vertices by sorting the edges of all triangles and marking both ends of each edge
 * that occurs once.
 */
#include "mesh/rim_vertices.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace registration {

std::vector<bool> rim_vertices(const TriangleIndices& faces, Eigen::Index vertex_count) {
  std::vector<bool> rim(static_cast<size_t>(vertex_count), false);
  // Every edge as (smaller, larger) corner; sorted, equal edges stand together and are counted.
  std::vector<std::pair<int32_t, int32_t>> edges;
  edges.reserve(static_cast<size_t>(faces.rows()) * 3);
  for (Eigen::Index f = 0; f < faces.rows(); ++f) {
    for (int corner = 0; corner < 3; ++corner) {
      const int32_t a = faces(f, corner);
      // The modulo closes the triangle: corner 2 pairs with corner 0.
      const int32_t b = faces(f, (corner + 1) % 3);
      edges.emplace_back(std::min(a, b), std::max(a, b));
    }
  }
  std::sort(edges.begin(), edges.end());
  for (size_t first = 0; first < edges.size();) {
    size_t last = first + 1;
    while (last < edges.size() && edges[last] == edges[first]) ++last;
    // Faces (0,1,2) and (2,1,3) give (1,2) a run of two, so it is skipped; their other four edges
    // mark all four vertices.
    if (last - first == 1) {
      rim[static_cast<size_t>(edges[first].first)] = true;
      rim[static_cast<size_t>(edges[first].second)] = true;
    }
    first = last;
  }
  return rim;
}

}  // namespace registration
