#pragma once

// Mesh files for the command line: the library's readers and writers (every format mesh_read
// reads), their errors turned into the program's exit statuses.

#include <string>

#include "meshreg/core/matrix_types.h"
#include "meshreg/io/mesh_reader.h"

namespace meshreg::cli {

using meshreg::MeshFileContents;

// Reads a triangle mesh; throws CliError (input) naming `role` and the file when it is missing,
// unreadable, malformed, holds no vertices or no triangles, or a face with other than three
// corners.
MeshFileContents read_mesh_file(const std::string& path, const std::string& role);

// The same for a mesh or a point set: a file without triangles (an OFF or PLY of vertices only)
// is read as points.
MeshFileContents read_points_file(const std::string& path, const std::string& role);

// Writes a mesh in the format of the path's extension (binary PLY and STL, ASCII OBJ and OFF)
// with positions, faces (none for points) and, when given, vertex normals (STL keeps none)
// through a temporary in the same folder. Throws CliError (output) when it cannot be written; a
// previous file then stays.
void write_mesh_file(const std::string& path, const meshreg::VertexMatrix& positions,
                     const meshreg::TriangleIndices& faces, const meshreg::VertexMatrix* normals);

}  // namespace meshreg::cli
