// [T, V, stats] = register_rigid(FV, FF, TV, TF, options)
// defaults = register_rigid('defaults')
// The rigid (optionally scaled) registration of the floating mesh (FV N x 3 single, FF M x 3 int32
// zero-based) onto the target mesh (TV, TF), computed by the library's engine. T is the 4 x 4
// transformation (double), V the registered vertices (single), stats the per-round statistics.
// options (a struct, or [] for the defaults) sets any of the options register_rigid('defaults')
// lists. matlab/rigid_registration.m is the documented caller.

#include <algorithm>

#include "engine/rigid_registration.h"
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
      "register_rigid", nlhs, 3, nrhs, 1, 5, "At most 3 outputs: T, V and stats.",
      "4 or 5 inputs required: FV, FF, TV, TF and options; or 'defaults'.");
  Outcome& outcome = host::pending_result<Outcome>();
  host::call_guarded("register_rigid", prhs, [&](const host::HostArguments& args) {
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
    const RigidOptions options =
        nrhs > 4 ? host::options_argument<RigidOptions>(args, prhs[4], 5) : RigidOptions();
    Landmarks landmarks;
    const bool with_landmarks = nrhs > 4 && host::landmarks_argument(args, prhs[4], 5, landmarks);
    outcome.result = register_rigid(floating, floating_faces, target, target_faces, options, {},
                                    with_landmarks ? &landmarks : nullptr);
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
  outcome = Outcome();
}
