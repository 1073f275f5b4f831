/*
 * Forwards to the library's reader, supplying the module name for errors.
 */
#include "common/mesh_read/run_mesh_read.h"

namespace meshreg {

MeshFileContents run_mesh_read(const std::string& path) {
  return read_mesh(path, "mesh_read");
}

}  // namespace meshreg
