#pragma once

// Exact distance from points to a triangle surface: the smallest Euclidean distance to any point
// of any triangle, not to its vertices. Used to measure how well a registration did.

#include <memory>

#include "core/matrix_types.h"

namespace registration {

class SurfaceDistance {
 public:
  // The surface is copied; face indices must lie in 0 .. rows(vertices) - 1.
  SurfaceDistance(const VertexMatrix& vertices, const TriangleIndices& faces);
  ~SurfaceDistance();
  SurfaceDistance(const SurfaceDistance&) = delete;
  SurfaceDistance& operator=(const SurfaceDistance&) = delete;

  // Distance of every row of `points` to the surface (infinity when it has no triangles).
  Eigen::VectorXd distances(const VertexMatrix& points);

 private:
  struct Search;
  std::unique_ptr<Search> search_;
};

// Closest point of triangle (a, b, c) to p; degenerate triangles are handled.
Eigen::Vector3d closest_point_on_triangle(const Eigen::Vector3d& p, const Eigen::Vector3d& a,
                                          const Eigen::Vector3d& b, const Eigen::Vector3d& c);

}  // namespace registration
