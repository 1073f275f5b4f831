/*
 * Pairs each registered vertex with its nearest point on the target surface and decides whether
 * the pair counts as a match. The rim data depends on the target alone, so it is built once and
 * then read for every vertex. The last loop joins the inlier weight, the triangle index and the
 * rim test into one flag; triangles, weights and distances are returned for unmatched vertices
 * too.
 */
#include "meshreg/mesh/dense_correspondences.h"

#include <string>
#include <utility>
#include <vector>

#include "meshreg/core/registration_error.h"
#include "meshreg/mesh/rim_vertices.h"
#include "meshreg/mesh/surface_distance.h"

namespace meshreg {
namespace {

// Whether the closest point, with weights w on the corners of triangle t, lies on the rim.
bool on_rim(const Eigen::Vector3d& w, Eigen::Index t, const TriangleIndices& faces,
            const TriangleEdgeFlags& boundary, const std::vector<bool>& rim) {
  int zeros = 0, nonzero_corner = 0;
  for (int k = 0; k < 3; ++k) {
    if (w(k) == 0.0) {
      ++zeros;
    } else {
      nonzero_corner = k;
    }
  }
  // Weights (0, 1, 0) put the point on corner 1. The vertex flag decides here, because the
  // boundary edge at that corner may belong to another triangle.
  if (zeros >= 2) return rim[static_cast<size_t>(faces(t, nonzero_corner))];
  // A single zero, say w(0), puts the point between corners 1 and 2, the edge that boundary(t, 0)
  // describes.
  for (int k = 0; k < 3; ++k) {
    if (w(k) == 0.0 && boundary(t, k)) return true;
  }
  return false;
}

}  // namespace

DenseCorrespondences dense_correspondences(const VertexMatrix& registered,
                                           const VertexMatrix& target_vertices,
                                           const TriangleIndices& target_faces,
                                           const WeightVector* inlier_weights) {
  const Eigen::Index n = registered.rows();
  if (inlier_weights != nullptr && inlier_weights->size() != n) {
    throw RegistrationError("dense_correspondences:weightCount",
                            "The inlier weights must hold one value per registered vertex (" +
                                std::to_string(n) + "); got " +
                                std::to_string(inlier_weights->size()) + ".");
  }
  // Checks the face indices before the search reads any vertex through them.
  const TriangleEdgeFlags boundary = boundary_edges(target_faces, target_vertices.rows());
  const std::vector<bool> rim = rim_vertices(target_faces, boundary, target_vertices.rows());

  ClosestSurfacePoints closest =
      SurfaceDistance(target_vertices, target_faces).closest_points(registered);
  DenseCorrespondences result;
  result.matched.resize(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    const int32_t t = closest.triangles(i);
    const bool inlier =
        inlier_weights == nullptr || (*inlier_weights)(i) >= inlier_weight_threshold;
    // The test t >= 0 must come before on_rim, which would otherwise read row -1 of the faces.
    result.matched(i) =
        inlier && t >= 0 &&
        !on_rim(closest.barycentric.row(i).transpose(), t, target_faces, boundary, rim);
  }
  result.triangles = std::move(closest.triangles);
  result.barycentric = std::move(closest.barycentric);
  result.distances = std::move(closest.distances);
  return result;
}

}  // namespace meshreg
