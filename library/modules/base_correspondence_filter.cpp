#include "modules/base_correspondence_filter.h"

#include <iostream>

#include "modules/affinity_operations.h"

namespace registration {

BaseCorrespondenceFilter::BaseCorrespondenceFilter() = default;

BaseCorrespondenceFilter::~BaseCorrespondenceFilter() = default;

void BaseCorrespondenceFilter::set_floating_input(const PointFeatures&, const WeightVector&) {}

void BaseCorrespondenceFilter::set_target_input(const PointFeatures&, const WeightVector&) {}

void BaseCorrespondenceFilter::set_parameters(uint64_t, float, bool) {}

void BaseCorrespondenceFilter::set_parameters(uint64_t, float) {}

void BaseCorrespondenceFilter::update() {}

void BaseCorrespondenceFilter::compute_affinities() {}

void BaseCorrespondenceFilter::set_output(PointFeatures& features, WeightVector& flags) {
  corresponding_features_ = &features;
  corresponding_flags_ = &flags;
}

void BaseCorrespondenceFilter::apply_affinities() {
  PointFeatures& features = *corresponding_features_;
  WeightVector& flags = *corresponding_flags_;
  // Row by row, each row's terms in ascending column order: the same sums as the column-major
  // sparse products, computed in parallel.
  const AffinityRows rows = rows_of(affinity_);
  multiply_affinity_features(rows, *target_features_, features);
  multiply_affinity_values(rows, *target_flags_, flags);

  const float threshold = flag_threshold_;
  if (threshold >= 1.0f) {
    // Averaged flags of 0/1 never exceed 1, so no flag survives; the caller is told and the
    // threshold is used as given.
    std::cerr << "corresponding flag threshold equals " << threshold
              << " but has to be between 0.0 and 1.0!" << std::endl;
  }
  for (Eigen::Index i = 0; i < flags.size(); ++i) flags[i] = flags[i] > threshold ? 1.0f : 0.0f;
  flags = flags.cwiseProduct(*floating_flags_);
}

}  // namespace registration
