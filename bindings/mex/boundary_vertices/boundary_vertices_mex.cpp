// b = boundary_vertices(F, n)
// n x 1 logical, true for every vertex on an edge that exactly one triangle of F uses (the rim of
// an open mesh). F is m x 3 zero-based vertex indices of any numeric class.

#include <cmath>

#include "common/exchange/face_numbers.h"
#include "meshreg/mesh/rim_vertices.h"
#include "mex/host/engine_arguments.h"

using namespace meshreg;

REGISTRATION_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                         const mxArray* prhs[]) {
  host::require_argument_range("boundary_vertices", nlhs, 1, nrhs, 2, 2, "One output: b.",
                               "2 inputs required: F and n.");
  // A reference to storage outside this function, so that no local vector is alive when
  // mxCreateLogicalMatrix runs below. A failed allocation there can end the MEX call without
  // running destructors.
  std::vector<bool>& rim = host::pending_result<std::vector<bool>>();
  host::call_guarded("boundary_vertices", prhs, [&](const host::HostArguments& args) {
    const ArrayInfo count_info = host::inspect(prhs[1]);
    // Anything but a real numeric scalar becomes -1, which the range test below turns down, so a
    // wrong type and a wrong value share one error.
    const double count =
        count_info.is_numeric && !count_info.is_complex && mxGetNumberOfElements(prhs[1]) == 1
            ? mxGetScalar(prhs[1])
            : -1.0;
    // The range is negated so that NaN, which fails both comparisons, is rejected too. 2147483647
    // is the int32 maximum, the type the face indices are held in.
    if (!(count >= 0.0 && count <= 2147483647.0) || count != std::floor(count)) {
      args.checks().fail(
          "count", argument_field(2, "n"),
          {ErrorSlot::argument, " must be the number of vertices, a whole number >= 0."});
    }
    const ArrayInfo face_info = host::inspect(prhs[0]);
    if (!face_info.is_numeric || face_info.is_complex || face_info.is_sparse ||
        face_info.dims.size() != 2 || face_info.dims[1] != 3) {
      args.checks().fail(
          "faces", argument_field(1, "F"),
          {ErrorSlot::argument, " must be a real m x 3 matrix of zero-based vertex indices; got " +
                                    describe_array(face_info) + "."});
    }
    const auto n = static_cast<int64_t>(count);
    const TriangleIndices faces =
        faces_from_numbers(host::numeric_values(prhs[0]), args.rows(1), n, args.checks(), 1);
    rim = rim_vertices(faces, n);
  });
  plhs[0] = mxCreateLogicalMatrix(static_cast<mwSize>(rim.size()), 1);
  mxLogical* flags = mxGetLogicals(plhs[0]);
  // std::vector<bool> packs its flags into bits and has no plain array to copy from, hence one
  // element at a time.
  for (size_t v = 0; v < rim.size(); ++v) flags[v] = rim[v];
  // The storage outlives this call, so the flags are dropped here instead of being held until the
  // next one.
  rim = std::vector<bool>();
}
