// N = vertex_normals(V, F)
// Unit vertex normals of a triangle mesh: at every vertex the normalised sum of the unit normals of
// its triangles (the rule of the whole registration), the zero vector where there is nothing to
// sum. V is N x 3 single or double, F M x 3 zero-based vertex indices of any numeric class; N has
// the class of V.

#include <algorithm>

#include "exchange/face_numbers.h"
#include "host/engine_arguments.h"
#include "mesh/vertex_normals.h"

using namespace registration;

REGISTRATION_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                         const mxArray* prhs[]) {
  host::require_argument_range("vertex_normals", nlhs, 1, nrhs, 2, 2, "One output: N.",
                               "2 inputs required: V and F.");
  host::call_guarded("vertex_normals", prhs, [&](const host::HostArguments& args) {
    const ArrayInfo positions = host::inspect(prhs[0]);
    const bool is_single = positions.class_name == "single";
    if ((!is_single && positions.class_name != "double") || positions.is_complex ||
        positions.is_sparse || positions.dims.size() != 2 || positions.dims[1] != 3) {
      args.checks().fail("positions",
                         "Argument 1 (V) must be a real n x 3 single or double matrix "
                         "of vertex positions; got " +
                             describe_array(positions) + ".");
    }
    const ArrayInfo face_info = host::inspect(prhs[1]);
    if (!face_info.is_numeric || face_info.is_complex || face_info.is_sparse ||
        face_info.dims.size() != 2 || face_info.dims[1] != 3) {
      args.checks().fail("faces",
                         "Argument 2 (F) must be a real m x 3 matrix of zero-based vertex "
                         "indices; got " +
                             describe_array(face_info) + ".");
    }
    const int64_t n = args.rows(1);
    const TriangleIndices faces =
        faces_from_numbers(host::numeric_values(prhs[1]), args.rows(2), n, args.checks(), 2);
    const std::vector<double> values = host::numeric_values(prhs[0]);
    using Positions = Eigen::Matrix<double, Eigen::Dynamic, 3>;
    const Positions positions_in_double = Eigen::Map<const Positions>(values.data(), n, 3);
    const Positions normals = vertex_normals(positions_in_double, faces);
    if (is_single) {
      const VertexMatrix rounded = normals.cast<float>();
      plhs[0] = host::create_single_matrix(rounded.data(), n, 3);
    } else {
      plhs[0] = mxCreateDoubleMatrix(static_cast<mwSize>(n), 3, mxREAL);
      std::copy_n(normals.data(), 3 * n, mxGetPr(plhs[0]));
    }
  });
}
