// mesh_write(path, V, F)
// mesh_write(path, V, F, normals)
// mesh_write(path, V, F, normals, colours)
// ... and any of these with a last argument 'ascii' (the default) or 'binary'.
// Writes a triangle mesh as OBJ, PLY, OFF or STL, chosen by the extension: positions V (N x 3
// single), zero-based faces F (M x 3 int32), optional vertex normals (N x 3 single) and colours
// (N x 3 single from 0 to 1, or uint8); [] leaves an optional one out.

#include "common/exchange/host_buffer.h"
#include "common/mesh_write/run_mesh_write.h"
#include "mex/host/mex_call.h"

using namespace meshreg;

REGISTRATION_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                         const mxArray* prhs[]) {
  (void)plhs;
  host::require_argument_range(
      "mesh_write", nlhs, 0, nrhs, 3, 6, "Zero LHS output required.",
      "3 to 6 inputs required: path, V, F, optionally normals and colours, then optionally "
      "'ascii' or 'binary'.");
  host::call_guarded("mesh_write", prhs, [&](const host::HostArguments& args) {
    // The encoding word is the last argument when there is one; six arguments must end with it.
    int data_arguments = nrhs;
    MeshEncoding encoding = MeshEncoding::ascii;
    if (nrhs == 6 || (nrhs > 3 && args.is_text(nrhs))) {
      encoding = mesh_encoding_of(args.text(nrhs, "encoding"), "mesh_write", nrhs);
      --data_arguments;
    }
    const std::string path = args.text(1, "file name");
    const float* positions = args.single_matrix(2, "positions", 3);
    const int64_t n = args.rows(2);
    const int32_t* faces = args.triangle_indices(3, "faces");
    const int64_t m = args.rows(3);
    const float* normals = nullptr;
    if (data_arguments >= 4 && !args.is_absent(4)) normals = args.single_matrix(4, "normals", 3, n);
    host::HostArguments::Colours colours;
    if (data_arguments >= 5 && !args.is_absent(5)) colours = args.vertex_colours(5, "colours", n);

    const VertexMatrix position_matrix = copy_in<VertexMatrix>(positions, n);
    const TriangleIndices face_matrix = copy_in<TriangleIndices>(faces, m);
    VertexMatrix normal_matrix;
    if (normals != nullptr) normal_matrix = copy_in<VertexMatrix>(normals, n);
    ColourMatrix colour_matrix;
    if (colours.bytes != nullptr) colour_matrix = copy_in<ColourMatrix>(colours.bytes, n);
    if (colours.unit_values != nullptr) {
      colour_matrix = colours_from_unit_values(colours.unit_values, n, "mesh_write", 5);
    }
    const bool has_colours = colours.bytes != nullptr || colours.unit_values != nullptr;
    run_mesh_write(path, position_matrix, face_matrix,
                   normals != nullptr ? &normal_matrix : nullptr,
                   has_colours ? &colour_matrix : nullptr, encoding);
  });
}
