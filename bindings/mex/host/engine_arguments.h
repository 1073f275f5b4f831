#pragma once

// The MEX side of the registration engine, shared by register_rigid and register_nonrigid: meshes
// and option structs in, statistics structs out.

#include <vector>

#include "meshreg/core/matrix_types.h"
#include "meshreg/engine/landmarks.h"
#include "meshreg/engine/registration_options.h"
#include "meshreg/engine/registration_result.h"
#include "mex/host/mex_call.h"

namespace meshreg::host {

// N x 3 single positions and M x 3 int32 zero-based triangles, copied out of the arguments.
VertexMatrix vertex_argument(const HostArguments& arguments, int number, const char* role);
TriangleIndices face_argument(const HostArguments& arguments, int number, const char* role);

// The options a scalar struct sets over the defaults. Each field must be a real numeric or logical
// scalar; unknown names and values out of range are rejected by the engine's option table.
// The fields landmark_vertices, landmark_points and landmark_targets are not options:
// landmarks_argument reads them.
template <class Options>
Options options_argument(const HostArguments& arguments, const mxArray* options, int number);

// The landmarks an options struct gives in its fields landmark_vertices (k zero-based template
// vertex indices, any real numeric class, whole numbers) or landmark_points (k x 3 real numeric
// points on the template's surface) and landmark_targets (k x 3 real numeric
// positions); false when it gives neither. Both or none must be given. Their values are checked by
// the engine (check_landmarks).
bool landmarks_argument(const HostArguments& arguments, const mxArray* options, int number,
                        Landmarks& landmarks);

// A struct with every option and its default value (double; flags as logical).
template <class Options>
mxArray* default_options_struct();

// Both make host arrays: call them where no C++ object with a destructor is alive (after
// call_guarded, with the result in host::pending_result).
//
// The statistics of a run: one double column vector per record column of the stage (see
// record_fields; flags as 0 and 1), then the run's summary (see result_fields; texts as char,
// the warnings as a cell array of text, no failure as '').
mxArray* statistics_struct(const RegistrationResult& result, bool with_passes);

// What a call of register_rigid or register_nonrigid leaves for its outputs.
struct EngineOutcome {
  bool defaults = false;  // the call asked for the default options
  RegistrationResult result;
};

// The guarded part of register_rigid and register_nonrigid: REGISTER('defaults'), or the
// registration of the floating mesh (arguments 1, 2) onto the target (3, 4) with the options of
// argument 5 (landmark_vertices and landmark_targets among them), run by `stage` (the engine's
// register_rigid or register_nonrigid). The outcome waits
// in host::pending_result for the caller to make its outputs from and then release.
template <class Options, class Stage>
EngineOutcome& run_engine_call(const char* module, int nrhs, const mxArray* prhs[], Stage stage) {
  EngineOutcome& outcome = pending_result<EngineOutcome>();
  call_guarded(module, prhs, [&](const HostArguments& args) {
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
    const VertexMatrix floating = vertex_argument(args, 1, "floating vertices");
    const TriangleIndices floating_faces = face_argument(args, 2, "floating faces");
    const VertexMatrix target = vertex_argument(args, 3, "target vertices");
    const TriangleIndices target_faces = face_argument(args, 4, "target faces");
    const Options options = nrhs > 4 ? options_argument<Options>(args, prhs[4], 5) : Options();
    Landmarks landmarks;
    const bool with_landmarks = nrhs > 4 && landmarks_argument(args, prhs[4], 5, landmarks);
    outcome.result = stage(floating, floating_faces, target, target_faces, options,
                           with_landmarks ? &landmarks : nullptr);
  });
  return outcome;
}

}  // namespace meshreg::host

namespace meshreg::host {

// Every element of a real numeric or logical array as a double, in storage order.
std::vector<double> numeric_values(const mxArray* array);

}  // namespace meshreg::host
