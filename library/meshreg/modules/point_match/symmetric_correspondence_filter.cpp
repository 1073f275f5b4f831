#include "meshreg/modules/point_match/symmetric_correspondence_filter.h"

#include <utility>

#include "meshreg/core/parallel_chunks.h"
#include "meshreg/modules/point_match/affinity_rows.h"

namespace meshreg {

SymmetricCorrespondenceFilter::SymmetricCorrespondenceFilter() = default;

SymmetricCorrespondenceFilter::~SymmetricCorrespondenceFilter() = default;

void SymmetricCorrespondenceFilter::set_parameters(uint64_t neighbour_count, float flag_threshold,
                                                   bool normalise_before_fusion) {
  neighbour_count_ = neighbour_count;
  flag_threshold_ = flag_threshold;
  normalise_before_fusion_ = normalise_before_fusion;
  push_filter_.set_parameters(neighbour_count, flag_threshold);
  pull_filter_.set_parameters(neighbour_count, flag_threshold);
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
  push_filter_.set_target_tree(std::move(tree));
}

void SymmetricCorrespondenceFilter::update() {
  messages_.clear();
  // The sub-filters were handed their inputs by the setters and keep their raw affinities.
  push_filter_.update();
  pull_filter_.update();

  // The pull flags of the target points, averaged over their normalised pull rows as the pull
  // filter's own outputs would be.
  normalise_rows(pull_filter_.affinity_rows(), pull_);
  average_flags(pull_, *floating_flags_, flag_threshold_, *target_flags_, pull_flags_);

  // The fused rows, normalised, and the averages over them, row by row.
  const auto floating_rows = static_cast<Eigen::Index>(floating_count_);
  RowAverages averages;
  averages.features = target_features_;
  averages.averaged_features = corresponding_features_;
  averages.values = {target_flags_, &pull_flags_};
  averages.averaged_values = {corresponding_flags_, &pulled_};
  if (normalise_before_fusion_) {
    normalise_rows(push_filter_.affinity_rows(), push_);
    transpose_rows(pull_, floating_rows, pull_transposed_, relist_space_);
    sum_normalise_average(push_, pull_transposed_, rows_, averages);
  } else {
    transpose_rows(pull_filter_.affinity_rows(), floating_rows, pull_transposed_, relist_space_);
    sum_normalise_average(push_filter_.affinity_rows(), pull_transposed_, rows_, averages);
  }
  affinity_rows_changed();
  // A floating point keeps its flag where its pushed flags and the flags pulled back to it both
  // hold.
  threshold_flags(flag_threshold_, *floating_flags_, *corresponding_flags_, &pulled_);
}

}  // namespace meshreg
