// d = surface_distance(P, V, F)
// Exact Euclidean distance of every point of P (K x 3 single) to the triangle surface with
// vertices V (N x 3 single) and zero-based faces F (M x 3 int32): the nearest point of any
// triangle, not merely the nearest vertex. d is K x 1 double.

#include <algorithm>

#include "common/surface_distance/run_surface_distance.h"
#include "mex/host/mex_call.h"

using namespace meshreg;

REGISTRATION_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                         const mxArray* prhs[]) {
  host::require_argument_range("surface_distance", nlhs, 1, nrhs, 3, 3, "At most 1 output: d.",
                               "3 inputs required: P, V and F.");
  Eigen::VectorXd& d = host::pending_result<Eigen::VectorXd>();
  host::call_guarded("surface_distance", prhs, [&](const host::HostArguments& args) {
    const float* points = args.single_matrix(1, "points", 3);
    const float* vertices = args.single_matrix(2, "vertices", 3);
    const int32_t* faces = args.triangle_indices(3, "faces");
    d = run_surface_distance(points, args.rows(1), vertices, args.rows(2), faces, args.rows(3));
  });
  plhs[0] = mxCreateDoubleMatrix(static_cast<mwSize>(d.size()), 1, mxREAL);
  if (d.size() > 0) std::copy_n(d.data(), d.size(), mxGetPr(plhs[0]));
  d = Eigen::VectorXd();
}
