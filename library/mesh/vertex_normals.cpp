/*
 * Sums unit face normals at the corners of their triangles in double precision, then rescales each
 * vertex sum to unit length. The single-precision overload widens its input, runs the same code
 * and rounds the result.
 */
#include "mesh/vertex_normals.h"

namespace registration {

using Positions = Eigen::Matrix<double, Eigen::Dynamic, 3>;

Positions vertex_normals(const Positions& vertices, const TriangleIndices& faces) {
  Positions sums = Positions::Zero(vertices.rows(), 3);
  for (Eigen::Index f = 0; f < faces.rows(); ++f) {
    const Eigen::Vector3d a = vertices.row(faces(f, 0)).transpose();
    const Eigen::Vector3d b = vertices.row(faces(f, 1)).transpose();
    const Eigen::Vector3d c = vertices.row(faces(f, 2)).transpose();
    const Eigen::Vector3d cross = (b - a).cross(c - a);
    const double length = cross.norm();
    // Written as a negation so that a NaN length is skipped as well as the zero cross product of a
    // triangle without area.
    if (!(length > 0.0)) continue;
    const Eigen::RowVector3d unit = (cross / length).transpose();
    for (int corner = 0; corner < 3; ++corner) sums.row(faces(f, corner)) += unit;
  }
  for (Eigen::Index v = 0; v < vertices.rows(); ++v) {
    const double length = sums.row(v).norm();
    if (length > 0.0) {
      sums.row(v) /= length;
    } else {
      sums.row(v).setZero();
    }
  }
  return sums;
}

VertexMatrix vertex_normals(const VertexMatrix& vertices, const TriangleIndices& faces) {
  return vertex_normals(Positions(vertices.cast<double>()), faces).cast<float>();
}

}  // namespace registration
