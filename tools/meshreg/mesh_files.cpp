/*
 * Wraps the library's mesh reader and writer so that their RegistrationErrors become CliErrors
 * with an input or output status. Reading a mesh is reading points plus a demand for triangles, so
 * both readers share the same file check and error text. Writing picks the encoding from the
 * path's extension.
 */
#include "mesh_files.h"

#include <cctype>
#include <filesystem>

#include "cli_error.h"
#include "cli_error_text.h"
#include "input_file.h"
#include "meshreg/core/registration_error.h"
#include "meshreg/io/mesh_writer.h"

namespace meshreg::cli {

MeshFileContents read_points_file(const std::string& path, const std::string& role) {
  require_regular_file(path, role);
  try {
    return meshreg::read_mesh(path, "meshreg");
  } catch (const meshreg::RegistrationError& error) {
    throw CliError(exit_input, "Cannot use " + role + " '" + path + "': " + cli_error_text(error));
  }
}

MeshFileContents read_mesh_file(const std::string& path, const std::string& role) {
  MeshFileContents contents = read_points_file(path, role);
  // The reader accepts vertices without faces, which suits point files, so the demand for
  // triangles is made here.
  if (contents.faces.rows() == 0) {
    throw CliError(exit_input, "Cannot use " + role + " '" + path + "': it holds " +
                                   std::to_string(contents.positions.rows()) +
                                   " vertices but no triangles.");
  }
  return contents;
}

void write_mesh_file(const std::string& path, const meshreg::VertexMatrix& positions,
                     const meshreg::TriangleIndices& faces, const meshreg::VertexMatrix* normals) {
  std::string extension = std::filesystem::path(path).extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The extension was lowered first, so "FACE.PLY" is written as binary too. Other extensions are
  // passed on as ASCII.
  const bool binary = extension == ".ply" || extension == ".stl";
  try {
    meshreg::write_mesh(path, positions, faces, extension == ".stl" ? nullptr : normals, nullptr,
                        binary ? meshreg::MeshEncoding::binary : meshreg::MeshEncoding::ascii,
                        "meshreg");
  } catch (const meshreg::RegistrationError& error) {
    throw CliError(exit_output, cli_error_text(error));
  }
}

}  // namespace meshreg::cli
