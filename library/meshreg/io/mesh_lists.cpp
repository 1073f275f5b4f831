/*
 * Copies the flat lists into matrices with one row per vertex or face; row 2, column 1 comes from
 * index 3 * 2 + 1 = 7.
 */
#include "meshreg/io/mesh_lists.h"

namespace meshreg {

MeshFileContents MeshLists::contents() const {
  MeshFileContents contents;
  const auto n = static_cast<Eigen::Index>(vertex_count());
  contents.positions.resize(n, 3);
  const bool has_normals = !normals.empty();
  // Without normals this matrix has 0 rows; otherwise the list must be as long as positions, since
  // only its emptiness is tested.
  contents.normals.resize(has_normals ? n : 0, 3);
  for (Eigen::Index v = 0; v < n; ++v) {
    for (int c = 0; c < 3; ++c) {
      contents.positions(v, c) = positions[static_cast<size_t>(3 * v + c)];
      if (has_normals) contents.normals(v, c) = normals[static_cast<size_t>(3 * v + c)];
    }
  }
  const auto m = static_cast<Eigen::Index>(face_count());
  contents.faces.resize(m, 3);
  for (Eigen::Index f = 0; f < m; ++f) {
    for (int c = 0; c < 3; ++c) contents.faces(f, c) = corners[static_cast<size_t>(3 * f + c)];
  }
  return contents;
}

}  // namespace meshreg
