#pragma once

#include <string>

#include "core/matrix_types.h"
#include "io/mesh_file.h"

namespace registration {

// What a mesh file holds, as the caller receives it.
struct MeshFileContents {
  VertexMatrix positions;  // N x 3
  TriangleIndices faces;   // M x 3, zero-based, in the file's order and winding
  VertexMatrix normals;    // N x 3 when the file has vertex normals, 0 x 3 otherwise
};

// Reads an OBJ, PLY (ASCII or binary), OFF or STL file, chosen by its extension, through
// OpenMesh's readers (one read at a time in the process: they share state). Vertices and faces
// come exactly as the file lists them (STL, which lists corners per facet, has its equal corners
// merged by the reader, in order of first appearance).
//
// Throws RegistrationError "<module>:<mnemonic>", naming the file, when the name or extension is
// not usable (fileName, format), the file is missing (fileNotFound), is no regular file after
// following links, a directory, device or pipe (notAFile), is unreadable, empty (emptyFile) or
// malformed, holds no vertices, a face with other than three corners (notTriangles) or a corner
// that is no vertex of the file (malformed).
MeshFileContents read_mesh(const std::string& path, const std::string& module = "mesh_read");

}  // namespace registration
