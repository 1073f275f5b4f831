// [V, F, N] = mesh_read(path)
// Reads a triangle mesh from an OBJ, PLY, OFF or STL file (chosen by the extension): vertex
// positions V (N x 3 single), zero-based faces F (M x 3 int32) and the file's vertex normals N
// (N x 3 single, or 0 x 3 when the file has none).

#include "common/mesh_read/run_mesh_read.h"
#include "mex/host/mex_call.h"

using namespace meshreg;

REGISTRATION_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                         const mxArray* prhs[]) {
  host::require_argument_range("mesh_read", nlhs, 3, nrhs, 1, 1, "At most 3 outputs: V, F and N.",
                               "One input required: the file name.");
  MeshFileContents& mesh = host::pending_result<MeshFileContents>();
  host::call_guarded("mesh_read", prhs, [&](const host::HostArguments& args) {
    mesh = run_mesh_read(args.text(1, "file name"));
  });
  plhs[0] = host::create_single_matrix(mesh.positions.data(), mesh.positions.rows(), 3);
  if (nlhs > 1) plhs[1] = host::create_int32_matrix(mesh.faces.data(), mesh.faces.rows(), 3);
  if (nlhs > 2) plhs[2] = host::create_single_matrix(mesh.normals.data(), mesh.normals.rows(), 3);
  mesh = MeshFileContents();
}
