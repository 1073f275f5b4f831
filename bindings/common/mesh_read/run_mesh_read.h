#pragma once

#include <string>

#include "meshreg/io/mesh_reader.h"

namespace meshreg {

// mesh_read's exchange function: read_mesh with the module's own identifiers ("mesh_read:...").
MeshFileContents run_mesh_read(const std::string& path);

}  // namespace meshreg
