// [V, F] = mesh_decimate(V, F, vertex_count)
// Simplifies a triangle mesh by quadric-error edge collapses until at most vertex_count vertices
// remain, or until no edge can be collapsed without breaking the surface (so vertex_count = 0
// leaves a small mesh, not an empty one). V is N x 3 single, F M x 3 int32 with zero-based
// indices, on input and output.

#include "common/exchange/scalar_conversion.h"
#include "common/mesh_decimate/run_mesh_decimate.h"
#include "mex/host/mex_call.h"

using namespace meshreg;

REGISTRATION_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                         const mxArray* prhs[]) {
  host::require_argument_range("mesh_decimate", nlhs, 2, nrhs, 3, 3, "At most 2 outputs: V and F.",
                               "3 inputs required: V, F and the vertex count.");
  DecimatedMesh& mesh = host::pending_result<DecimatedMesh>();
  host::call_guarded("mesh_decimate", prhs, [&](const host::HostArguments& args) {
    const float* vertices = args.single_matrix(1, "vertices", 3);
    const int64_t n = args.rows(1);
    const int32_t* faces = args.triangle_indices(2, "faces");
    const int64_t m = args.rows(2);
    const uint64_t vertex_count = to_count(args.count(3, "vertex count"));
    mesh = run_mesh_decimate(vertices, n, faces, m, vertex_count, &host::host_messages());
  });
  plhs[0] = host::create_single_matrix(mesh.vertices.data(), mesh.vertices.rows(), 3);
  if (nlhs > 1) plhs[1] = host::create_int32_matrix(mesh.faces.data(), mesh.faces.rows(), 3);
  mesh = DecimatedMesh();
}
