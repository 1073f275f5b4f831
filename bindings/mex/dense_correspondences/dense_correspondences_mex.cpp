// [triangle, barycentric, distance, matched] = dense_correspondences(V, TV, TF)
// [triangle, barycentric, distance, matched] = dense_correspondences(V, TV, TF, W)
// Where every registered template vertex (rows of V, N x 3 single) lands on the target surface
// (vertices TV, K x 3 single; zero-based faces TF, M x 3 int32): the closest point of the surface.
//   triangle     N x 1 int32, zero-based row of TF holding it, like the faces' own indices
//                (-1 when TF is empty);
//   barycentric  N x 3 double, weights of that face's three corners, in the column order of TF;
//   distance     N x 1 double, the Euclidean distance to it;
//   matched      N x 1 logical, an inlier (W(i) >= 0.5; every vertex when W is absent or []) whose
//                closest point is not on the target's rim (a boundary edge, ends included).
// W: optional N x 1 single inlier weights, for example match_trust's weights of the last round.

#include <algorithm>

#include "common/dense_correspondences/run_dense_correspondences.h"
#include "mex/host/mex_call.h"

using namespace meshreg;

REGISTRATION_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                         const mxArray* prhs[]) {
  host::require_argument_range(
      "dense_correspondences", nlhs, 4, nrhs, 3, 4,
      "At most 4 outputs: triangle, barycentric, distance and matched.",
      "3 or 4 inputs required: V, TV, TF and optionally the inlier weights W.");
  host::call_guarded("dense_correspondences", prhs, [&](const host::HostArguments& args) {
    const float* registered = args.single_matrix(1, "registered vertices", 3);
    const int64_t n = args.rows(1);
    const float* target_vertices = args.single_matrix(2, "target vertices", 3);
    const int32_t* target_faces = args.triangle_indices(3, "target faces");
    const float* weights = nullptr;
    if (nrhs == 4 && !args.is_absent(4)) weights = args.weight_vector(4, "inlier weights", n);
    const DenseCorrespondences result = run_dense_correspondences(
        registered, n, target_vertices, args.rows(2), target_faces, args.rows(3), weights);

    const auto rows = static_cast<mwSize>(n);
    plhs[0] = host::create_int32_matrix(result.triangles.data(), n, 1);
    if (nlhs > 1) {
      plhs[1] = mxCreateDoubleMatrix(rows, 3, mxREAL);
      std::copy_n(result.barycentric.data(), result.barycentric.size(), mxGetPr(plhs[1]));
    }
    if (nlhs > 2) {
      plhs[2] = mxCreateDoubleMatrix(rows, 1, mxREAL);
      std::copy_n(result.distances.data(), result.distances.size(), mxGetPr(plhs[2]));
    }
    if (nlhs > 3) {
      plhs[3] = mxCreateLogicalMatrix(rows, 1);
      std::copy_n(result.matched.data(), result.matched.size(), mxGetLogicals(plhs[3]));
    }
  });
}
