#include "mesh_files.h"

#include "cli_error.h"
#include "core/registration_error.h"
#include "input_file.h"
#include "io/atomic_file.h"
#include "mesh_write/run_mesh_write.h"

namespace meshreg {

MeshFileContents read_mesh_file(const std::string& path, const std::string& role) {
  require_regular_file(path, role);
  MeshFileContents contents;
  try {
    contents = registration::run_mesh_read(path);
  } catch (const registration::RegistrationError& error) {
    throw CliError(exit_input, "Cannot use " + role + " '" + path + "': " + error.what());
  }
  if (contents.faces.rows() == 0) {
    throw CliError(exit_input, "Cannot use " + role + " '" + path + "': it holds " +
                                   std::to_string(contents.positions.rows()) +
                                   " vertices but no triangles.");
  }
  return contents;
}

void write_ply_file(const std::string& path, const registration::VertexMatrix& positions,
                    const registration::TriangleIndices& faces,
                    const registration::VertexMatrix& normals) {
  try {
    registration::write_file_atomically(path, [&](const std::string& temporary) {
      registration::run_mesh_write(temporary, positions, faces, &normals, nullptr,
                                   registration::MeshEncoding::binary);
    });
  } catch (const registration::RegistrationError& error) {
    throw CliError(exit_output, error.what());
  }
}

}  // namespace meshreg
