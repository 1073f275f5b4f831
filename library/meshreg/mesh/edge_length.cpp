#include "meshreg/mesh/edge_length.h"

namespace meshreg {

double mean_edge_length(const VertexMatrix& vertices, const TriangleIndices& faces) {
  if (faces.rows() == 0) return 0.0;
  double sum = 0.0;
  // Edge by edge as the corners run (first-second, second-third, third-first), all triangles per
  // edge position in turn.
  for (int corner = 0; corner < 3; ++corner) {
    for (Eigen::Index f = 0; f < faces.rows(); ++f) {
      const Eigen::Vector3d a = vertices.row(faces(f, corner)).cast<double>();
      const Eigen::Vector3d b = vertices.row(faces(f, (corner + 1) % 3)).cast<double>();
      sum += (a - b).norm();
    }
  }
  return sum / static_cast<double>(3 * faces.rows());
}

}  // namespace meshreg
