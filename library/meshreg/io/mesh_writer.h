#pragma once

#include <string>

#include "meshreg/core/matrix_types.h"
#include "meshreg/io/mesh_file.h"

namespace meshreg {

// Writes a triangle mesh as OBJ, PLY, OFF or STL, chosen by the extension of `path`, through
// OpenMesh's writers (one write at a time in the process: they share state). `normals` (N x 3)
// and `colours` (N x 3) may be null. Binary encoding exists for PLY and STL; STL stores neither
// vertex normals nor colours (each facet gets the unit normal of its corners, zero for a facet
// without area). ASCII files carry 9 significant digits, so every single value reads back
// exactly. The faces are written as given: non-manifold and degenerate triangles included.
//
// The file is written atomically (io/atomic_file.h): readers never see a part of it, and a write
// that fails leaves the previous file as it was.
//
// Throws RegistrationError "<module>:<mnemonic>", having written nothing, when the file name or
// extension is not usable, the encoding or the data does not fit the format, the faces name rows
// outside 0 .. N-1, positions or normals hold NaN or Inf, the row counts differ, the path is a
// directory (notAFile); and "<module>:cannotWrite" when the file cannot be written.
void write_mesh(const std::string& path, const VertexMatrix& positions,
                const TriangleIndices& faces, const VertexMatrix* normals,
                const ColourMatrix* colours, MeshEncoding encoding,
                const std::string& module = "mesh_write");

}  // namespace meshreg
