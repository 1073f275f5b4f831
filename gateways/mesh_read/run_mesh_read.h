#pragma once

#include <string>

#include "io/mesh_reader.h"

namespace registration {

// mesh_read's exchange function: read_mesh with the module's own identifiers ("mesh_read:...").
MeshFileContents run_mesh_read(const std::string& path);

}  // namespace registration
