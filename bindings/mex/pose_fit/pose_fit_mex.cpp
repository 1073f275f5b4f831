// pose_fit(floating, corresponding, weights, transformation, scaling)
// Fits the weighted rotation (and, when scaling is non-zero, uniform scale) plus translation that
// maps the floating positions onto the corresponding ones, applies it to the floating features
// (normals rotated only) and writes the 4 x 4 transformation into argument 4.

#include "common/exchange/scalar_conversion.h"
#include "common/pose_fit/run_pose_fit.h"
#include "mex/host/mex_call.h"

using namespace meshreg;

REGISTRATION_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                         const mxArray* prhs[]) {
  (void)plhs;
  host::require_argument_counts(nlhs, nrhs, 5, "Zero LHS output required.", "5 inputs required.");
  host::call_guarded("pose_fit", prhs, [&](const host::HostArguments& args) {
    float* floating = args.point_features(1, "floating features");
    const int64_t n = args.rows(1);
    const float* corresponding = args.point_features(2, "corresponding features", n);
    const float* weights = args.weight_vector(3, "weights", n);
    float* transformation = args.transformation(4, "transformation");
    const bool scaling = to_flag(args.scalar(5, "scaling"));
    run_pose_fit(floating, n, corresponding, weights, transformation, scaling,
                 &host::host_messages());
  });
}
