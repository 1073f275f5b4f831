/*
 * Checks the raw host buffers first, then copies them into matrices and measures the points
 * against the triangle surface, so a surface is built only from finite vertices and from faces
 * whose corners exist.
 */
#include "common/surface_distance/run_surface_distance.h"

#include "common/exchange/argument_checks.h"
#include "common/exchange/host_buffer.h"
#include "meshreg/mesh/surface_distance.h"

namespace meshreg {

Eigen::VectorXd run_surface_distance(const float* points, int64_t p, const float* vertices,
                                     int64_t n, const int32_t* faces, int64_t m) {
  const ArgumentChecks checks("surface_distance");
  checks.finite_columns(1, "points", points, p, 3, 0, 2);
  checks.finite_columns(2, "vertices", vertices, n, 3, 0, 2);
  // The vertex count n is the bound: with n = 4 a face may name vertices 0 to 3.
  checks.face_indices(3, "faces", faces, m, n);
  SurfaceDistance surface(copy_in<VertexMatrix>(vertices, n), copy_in<TriangleIndices>(faces, m));
  const Eigen::VectorXd distances = surface.distances(copy_in<VertexMatrix>(points, p));
  // Without triangles every distance is infinity, as documented; with them it is finite.
  if (m > 0) checks.finite_result("distances", distances.data(), distances.size());
  return distances;
}

}  // namespace meshreg
