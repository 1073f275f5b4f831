#include "meshreg/engine/rigid/newton_step.h"

#include <algorithm>

#include "meshreg/core/parallel_chunks.h"
#include "meshreg/engine/correspondence_round.h"
#include "meshreg/engine/rigid/point_to_point_step.h"
#include "meshreg/modules/pose_fit/plane_fit.h"
#include "meshreg/modules/pose_fit/similarity_coordinates.h"

namespace meshreg {
namespace {

// Rounds without a new lowest estimate after which the Newton steps have done what they can.
constexpr int newton_patience = 5;

// Weighted mean squared position distance of the fit's pairs (0 without weight).
double weighted_mean_square(const PointFeatures& floating, const PointFeatures& corresponding,
                            const WeightVector& weights) {
  const WeightedSquares sums = weighted_squares(floating, corresponding, weights);
  return sums.total > 0.0 ? sums.weighted / sums.total : 0.0;
}

// The largest distance the similarity moves a point of `points`.
double largest_move(const PointFeatures& points, const Eigen::Matrix4d& similarity) {
  const Eigen::Matrix3d linear = similarity.topLeftCorner<3, 3>() - Eigen::Matrix3d::Identity();
  const Eigen::Vector3d shift = similarity.topRightCorner<3, 1>();
  return reduce_chunks(
      points.rows(), default_chunk_size, 0.0,
      [&](int64_t begin, int64_t end) {
        double largest = 0.0;
        for (Eigen::Index i = begin; i < end; ++i) {
          const Eigen::Vector3d p = points.row(i).head<3>().cast<double>().transpose();
          largest = std::max(largest, (linear * p + shift).norm());
        }
        return largest;
      },
      [](double a, double b) { return std::max(a, b); });
}

}  // namespace

RigidStepFit NewtonStep::fit(const RigidStepPairs& pairs) {
  RigidStepFit fit;
  const PlaneFit plane =
      fit_to_planes(pairs.moved, pairs.corresponding, pairs.weights, pairs.landmark_rows, scaling_);
  if (newton_ && plane.solved && usable_similarity(plane.point_step))
    take_newton_step(pairs.floating, plane.point_step, fit);
  // Without a Newton step the accelerated pose extrapolates the plain steps and lowers the
  // correspondences' distance.
  if (fit.estimate < 0.0)
    fit.residual = weighted_mean_square(pairs.moved, pairs.corresponding, pairs.weights);
  fit_point_to_point(pairs, scaling_, fit);
  if (fit.estimate < 0.0) fit.image = fit.step;
  return fit;
}

void NewtonStep::take_newton_step(const PointFeatures& floating, const Eigen::Matrix4d& newton,
                                  RigidStepFit& fit) {
  fit.image = newton;
  fit.estimate = largest_move(floating, newton);
  fit.residual = fit.estimate;
  if (fit.estimate < lowest_estimate_) {
    lowest_estimate_ = fit.estimate;
    rounds_since_lowest_ = 0;
  } else {
    ++rounds_since_lowest_;
  }
  if ((newton_from_ >= 0.0 && fit.estimate > newton_from_) ||
      rounds_since_lowest_ >= newton_patience) {
    newton_ = false;
    fit.estimate = -1.0;
  }
}

void NewtonStep::advanced(int iteration, const RigidStepFit& fit) {
  newton_from_ = iteration == 1 ? fit.estimate : -1.0;
}

}  // namespace meshreg
