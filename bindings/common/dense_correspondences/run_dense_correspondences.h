#pragma once

#include <cstdint>

#include "meshreg/mesh/dense_correspondences.h"

namespace meshreg {

// Dense correspondences of the registered vertices (n x 3) on the target surface (vertices
// target_n x 3, zero-based faces m x 3), all column-major host buffers; inlier_weights holds n
// values or is null (every vertex an inlier). Throws ExchangeError
// "dense_correspondences:<mnemonic>" for non-finite coordinates or weights and for face indices
// outside 0 .. target_n - 1.
DenseCorrespondences run_dense_correspondences(const float* registered, int64_t n,
                                               const float* target_vertices, int64_t target_n,
                                               const int32_t* target_faces, int64_t m,
                                               const float* inlier_weights);

}  // namespace meshreg
