/*
 * Checks raw host buffers, copies them into owned matrices and passes these to the library's
 * correspondence search. All checks come before the first copy, so a rejected call allocates no
 * matrices.
 */
#include "common/dense_correspondences/run_dense_correspondences.h"

#include "common/exchange/argument_checks.h"
#include "common/exchange/host_buffer.h"

namespace meshreg {

DenseCorrespondences run_dense_correspondences(const float* registered, int64_t n,
                                               const float* target_vertices, int64_t target_n,
                                               const int32_t* target_faces, int64_t m,
                                               const float* inlier_weights) {
  const ArgumentChecks checks("dense_correspondences");
  checks.finite_columns(1, "registered vertices", registered, n, 3, 0, 2);
  checks.finite_columns(2, "target vertices", target_vertices, target_n, 3, 0, 2);
  // The number of target vertices bounds the indices, so a face cannot refer past the vertex
  // buffer.
  checks.face_indices(3, "target faces", target_faces, m, target_n);
  if (inlier_weights != nullptr) {
    checks.finite_columns(4, "inlier weights", inlier_weights, n, 1, 0, 0);
  }
  // Stays empty when no weights came; the call below then passes null, not this empty vector's
  // address.
  const WeightVector weights =
      inlier_weights != nullptr ? copy_in<WeightVector>(inlier_weights, n) : WeightVector();
  return dense_correspondences(
      copy_in<VertexMatrix>(registered, n), copy_in<VertexMatrix>(target_vertices, target_n),
      copy_in<TriangleIndices>(target_faces, m), inlier_weights != nullptr ? &weights : nullptr);
}

}  // namespace meshreg
