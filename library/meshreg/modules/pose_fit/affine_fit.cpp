/*
 * Solves the fit in closed form in two passes over the rows: the first finds the weighted
 * centroids, the second gathers moments about them, which give the linear part and then the
 * translation.
 */
#include "meshreg/modules/pose_fit/affine_fit.h"

#include <Eigen/LU>
#include <cmath>

namespace meshreg {

bool fit_affine(const PointFeatures& from, const PointFeatures& to, const WeightVector& weights,
                double ridge, Eigen::Matrix4d& affine) {
  Eigen::Vector3d from_sum = Eigen::Vector3d::Zero();
  Eigen::Vector3d to_sum = Eigen::Vector3d::Zero();
  double total = 0.0;
  Eigen::Index positive = 0;
  for (Eigen::Index i = 0; i < from.rows(); ++i) {
    const double w = weights[i];
    // Negated so that a NaN weight is skipped too; the second pass repeats the test to cover the
    // same rows.
    if (!(w > 0.0)) continue;
    from_sum += w * from.row(i).head<3>().cast<double>().transpose();
    to_sum += w * to.row(i).head<3>().cast<double>().transpose();
    total += w;
    ++positive;
  }
  if (positive < 4 || !(total > 0.0) || !std::isfinite(total)) return false;
  const Eigen::Vector3d from_centre = from_sum / total;
  const Eigen::Vector3d to_centre = to_sum / total;
  // Centred second moments: no cancellation, wherever the points sit.
  Eigen::Matrix3d from_moment = Eigen::Matrix3d::Zero();
  Eigen::Matrix3d cross_moment = Eigen::Matrix3d::Zero();
  for (Eigen::Index i = 0; i < from.rows(); ++i) {
    const double w = weights[i];
    if (!(w > 0.0)) continue;
    const Eigen::Vector3d p = from.row(i).head<3>().cast<double>().transpose() - from_centre;
    const Eigen::Vector3d c = to.row(i).head<3>().cast<double>().transpose() - to_centre;
    from_moment += w * p * p.transpose();
    cross_moment += w * c * p.transpose();
  }
  // Scales with the weights and the squared extent: ridge 0.01 and trace 300 give 1.
  const double damping = ridge * from_moment.trace() / 3.0;
  const Eigen::Matrix3d identity = Eigen::Matrix3d::Identity();
  // Damping both factors pulls towards the identity: where both moments vanish, damping / damping
  // leaves 1.
  const Eigen::Matrix3d linear =
      (cross_moment + damping * identity) * (from_moment + damping * identity).inverse();
  Eigen::Matrix4d result = Eigen::Matrix4d::Identity();
  result.topLeftCorner<3, 3>() = linear;
  result.topRightCorner<3, 1>() = to_centre - linear * from_centre;
  // A non-finite position with positive weight ends up here.
  if (!result.allFinite()) return false;
  affine = result;
  return true;
}

}  // namespace meshreg
