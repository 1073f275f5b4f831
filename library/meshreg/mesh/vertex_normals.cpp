#include "meshreg/mesh/vertex_normals.h"

#include <vector>

#include "meshreg/core/parallel_chunks.h"

namespace meshreg {

using Positions = Eigen::Matrix<double, Eigen::Dynamic, 3>;

Positions vertex_normals(const Positions& vertices, const TriangleIndices& faces) {
  const Eigen::Index face_count = faces.rows();
  // The unit normal of every triangle, on all threads; zero for a triangle without area.
  std::vector<Eigen::Vector3d> units(static_cast<size_t>(face_count));
  for_each_chunk(face_count, default_chunk_size, [&](int64_t begin, int64_t end) {
    for (Eigen::Index f = begin; f < end; ++f) {
      const Eigen::Vector3d a = vertices.row(faces(f, 0)).transpose();
      const Eigen::Vector3d b = vertices.row(faces(f, 1)).transpose();
      const Eigen::Vector3d c = vertices.row(faces(f, 2)).transpose();
      const Eigen::Vector3d cross = (b - a).cross(c - a);
      const double length = cross.norm();
      units[static_cast<size_t>(f)] =
          length > 0.0 ? Eigen::Vector3d(cross / length) : Eigen::Vector3d::Zero();
    }
  });
  // Every vertex sums its triangles' normals in triangle order, whatever the thread count (a
  // zero adds nothing); the three sums of a vertex side by side in memory.
  std::vector<Eigen::Vector3d> totals(static_cast<size_t>(vertices.rows()),
                                      Eigen::Vector3d::Zero());
  for (Eigen::Index f = 0; f < face_count; ++f) {
    const Eigen::Vector3d& unit = units[static_cast<size_t>(f)];
    for (int corner = 0; corner < 3; ++corner)
      totals[static_cast<size_t>(faces(f, corner))] += unit;
  }
  Positions sums(vertices.rows(), 3);
  for_each_chunk(vertices.rows(), default_chunk_size, [&](int64_t begin, int64_t end) {
    for (Eigen::Index v = begin; v < end; ++v) {
      const Eigen::Vector3d& total = totals[static_cast<size_t>(v)];
      const double length = total.norm();
      if (length > 0.0) {
        sums.row(v) = (total / length).transpose();
      } else {
        sums.row(v).setZero();
      }
    }
  });
  return sums;
}

VertexMatrix vertex_normals(const VertexMatrix& vertices, const TriangleIndices& faces) {
  return vertex_normals(Positions(vertices.cast<double>()), faces).cast<float>();
}

}  // namespace meshreg
