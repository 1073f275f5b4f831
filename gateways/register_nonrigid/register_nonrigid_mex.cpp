// [V, stats] = register_nonrigid(FV, FF, TV, TF, options)
// defaults = register_nonrigid('defaults')
// The non-rigid registration of the floating mesh (FV N x 3 single, FF M x 3 int32 zero-based)
// onto the target mesh (TV, TF), computed by the library's engine. V is the deformed vertices
// (single), stats the per-step statistics. options (a struct, or [] for the defaults) sets any of
// the options register_nonrigid('defaults') lists. matlab/nonrigid_registration.m is the
// documented caller.

#include "engine/nonrigid_registration.h"
#include "host/engine_arguments.h"

using namespace registration;

namespace {

struct Outcome {
  bool defaults = false;
  RegistrationResult result;
};

}  // namespace

REGISTRATION_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                         const mxArray* prhs[]) {
  host::require_argument_range(
      "register_nonrigid", nlhs, 2, nrhs, 1, 5, "At most 2 outputs: V and stats.",
      "4 or 5 inputs required: FV, FF, TV, TF and options; or 'defaults'.");
  Outcome& outcome = host::pending_result<Outcome>();
  host::call_guarded("register_nonrigid", prhs, [&](const host::HostArguments& args) {
    if (nrhs == 1) {
      if (!args.is_text(1) || args.text(1, "request") != "defaults") {
        args.checks().fail("argumentType", "With one input, argument 1 must be 'defaults'.");
      }
      outcome.defaults = true;
      return;
    }
    if (nrhs < 4) {
      args.checks().fail("nrhs", "4 or 5 inputs required: FV, FF, TV, TF and options.");
    }
    const VertexMatrix floating = host::vertex_argument(args, 1, "floating vertices");
    const TriangleIndices floating_faces = host::face_argument(args, 2, "floating faces");
    const VertexMatrix target = host::vertex_argument(args, 3, "target vertices");
    const TriangleIndices target_faces = host::face_argument(args, 4, "target faces");
    const NonrigidOptions options =
        nrhs > 4 ? host::options_argument<NonrigidOptions>(args, prhs[4], 5) : NonrigidOptions();
    Landmarks landmarks;
    const bool with_landmarks = nrhs > 4 && host::landmarks_argument(args, prhs[4], 5, landmarks);
    outcome.result = register_nonrigid(floating, floating_faces, target, target_faces, options, {},
                                       with_landmarks ? &landmarks : nullptr);
  });
  if (outcome.defaults) {
    plhs[0] = host::default_options_struct<NonrigidOptions>();
  } else {
    const RegistrationResult& result = outcome.result;
    plhs[0] = host::create_single_matrix(result.vertices.data(), result.vertices.rows(), 3);
    if (nlhs > 1) plhs[1] = host::statistics_struct(result, true);
  }
  outcome = Outcome();
}
