/*
 * Pairs the floating points with the target and weighs how far each pair can be trusted. The
 * update leaves correspondences, flags and weights in members that the two measures read, so it
 * has to run first.
 */
#include "engine/correspondence_round.h"

#include <cmath>
#include <limits>

#include "modules/inlier_weight_estimator.h"

namespace registration {

void CorrespondenceRound::update(const PointFeatures& floating, const WeightVector& floating_flags,
                                 const PreparedTarget& target,
                                 const CorrespondenceSettings& settings) {
  const Eigen::Index n = floating.rows();
  resize_or_empty(corresponding_, n, 6);
  resize_or_empty(flags_, n, 1);
  MatchSettings match;
  match.symmetric = settings.symmetric;
  match.neighbour_count = static_cast<uint64_t>(settings.neighbours);
  match.flag_threshold = settings.flag_threshold;
  match.normalise_before_fusion = settings.normalise_before_fusion;
  matcher_.match(floating, floating_flags, target.features(), target.flags(), match, corresponding_,
                 flags_, target.tree());

  // The estimator reads the correspondences and flags just written, so it must follow the match.
  InlierWeightEstimator estimator;
  estimator.set_inputs(floating, corresponding_, flags_);
  estimator.set_output(weights_);
  estimator.set_parameters(settings.inlier_kappa, settings.use_normals);
  estimator.update();
}

// Weighted root mean square distance over positions alone, in the units of floating, which must
// have the rows given to update. Distances 1 and 3 with weights 1 and 0.5 give sqrt(5.5 / 1.5),
// about 1.91.
double CorrespondenceRound::rms(const PointFeatures& floating) const {
  double weighted = 0.0;
  double total = 0.0;
  for (Eigen::Index i = 0; i < floating.rows(); ++i) {
    const double w = weights_[i];
    const Eigen::Vector3d d =
        (floating.row(i).head<3>().cast<double>() - corresponding_.row(i).head<3>().cast<double>())
            .transpose();
    weighted += w * d.squaredNorm();
    total += w;
  }
  // With no weight at all the residual is NaN, which the plateau test treats as no plateau.
  return total > 0.0 ? std::sqrt(weighted / total) : std::numeric_limits<double>::quiet_NaN();
}

double CorrespondenceRound::inlier_share() const {
  if (weights_.size() == 0) return 0.0;
  Eigen::Index inliers = 0;
  // Exactly 0.5 counts as an inlier: weights 1, 0.5, 0.2 and 0 give a share of 0.5.
  for (Eigen::Index i = 0; i < weights_.size(); ++i) inliers += weights_[i] >= 0.5f ? 1 : 0;
  return static_cast<double>(inliers) / static_cast<double>(weights_.size());
}

}  // namespace registration
