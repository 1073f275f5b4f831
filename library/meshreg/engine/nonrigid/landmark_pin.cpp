/*
 * Closes the gap that landmarks still have to their targets by moving the whole surface with a
 * smooth field. The gaps are measured at the anchored points, a linear system with one row per
 * landmark turns them into Gaussian coefficients, and the weighted Gaussians then shift each
 * vertex before the normals are rebuilt.
 */
#include "meshreg/engine/nonrigid/landmark_pin.h"

#include <Eigen/Cholesky>
#include <algorithm>
#include <cmath>

#include "meshreg/mesh/vertex_normals.h"

namespace meshreg {

double pin_landmarks(PointFeatures& floating, const TriangleIndices& faces,
                     const LandmarkAnchors& anchors, const PointFeatures& targets, double width) {
  const Eigen::Index count = anchors.size();
  if (count == 0 || !(width > 0.0)) return 0.0;
  const PointFeatures points = anchored_features(floating, anchors);
  const Eigen::MatrixXd centres = points.leftCols<3>().cast<double>();
  const Eigen::MatrixXd offsets = targets.leftCols<3>().cast<double>() - centres;
  const double largest = offsets.rowwise().norm().maxCoeff();
  auto kernel = [&](const Eigen::RowVector3d& a, const Eigen::RowVector3d& b) {
    // One width away from a landmark the factor is exp(-0.5), about 0.61; three widths away it is
    // about 0.01.
    return std::exp(-(a - b).squaredNorm() / (2.0 * width * width));
  };
  // Interpolation of the offsets by Gaussians at the landmarks: K c = offsets. A small ridge keeps
  // landmarks that (nearly) coincide solvable; they then share their offset.
  Eigen::MatrixXd k(count, count);
  for (Eigen::Index i = 0; i < count; ++i)
    for (Eigen::Index j = 0; j < count; ++j) k(i, j) = kernel(centres.row(i), centres.row(j));
  k.diagonal().array() += 1e-9;
  const Eigen::MatrixXd coefficients = k.ldlt().solve(offsets);
  // No vertex has moved yet, so a failed solve leaves the surface and its normals as they were.
  if (!coefficients.allFinite()) return largest;
  for (Eigen::Index v = 0; v < floating.rows(); ++v) {
    const Eigen::RowVector3d p = floating.row(v).head<3>().cast<double>();
    Eigen::RowVector3d move = Eigen::RowVector3d::Zero();
    for (Eigen::Index j = 0; j < count; ++j)
      move += kernel(p, centres.row(j)) * coefficients.row(j);
    floating.row(v).head<3>() = (p + move).cast<float>();
  }
  const VertexMatrix positions = floating.leftCols<3>();
  floating.rightCols<3>() = vertex_normals(positions, faces);
  return largest;
}

}  // namespace meshreg
