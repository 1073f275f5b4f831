#pragma once

// A landmarks file: one landmark per line, either "vertex x y z": a zero-based template vertex
// number (as PLY and OFF number their vertices) and the position on the target where that vertex
// belongs, or "x y z tx ty tz": a point on the template's surface (taken at the closest surface
// point) and its position on the target. One file holds one kind. Fields are separated by
// whitespace or by commas (CSV); '#' starts a comment that runs to the end of the line; blank
// lines are ignored.

#include <string>

#include "meshreg/core/matrix_types.h"
#include "meshreg/engine/landmarks.h"

namespace meshreg::cli {

// The landmarks of the file at `path` for the template `template_vertices`. Throws CliError
// (input) naming the file, and the line where there is one, for a file that cannot be read, a
// line that is neither form (a vertex that is no whole number, a number that is not finite), a
// line of the other kind, a vertex outside the template, a point off the template's surface,
// fewer than three landmarks and landmarks on one line.
meshreg::Landmarks read_landmarks_file(const std::string& path,
                                       const meshreg::VertexMatrix& template_vertices,
                                       const meshreg::TriangleIndices& template_faces);

}  // namespace meshreg::cli
