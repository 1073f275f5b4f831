#include "mesh/vertex_normals.h"

namespace registration {

VertexMatrix vertex_normals(const VertexMatrix& vertices, const TriangleIndices& faces) {
  Eigen::Matrix<double, Eigen::Dynamic, 3> sums =
      Eigen::Matrix<double, Eigen::Dynamic, 3>::Zero(vertices.rows(), 3);
  for (Eigen::Index f = 0; f < faces.rows(); ++f) {
    const Eigen::Vector3d a = vertices.row(faces(f, 0)).cast<double>();
    const Eigen::Vector3d b = vertices.row(faces(f, 1)).cast<double>();
    const Eigen::Vector3d c = vertices.row(faces(f, 2)).cast<double>();
    const Eigen::Vector3d cross = (b - a).cross(c - a);
    const double length = cross.norm();
    if (!(length > 0.0)) continue;
    const Eigen::RowVector3d unit = (cross / length).transpose();
    for (int corner = 0; corner < 3; ++corner) sums.row(faces(f, corner)) += unit;
  }
  VertexMatrix normals(vertices.rows(), 3);
  for (Eigen::Index v = 0; v < vertices.rows(); ++v) {
    const double length = sums.row(v).norm();
    normals.row(v) = length > 0.0 ? (sums.row(v) / length).cast<float>().eval()
                                  : Eigen::RowVector3f::Zero().eval();
  }
  return normals;
}

}  // namespace registration
