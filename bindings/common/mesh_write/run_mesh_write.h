#pragma once

#include <string>

#include "meshreg/io/mesh_writer.h"

namespace meshreg {

// mesh_write's exchange function: write_mesh with the module's own identifiers ("mesh_write:...").
void run_mesh_write(const std::string& path, const VertexMatrix& positions,
                    const TriangleIndices& faces, const VertexMatrix* normals,
                    const ColourMatrix* colours, MeshEncoding encoding);

}  // namespace meshreg
