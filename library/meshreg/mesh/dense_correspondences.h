#pragma once

// Dense correspondences between a registered template and its target surface: for every template
// vertex, the point of the target surface nearest to it, given as a triangle of the target and
// barycentric weights of that triangle's corners, so that anything defined on the target's
// vertices (colour, thickness, labels) can be sampled there.

#include "meshreg/core/matrix_types.h"

namespace meshreg {

// Weights at or above this mark a vertex as an inlier.
inline constexpr float inlier_weight_threshold = 0.5f;

struct DenseCorrespondences {
  // Zero-based row of the target faces holding the closest point (the lowest row among equally
  // near triangles); -1 when the target has no triangles.
  Eigen::Matrix<int32_t, Eigen::Dynamic, 1> triangles;
  // Weights of that triangle's corners in face column order, summing to 1 (NaN without a
  // triangle). A weight is exactly 0 when the point lies on the edge opposite that corner.
  Eigen::Matrix<double, Eigen::Dynamic, 3> barycentric;
  // Euclidean distance from the vertex to that point (infinity without a triangle).
  Eigen::VectorXd distances;
  // An inlier whose closest point is not on the target's rim. The closest point is on the rim
  // when it lies on a boundary edge (an edge that exactly one triangle uses; rim_vertices.h),
  // ends included: its triangle's weight opposite a boundary edge is 0, or it is a corner (two
  // weights 0) that is a rim vertex. Such a vertex projects past the edge of the target surface,
  // where the target has no data, or at most touches its edge.
  Eigen::Matrix<bool, Eigen::Dynamic, 1> matched;
};

// For every row of `registered`. `inlier_weights`, when given, holds one weight per row; a vertex
// is an inlier when its weight is at least inlier_weight_threshold (so NaN is not), and every
// vertex is when it is absent. Runs on thread_count() threads; the results do not depend on it.
// Throws RegistrationError "dense_correspondences:weightCount" when the weights do not match the
// vertices and "rim_vertices:faceIndex" for a face index outside the target's vertices.
DenseCorrespondences dense_correspondences(const VertexMatrix& registered,
                                           const VertexMatrix& target_vertices,
                                           const TriangleIndices& target_faces,
                                           const WeightVector* inlier_weights = nullptr);

}  // namespace meshreg
