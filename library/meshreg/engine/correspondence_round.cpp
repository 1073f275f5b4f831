/*
 * Pairs floating points with the target, weighs the pairs, and condenses them into two fit
 * measures. An update fills the correspondences and flags through the matcher, then the weights
 * through the estimator, which reads both. The measures use what the last update stored, so they
 * need one to have run first.
 */
#include "meshreg/engine/correspondence_round.h"

#include <cmath>
#include <limits>

#include "meshreg/core/parallel_chunks.h"
#include "meshreg/core/threads.h"
#include "meshreg/modules/match_trust/inlier_weight_estimator.h"

namespace meshreg {

void CorrespondenceRound::update(const PointFeatures& floating, const WeightVector& floating_flags,
                                 const PreparedTarget& target,
                                 const CorrespondenceSettings& settings) {
  const Eigen::Index n = floating.rows();
  // One row per floating point in both outputs, so row i of each belongs to floating row i.
  resize_or_empty(corresponding_, n, 6);
  resize_or_empty(flags_, n, 1);
  MatchSettings match;
  match.symmetric = settings.symmetric;
  match.neighbour_count = static_cast<uint64_t>(settings.neighbours);
  match.flag_threshold = settings.flag_threshold;
  match.normalise_before_fusion = settings.normalise_before_fusion;
  matcher_.set_message_sink(sink_);
  matcher_.match(floating, floating_flags, target.features(), target.flags(), match, corresponding_,
                 flags_, target.tree());

  // Must follow the match, whose correspondences and flags are its inputs. The estimator lives
  // only for this call, so the captured pointer to this round does not outlast it.
  InlierWeightEstimator estimator;
  estimator.set_inputs(floating, corresponding_, flags_);
  estimator.set_output(weights_);
  estimator.set_parameters(settings.inlier_kappa, settings.use_normals);
  estimator.set_message_sink(sink_);
  if (warnings_)
    estimator.set_warning_sink([this](const std::string& text) { warnings_->add(text); });
  estimator.update();
}

WeightedSquares weighted_squares(const PointFeatures& floating, const PointFeatures& corresponding,
                                 const WeightVector& weights) {
  const ScopedThreadCount threads(light_pass_threads(floating.rows()));
  return reduce_chunks(
      floating.rows(), default_chunk_size, WeightedSquares{},
      [&](int64_t begin, int64_t end) {
        WeightedSquares sums;
        for (Eigen::Index i = begin; i < end; ++i) {
          const double w = weights[i];
          const Eigen::Vector3d d = (floating.row(i).head<3>().cast<double>() -
                                     corresponding.row(i).head<3>().cast<double>())
                                        .transpose();
          // Squared distances of 4 and 100 with weights 1 and 0 add up to weighted 4 and total 1,
          // an RMS of 2.
          sums.weighted += w * d.squaredNorm();
          sums.total += w;
        }
        return sums;
      },
      [](WeightedSquares sum, const WeightedSquares& other) {
        sum.weighted += other.weighted;
        sum.total += other.total;
        return sum;
      });
}

// Nothing is matched again here: passing points moved since the last update measures them against
// the old partners. The row count must still be that of the update.
double CorrespondenceRound::rms(const PointFeatures& floating) const {
  const WeightedSquares sums = weighted_squares(floating, corresponding_, weights_);
  return sums.total > 0.0 ? std::sqrt(sums.weighted / sums.total)
                          : std::numeric_limits<double>::quiet_NaN();
}

double CorrespondenceRound::inlier_share() const {
  // Without weights the share is 0 rather than 0 divided by 0.
  if (weights_.size() == 0) return 0.0;
  const ScopedThreadCount threads(light_pass_threads(weights_.size()));
  const int64_t inliers = reduce_chunks(
      weights_.size(), default_chunk_size, int64_t{0},
      [&](int64_t begin, int64_t end) {
        int64_t count = 0;
        // The threshold itself counts: weights 1, 0.5, 0.49 and 0 give 2 inliers, a share of 0.5.
        // Integer counts add up exactly, however the rows are split into chunks.
        for (Eigen::Index i = begin; i < end; ++i) count += weights_[i] >= 0.5f ? 1 : 0;
        return count;
      },
      [](int64_t sum, int64_t other) { return sum + other; });
  return static_cast<double>(inliers) / static_cast<double>(weights_.size());
}

}  // namespace meshreg
