// [T, V, stats] = register_rigid(FV, FF, TV, TF, options)
// defaults = register_rigid('defaults')
// The rigid (optionally scaled) registration of the floating mesh (FV N x 3 single, FF M x 3 int32
// zero-based) onto the target mesh (TV, TF), computed by the library's engine. T is the 4 x 4
// transformation (double), V the registered vertices (single), stats the per-round statistics.
// options (a struct, or [] for the defaults) sets any of the options register_rigid('defaults')
// lists. matlab/rigid_registration.m is the documented caller.

#include <algorithm>

#include "meshreg/engine/rigid/rigid_registration.h"
#include "mex/host/engine_arguments.h"

using namespace meshreg;

REGISTRATION_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                         const mxArray* prhs[]) {
  host::require_argument_range(
      "register_rigid", nlhs, 3, nrhs, 1, 5, "At most 3 outputs: T, V and stats.",
      "4 or 5 inputs required: FV, FF, TV, TF and options; or 'defaults'.");
  host::EngineOutcome& outcome = host::run_engine_call<RigidOptions>(
      "register_rigid", nrhs, prhs,
      [](const VertexMatrix& floating, const TriangleIndices& floating_faces,
         const VertexMatrix& target, const TriangleIndices& target_faces,
         const RigidOptions& options, const Landmarks* landmarks) {
        return register_rigid(floating, floating_faces, target, target_faces, options, {},
                              landmarks, &host::host_messages());
      });
  if (outcome.defaults) {
    plhs[0] = host::default_options_struct<RigidOptions>();
  } else {
    const RegistrationResult& result = outcome.result;
    plhs[0] = mxCreateDoubleMatrix(4, 4, mxREAL);
    std::copy_n(result.transformation.data(), 16, mxGetPr(plhs[0]));
    if (nlhs > 1) {
      plhs[1] = host::create_single_matrix(result.vertices.data(), result.vertices.rows(), 3);
    }
    if (nlhs > 2) plhs[2] = host::statistics_struct(result, false);
  }
  outcome = host::EngineOutcome();
}
