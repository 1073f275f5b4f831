/*
 * Sums triangle areas in double precision. The cross product of two edge vectors is as long as
 * twice the area, hence the single halving at the end; without faces the result is 0.
 */
#include "meshreg/mesh/surface_area.h"

#include <Eigen/Geometry>

namespace meshreg {

double surface_area(const VertexMatrix& vertices, const TriangleIndices& faces) {
  double twice = 0.0;
  for (Eigen::Index f = 0; f < faces.rows(); ++f) {
    const Eigen::Vector3d a = vertices.row(faces(f, 0)).cast<double>().transpose();
    const Eigen::Vector3d b = vertices.row(faces(f, 1)).cast<double>().transpose();
    const Eigen::Vector3d c = vertices.row(faces(f, 2)).cast<double>().transpose();
    twice += (b - a).cross(c - a).norm();
  }
  return 0.5 * twice;
}

}  // namespace meshreg
