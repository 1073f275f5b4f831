/*
 * Forwards an already assembled mesh to the library's writer, adding only the module name; it
 * checks and copies nothing itself.
 */
#include "common/mesh_write/run_mesh_write.h"

namespace meshreg {

void run_mesh_write(const std::string& path, const VertexMatrix& positions,
                    const TriangleIndices& faces, const VertexMatrix* normals,
                    const ColourMatrix* colours, MeshEncoding encoding) {
  write_mesh(path, positions, faces, normals, colours, encoding, "mesh_write");
}

}  // namespace meshreg
