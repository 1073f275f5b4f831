// surface_warp(floating, corresponding, faces, influence, trust, k, sigma, viscous, elastic)
// One visco-elastic deformation step: every floating point is pulled towards its corresponding
// point by its trust, the pull and the accumulated displacement are smoothed over the k nearest
// floating points with Gaussian weights of width sigma, weakly trusted points take their
// neighbours' displacement, and the normals are recomputed from the faces. Writes argument 1.

#include "common/exchange/scalar_conversion.h"
#include "common/surface_warp/run_surface_warp.h"
#include "mex/host/mex_call.h"

using namespace meshreg;

REGISTRATION_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                         const mxArray* prhs[]) {
  (void)plhs;
  host::require_argument_counts(nlhs, nrhs, 9, "Zero LHS output required.", "9 inputs required.");
  host::call_guarded("surface_warp", prhs, [&](const host::HostArguments& args) {
    float* floating = args.point_features(1, "floating features");
    const int64_t n = args.rows(1);
    const float* corresponding = args.point_features(2, "corresponding features", n);
    const int32_t* faces = args.triangle_indices(3, "faces");
    const int64_t m = args.rows(3);
    const float* influence = args.weight_vector(4, "influence weights", n);
    const float* trust = args.weight_vector(5, "trust weights", n);
    const uint64_t k = to_count(args.count(6, "neighbour count k"));
    const float sigma = to_single(args.scalar(7, "sigma"));
    const uint64_t viscous = to_count(args.count(8, "viscous passes"));
    const uint64_t elastic = to_count(args.count(9, "elastic passes"));
    run_surface_warp(floating, corresponding, n, faces, m, influence, trust, k, sigma, viscous,
                     elastic, &host::host_messages());
  });
}
