#pragma once

#include <string>

#include "core/matrix_types.h"
#include "exchange/mesh_file.h"

namespace registration {

// Writes a triangle mesh as OBJ, PLY, OFF or STL, chosen by the extension of `path`, through
// OpenMesh's writers. `normals` (N x 3) and `colours` (N x 3) may be null. Binary encoding exists
// for PLY and STL; STL stores neither vertex normals nor colours (each facet gets the unit normal
// of its corners). ASCII files carry 9 significant digits, so every single value reads back
// exactly. The faces are written as given: non-manifold and degenerate triangles included.
//
// Throws ExchangeError "mesh_write:<mnemonic>", having written nothing, when the file name or
// extension is not usable, the encoding or the data does not fit the format, the faces name rows
// outside 0 .. N-1, positions or normals hold NaN or Inf, the row counts differ, the path is a
// directory; and, possibly with a partial file left, when the file cannot be written.
void run_mesh_write(const std::string& path, const VertexMatrix& positions,
                    const TriangleIndices& faces, const VertexMatrix* normals,
                    const ColourMatrix* colours, MeshEncoding encoding);

}  // namespace registration
