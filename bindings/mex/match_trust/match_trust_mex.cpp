// match_trust(floating, corresponding, flags, weights, kappa, use_normals)
// Computes an inlier weight between 0 and 1 for every correspondence from the residuals between
// floating and corresponding features (and, when use_normals is non-zero, from the agreement of
// their normals) and writes the weights into argument 4.

#include "common/exchange/scalar_conversion.h"
#include "common/match_trust/run_match_trust.h"
#include "mex/host/mex_call.h"

using namespace meshreg;

REGISTRATION_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                         const mxArray* prhs[]) {
  (void)plhs;
  host::require_argument_counts(nlhs, nrhs, 6, "Zero LHS output required.", "6 inputs required.");
  host::call_guarded("match_trust", prhs, [&](const host::HostArguments& args) {
    const float* floating = args.point_features(1, "floating features");
    const int64_t n = args.rows(1);
    const float* corresponding = args.point_features(2, "corresponding features", n);
    const float* flags = args.weight_vector(3, "flags", n);
    float* weights = args.weight_vector(4, "weights", n);
    const float kappa = to_single(args.scalar(5, "kappa"));
    // Rounded to single precision before the test, so a magnitude below the single range is off.
    const bool use_normals = to_single_flag(args.scalar(6, "use_normals"));
    run_match_trust(floating, corresponding, n, flags, weights, kappa, use_normals,
                    &host::host_messages());
  });
}
