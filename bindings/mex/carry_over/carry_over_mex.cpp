// L = carry_over(P, T, R, W, F, options)
// Where points P of the template's frame land on the scan: moved by the rigid transformation T,
// then by the template's non-rigid displacement (W - R) interpolated at them.

#include <Eigen/Core>
#include <string>

#include "meshreg/engine/carry_over.h"
#include "mex/host/engine_arguments.h"

using namespace meshreg;

REGISTRATION_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                         const mxArray* prhs[]) {
  host::require_argument_range("carry_over", nlhs, 1, nrhs, 5, 6, "One output: L.",
                               "5 or 6 inputs required: P, T, R, W, F and options.");
  // Lives outside this function because it is filled inside the guarded call but read after it,
  // when the output is allocated and no local matrix should be alive.
  VertexMatrix& landed = host::pending_result<VertexMatrix>();
  host::call_guarded("carry_over", prhs, [&](const host::HostArguments& args) {
    const VertexMatrix points = host::vertex_argument(args, 1, "points");
    const ArrayInfo transformation = host::inspect(prhs[1]);
    // The class has to be exactly double, since the buffer is mapped as doubles below; a single
    // matrix would be misread. Argument numbers count from 1, so argument 2 is prhs[1].
    if (transformation.class_name != "double" || transformation.is_complex ||
        transformation.is_sparse || transformation.dims.size() != 2 ||
        transformation.dims[0] != 4 || transformation.dims[1] != 4) {
      args.checks().fail("argumentType", argument_field(2, "T"),
                         {ErrorSlot::argument, " must be a real 4 x 4 double matrix; got " +
                                                   describe_array(transformation) + "."});
    }
    // MATLAB and Eigen both store columns first by default, so no transpose is needed: element (0,
    // 3) is the thirteenth double in either. The assignment copies the values out of the host
    // array.
    const Eigen::Matrix4d t = Eigen::Map<const Eigen::Matrix4d>(mxGetPr(prhs[1]));
    const VertexMatrix rigid = host::vertex_argument(args, 3, "rigid vertices");
    const VertexMatrix registered = host::vertex_argument(args, 4, "registered vertices");
    const TriangleIndices faces = host::face_argument(args, 5, "template faces");
    // prhs[5] exists only when a sixth input was passed, so the count is tested before it is read.
    const NonrigidOptions options =
        nrhs > 5 ? host::options_argument<NonrigidOptions>(args, prhs[5], 6) : NonrigidOptions();
    landed = carry_over(points, t, rigid, registered, faces, options);
  });
  plhs[0] = host::create_single_matrix(landed.data(), landed.rows(), 3);
  // Gives the memory back now that the host has its own array.
  landed = VertexMatrix();
}
