// [V, stats] = register_nonrigid(FV, FF, TV, TF, options)
// defaults = register_nonrigid('defaults')
// The non-rigid registration of the floating mesh (FV N x 3 single, FF M x 3 int32 zero-based)
// onto the target mesh (TV, TF), computed by the library's engine. V is the deformed vertices
// (single), stats the per-step statistics. options (a struct, or [] for the defaults) sets any of
// the options register_nonrigid('defaults') lists. matlab/nonrigid_registration.m is the
// documented caller.

#include "meshreg/engine/nonrigid/nonrigid_registration.h"
#include "mex/host/engine_arguments.h"

using namespace meshreg;

REGISTRATION_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                         const mxArray* prhs[]) {
  host::require_argument_range(
      "register_nonrigid", nlhs, 2, nrhs, 1, 5, "At most 2 outputs: V and stats.",
      "4 or 5 inputs required: FV, FF, TV, TF and options; or 'defaults'.");
  host::EngineOutcome& outcome = host::run_engine_call<NonrigidOptions>(
      "register_nonrigid", nrhs, prhs,
      [](const VertexMatrix& floating, const TriangleIndices& floating_faces,
         const VertexMatrix& target, const TriangleIndices& target_faces,
         const NonrigidOptions& options, const Landmarks* landmarks) {
        return register_nonrigid(floating, floating_faces, target, target_faces, options, {},
                                 landmarks, &host::host_messages());
      });
  if (outcome.defaults) {
    plhs[0] = host::default_options_struct<NonrigidOptions>();
  } else {
    const RegistrationResult& result = outcome.result;
    plhs[0] = host::create_single_matrix(result.vertices.data(), result.vertices.rows(), 3);
    if (nlhs > 1) plhs[1] = host::statistics_struct(result, true);
  }
  outcome = host::EngineOutcome();
}
