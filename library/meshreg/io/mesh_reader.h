#pragma once

#include <string>

#include "meshreg/core/matrix_types.h"
#include "meshreg/io/mesh_file.h"

namespace meshreg {

// What a mesh file holds, as the caller receives it.
struct MeshFileContents {
  VertexMatrix positions;  // N x 3
  TriangleIndices faces;   // M x 3, zero-based, in the file's order and winding
  VertexMatrix normals;    // N x 3 when the file has vertex normals, 0 x 3 otherwise
};

// Reads an OBJ, PLY (ASCII or binary, either byte order), OFF (text or binary) or STL (ASCII or
// binary) file, chosen by its extension, exactly as written: vertices and faces come in the
// file's order and winding, none dropped, merged, reordered or invented, or the file is refused.
// STL, which lists corners per facet, has corners with the same bits merged into one vertex, in
// order of first appearance. Vertex normals come from PLY nx/ny/nz, NOFF, and OBJ normals that
// give each vertex one normal (see docs/mesh_files.md); STL facet normals are not used.
//
// Throws RegistrationError "<module>:<mnemonic>", naming the file, when the name or extension is
// not usable (fileName, format), the file is missing (fileNotFound), is no regular file after
// following links, a directory, device or pipe (notAFile), is unreadable, empty (emptyFile), has
// a face with other than three corners (notTriangles), or is malformed: a value that is not a
// number, not finite or too large for single precision, data that ends early or goes on after
// what the file's counts list, a face that names a vertex the file does not have, a header that
// does not parse, or no vertices at all. The message names the line (text files) or the element
// and its byte offset (binary files) and the cause.
MeshFileContents read_mesh(const std::string& path, const std::string& module = "mesh_read");

}  // namespace meshreg
