#pragma once

// Exact distance from points to a triangle surface: the smallest Euclidean distance to any point
// of any triangle, not to its vertices. Used to measure how well a registration did, and to find
// where on a surface points land.

#include <memory>

#include "meshreg/core/matrix_types.h"
#include "meshreg/spatial/triangle_closest_point.h"

namespace meshreg {

// Where each of a set of points is closest to the surface.
struct ClosestSurfacePoints {
  // Row of the faces holding the closest point: the lowest row among triangles that are equally
  // near; -1 for every point when the surface has no triangles.
  Eigen::Matrix<int32_t, Eigen::Dynamic, 1> triangles;
  // Weights of that triangle's corners in face column order; their weighted sum is the point.
  // A weight is exactly 0 when the point lies on the opposite edge.
  Eigen::Matrix<double, Eigen::Dynamic, 3> barycentric;
  // Euclidean distance to the point (infinity without triangles).
  Eigen::VectorXd distances;
};

class SurfaceDistance {
 public:
  // The surface is copied; face indices must lie in 0 .. rows(vertices) - 1.
  SurfaceDistance(const VertexMatrix& vertices, const TriangleIndices& faces);
  ~SurfaceDistance();
  SurfaceDistance(const SurfaceDistance&) = delete;
  SurfaceDistance& operator=(const SurfaceDistance&) = delete;

  // Distance of every row of `points` to the surface (infinity when it has no triangles).
  // Queries run on thread_count() threads; the results do not depend on it.
  Eigen::VectorXd distances(const VertexMatrix& points) const;

  // The closest surface point of every row of `points`, with its triangle and weights.
  ClosestSurfacePoints closest_points(const VertexMatrix& points) const;

 private:
  struct Search;
  std::unique_ptr<Search> search_;
};

}  // namespace meshreg
