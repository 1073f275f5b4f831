/*
 * Matches two point sets in both directions and fuses the results. The push filter goes from
 * floating to target and the pull filter from target to floating; update() runs both, fuses their
 * affinities, then derives the output features and binary flags. Inputs are kept as pointers, so
 * they must outlive update().
 */
#include "modules/symmetric_correspondence_filter.h"

#include <utility>

#include "modules/affinity_operations.h"

namespace registration {

SymmetricCorrespondenceFilter::SymmetricCorrespondenceFilter() = default;

SymmetricCorrespondenceFilter::~SymmetricCorrespondenceFilter() = default;

void SymmetricCorrespondenceFilter::set_parameters(uint64_t neighbour_count, float flag_threshold,
                                                   bool normalise_before_fusion) {
  neighbour_count_ = neighbour_count;
  flag_threshold_ = flag_threshold;
  normalise_before_fusion_ = normalise_before_fusion;
  push_filter_.set_parameters(neighbour_count, flag_threshold);
  pull_filter_.set_parameters(neighbour_count, flag_threshold);
  // The sub-filters leave their affinities unnormalised, so update() alone decides whether rows
  // are normalised before fusion.
  push_filter_.set_normalise_affinities(false);
  pull_filter_.set_normalise_affinities(false);
}

void SymmetricCorrespondenceFilter::set_floating_input(const PointFeatures& features,
                                                       const WeightVector& flags) {
  floating_features_ = &features;
  floating_flags_ = &flags;
  floating_count_ = static_cast<uint64_t>(features.rows());
  push_filter_.set_floating_input(features, flags);
  pull_filter_.set_target_input(features, flags);
}

void SymmetricCorrespondenceFilter::set_target_input(const PointFeatures& features,
                                                     const WeightVector& flags) {
  target_features_ = &features;
  target_flags_ = &flags;
  target_count_ = static_cast<uint64_t>(features.rows());
  push_filter_.set_target_input(features, flags);
  pull_filter_.set_floating_input(features, flags);
}

void SymmetricCorrespondenceFilter::set_target_tree(std::shared_ptr<const TargetTree> tree) {
  // Only the push filter searches the target points; the pull filter's target is the floating set,
  // which this tree does not describe.
  push_filter_.set_target_tree(std::move(tree));
}

void SymmetricCorrespondenceFilter::update() {
  // The sub-filters were handed their inputs by the setters.
  // The pull filter's outputs: only its flags (the pull flags of the target points) are used.
  const auto target_rows = static_cast<Eigen::Index>(target_count_);
  PointFeatures pull_features(target_rows, 6);
  WeightVector pull_flags(target_rows);
  pull_filter_.set_output(pull_features, pull_flags);

  push_filter_.update();
  pull_filter_.update();

  affinity_ = push_filter_.affinity();
  AffinityMatrix pull = pull_filter_.affinity();
  if (normalise_before_fusion_) {
    normalise_affinity_rows(affinity_);
    normalise_affinity_rows(pull);
  }
  fuse_affinities(affinity_, pull);

  // One value per floating point: the pull flags of the target points, weighted by its row of the
  // fused affinities.
  const WeightVector pulled = affinity_ * pull_flags;
  apply_affinities();
  WeightVector& flags = *corresponding_flags_;
  flags = flags.cwiseProduct(pulled);
  // The comparison is strict: with a threshold of 0.9, a product of 1.0 and 0.8 gives 0, and so
  // does exactly 0.9.
  for (Eigen::Index i = 0; i < flags.size(); ++i) {
    flags[i] = flags[i] > flag_threshold_ ? 1.0f : 0.0f;
  }
}

}  // namespace registration
