/*
 * Shifts and scales positions by values taken from the target mesh, and rewrites a transformation
 * found in that frame so that it acts on the caller's positions.
 */
#include "meshreg/engine/unit_frame.h"

#include <cmath>

#include "meshreg/mesh/edge_length.h"

namespace meshreg {

UnitFrame UnitFrame::of_target(const VertexMatrix& vertices, const TriangleIndices& faces) {
  Eigen::Vector3d origin = Eigen::Vector3d::Zero();
  if (vertices.rows() > 0) origin = vertices.cast<double>().colwise().mean().transpose();
  const double edge = mean_edge_length(vertices, faces);
  // An edge length of zero or NaN, or one so small that its reciprocal overflows, gives scale 1; a
  // length of 0.25 gives 4.
  const double scale = edge > 0.0 && std::isfinite(1.0 / edge) ? 1.0 / edge : 1.0;
  return UnitFrame(origin, scale);
}

VertexMatrix UnitFrame::to_frame(const VertexMatrix& positions) const {
  VertexMatrix result(positions.rows(), 3);
  for (Eigen::Index r = 0; r < positions.rows(); ++r) {
    const Eigen::RowVector3d p = positions.row(r).cast<double>();
    result.row(r) = ((p - origin_.transpose()) * scale_).cast<float>();
  }
  return result;
}

Eigen::Matrix4d UnitFrame::to_caller(const Eigen::Matrix4d& frame_transformation) const {
  Eigen::Matrix4d into = Eigen::Matrix4d::Identity();
  into.topLeftCorner<3, 3>() *= scale_;
  into.topRightCorner<3, 1>() = -scale_ * origin_;
  Eigen::Matrix4d out_of = Eigen::Matrix4d::Identity();
  out_of.topLeftCorner<3, 3>() /= scale_;
  out_of.topRightCorner<3, 1>() = origin_;
  // Applied right to left: p becomes scale * (p - origin), is transformed, then divided by scale
  // and shifted back by origin.
  return out_of * frame_transformation * into;
}

}  // namespace meshreg
