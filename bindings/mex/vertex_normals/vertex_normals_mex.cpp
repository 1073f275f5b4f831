// N = vertex_normals(V, F)
// Unit vertex normals of a triangle mesh: at every vertex the normalised sum of the unit normals of
// its triangles (the rule of the whole registration), the zero vector where there is nothing to
// sum. V is N x 3 single or double, F M x 3 zero-based vertex indices of any numeric class; N has
// the class of V.

#include <algorithm>

#include "common/exchange/face_numbers.h"
#include "meshreg/mesh/vertex_normals.h"
#include "mex/host/engine_arguments.h"

using namespace meshreg;

REGISTRATION_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                         const mxArray* prhs[]) {
  host::require_argument_range("vertex_normals", nlhs, 1, nrhs, 2, 2, "One output: N.",
                               "2 inputs required: V and F.");
  using Positions = Eigen::Matrix<double, Eigen::Dynamic, 3>;
  Positions& normals = host::pending_result<Positions>();
  bool is_single = false;
  host::call_guarded("vertex_normals", prhs, [&](const host::HostArguments& args) {
    const ArrayInfo positions = host::inspect(prhs[0]);
    is_single = positions.class_name == "single";
    if ((!is_single && positions.class_name != "double") || positions.is_complex ||
        positions.is_sparse || positions.dims.size() != 2 || positions.dims[1] != 3) {
      args.checks().fail("positions", argument_field(1, "V"),
                         {ErrorSlot::argument,
                          " must be a real n x 3 single or double matrix of vertex positions; "
                          "got " +
                              describe_array(positions) + "."});
    }
    const ArrayInfo face_info = host::inspect(prhs[1]);
    if (!face_info.is_numeric || face_info.is_complex || face_info.is_sparse ||
        face_info.dims.size() != 2 || face_info.dims[1] != 3) {
      args.checks().fail(
          "faces", argument_field(2, "F"),
          {ErrorSlot::argument, " must be a real m x 3 matrix of zero-based vertex indices; got " +
                                    describe_array(face_info) + "."});
    }
    const int64_t n = args.rows(1);
    const TriangleIndices faces =
        faces_from_numbers(host::numeric_values(prhs[1]), args.rows(2), n, args.checks(), 2);
    const std::vector<double> values = host::numeric_values(prhs[0]);
    const Positions positions_in_double = Eigen::Map<const Positions>(values.data(), n, 3);
    normals = vertex_normals(positions_in_double, faces);
  });
  const auto n = static_cast<mwSize>(normals.rows());
  if (is_single) {
    plhs[0] = mxCreateNumericMatrix(n, 3, mxSINGLE_CLASS, mxREAL);
    auto* out = static_cast<float*>(mxGetData(plhs[0]));
    for (mwSize i = 0; i < 3 * n; ++i) out[i] = static_cast<float>(normals.data()[i]);
  } else {
    plhs[0] = mxCreateDoubleMatrix(n, 3, mxREAL);
    std::copy_n(normals.data(), 3 * n, mxGetPr(plhs[0]));
  }
  normals = Positions();
}
