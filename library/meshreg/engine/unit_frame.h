#pragma once

// The frame the registration computes in: positions centred on the target's centroid and scaled so
// that the target's mean edge length is 1.
//
// The modules compare positions with unit normals and bound their noise estimate to 0.1 .. 10,
// which suits a point spacing of about one unit; in this frame a scan in any unit behaves like
// that. Centring keeps the numbers small wherever the data sits (scanner or world coordinates far
// from the origin), so single precision keeps its resolution.

#include <Eigen/Core>

#include "meshreg/core/matrix_types.h"

namespace meshreg {

class UnitFrame {
 public:
  UnitFrame() = default;
  UnitFrame(const Eigen::Vector3d& origin, double scale) : origin_(origin), scale_(scale) {}

  // Centroid of the vertices, scale 1 / mean edge length (1 when the mesh has no edge length).
  static UnitFrame of_target(const VertexMatrix& vertices, const TriangleIndices& faces);

  const Eigen::Vector3d& origin() const { return origin_; }
  double scale() const { return scale_; }

  // Caller's positions into the frame and back, computed in double.
  VertexMatrix to_frame(const VertexMatrix& positions) const;
  template <class Positions>
  VertexMatrix from_frame(const Eigen::MatrixBase<Positions>& positions) const {
    VertexMatrix result(positions.rows(), 3);
    for (Eigen::Index r = 0; r < positions.rows(); ++r) {
      const Eigen::RowVector3d p = positions.row(r).template cast<double>();
      result.row(r) = (p / scale_ + origin_.transpose()).template cast<float>();
    }
    return result;
  }

  // A transformation of frame positions as one of the caller's positions: F^-1 T F.
  Eigen::Matrix4d to_caller(const Eigen::Matrix4d& frame_transformation) const;

 private:
  Eigen::Vector3d origin_ = Eigen::Vector3d::Zero();
  double scale_ = 1.0;
};

}  // namespace meshreg
