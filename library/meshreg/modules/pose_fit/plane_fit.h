#pragma once

// One Gauss-Newton step of a weighted point-to-plane fit of a similarity: the rotation, shift and
// (optionally) uniform scale that bring every floating point onto the tangent plane of its
// corresponding point, that is, minimise
//
//   sum_i w_i ((s R p_i + t - q_i) . n_i)^2
//
// with n_i the corresponding normal. A point-to-point fit of soft correspondences stops where the
// correspondences' own sampling pulls it; the planes let a point slide along the surface, so the
// fixed point is the surface's, and the rounds reach it in a few steps.
//
// The residual is linearised about the identity, p -> p + s (p - c) + w x (p - c) + t with c the
// weighted centroid of the floating points; the 6 x 6 (7 x 7 with scale) normal equations are
// gathered in double, in fixed chunks added in chunk order (the same bits for every thread
// count), with the rotation and log-scale coordinates measured in units of the points' RMS radius
// so that every coordinate is a length. The step is then made exact: the rotation of w (axis
// times angle) and the scale exp(s), so it is always a proper similarity of positive scale.
//
// The last `point_pairs` rows pull point onto point (landmark pairs: each one is three planes,
// one per axis). When the planes leave a coordinate undetermined (a flat or a round target
// slides along itself, a sphere turns freely) or the sums are not finite, there is no step:
// `solved` is false and the caller takes the point-to-point fit instead.

#include <Eigen/Core>

#include "meshreg/core/matrix_types.h"

namespace meshreg {

struct PlaneFit {
  using Vector = Eigen::Matrix<double, 7, 1>;
  // Whether the planes determine every coordinate of the similarity.
  bool solved = false;
  // The step, to apply to the floating points (identity unless solved).
  Eigen::Matrix4d step = Eigen::Matrix4d::Identity();
  // The step's coordinates (see similarity_coordinates.h) about the centre, and that centre and
  // radius (zero unless solved).
  Vector coordinates = Vector::Zero();
  // The step the same normal equations give for the whole gaps q - p instead of their normal
  // components (to apply to the floating points; identity unless solved), and its coordinates.
  // It vanishes exactly where a point-to-point fit of these pairs leaves the pose as it is, and
  // it lets a point slide along its plane as the correspondences do when the pose moves; see
  // point_step_rounds.h.
  Eigen::Matrix4d point_step = Eigen::Matrix4d::Identity();
  Vector point_coordinates = Vector::Zero();
  Eigen::Vector3d centre = Eigen::Vector3d::Zero();
  double radius = 0.0;
  // Weighted mean squared distance of the floating points from their planes before the step
  // (point pairs: the squared distance), 0 without weight.
  double residual = 0.0;
};

// `floating`, `corresponding`: positions in columns 1-3, the corresponding unit normals in
// columns 4-6 of `corresponding` (normalised again here; a pair without a normal is left out);
// `weights`: one per row.
PlaneFit fit_to_planes(const PointFeatures& floating, const PointFeatures& corresponding,
                       const WeightVector& weights, Eigen::Index point_pairs, bool scaling);

// The rounds' correspondences change by jumps (a neighbour set, an inlier weight): where the fixed
// point of the point-to-plane rounds lies on such a jump, full Gauss-Newton steps leap across it
// and back for ever, each as long as the last. A step that turns back on the one before (their
// coordinates more than 120 degrees apart) is therefore shortened: to half the share of its full
// length that the step before was taken at (1/2, 1/4, ... while the steps keep turning back), so
// the leaps shrink and the rounds settle on the jump. A step that does not turn back is whole.
class PlaneStepDamping {
 public:
  // The step to take for a solved fit of this round.
  Eigen::Matrix4d step(const PlaneFit& fit, bool scaling);

 private:
  PlaneFit::Vector last_ = PlaneFit::Vector::Zero();
  double share_ = 1.0;
};

}  // namespace meshreg
