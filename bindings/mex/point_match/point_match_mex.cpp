// point_match(floating, target, floating_flags, target_flags, corresponding, corresponding_flags,
//             symmetric, k, flag_threshold, normalise_before_fusion)
// For every floating point, averages the features of its k nearest target points (position and
// normal together) by affinity, one-way or fused with the target points' own choices, and writes
// the averages and a corresponding flag into arguments 5 and 6.

#include "common/exchange/scalar_conversion.h"
#include "common/point_match/run_point_match.h"
#include "mex/host/mex_call.h"

using namespace meshreg;

REGISTRATION_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                         const mxArray* prhs[]) {
  (void)plhs;
  host::require_argument_counts(nlhs, nrhs, 10, "Zero left-hand-side outputs required.",
                                "10 right-hand-side inputs required.");
  host::call_guarded("point_match", prhs, [&](const host::HostArguments& args) {
    const float* floating = args.point_features(1, "floating features");
    const int64_t floating_count = args.rows(1);
    const float* target = args.point_features(2, "target features");
    const int64_t target_count = args.rows(2);
    const float* floating_flags = args.weight_vector(3, "floating flags", floating_count);
    const float* target_flags = args.weight_vector(4, "target flags", target_count);
    float* corresponding = args.point_features(5, "corresponding features", floating_count);
    float* corresponding_flags = args.weight_vector(6, "corresponding flags", floating_count);
    const bool symmetric = to_flag(args.scalar(7, "symmetric"));
    const uint64_t k = to_count(args.count(8, "neighbour count k"));
    const float flag_threshold = to_single(args.scalar(9, "flag threshold"));
    const bool normalise_before_fusion = to_flag(args.scalar(10, "normalise before fusion"));
    run_point_match(floating, target, floating_count, target_count, floating_flags, target_flags,
                    corresponding, corresponding_flags, symmetric, k, flag_threshold,
                    normalise_before_fusion, &host::host_messages());
  });
}
