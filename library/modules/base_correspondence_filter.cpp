#include "modules/base_correspondence_filter.h"

#include <iostream>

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

namespace {

// affinity x target features in one walk over the stored affinities, all six columns at once: every
// result element adds its terms in the same order as Eigen's column-by-column sparse product (over
// the affinity matrix's columns, from a zero start), so the results are the same bits, but the
// affinities are read once instead of six times and each term updates one contiguous result row.
void multiply_features(const AffinityMatrix& affinity, const PointFeatures& target,
                       PointFeatures& result) {
  Eigen::Matrix<float, 6, Eigen::Dynamic> sums =
      Eigen::Matrix<float, 6, Eigen::Dynamic>::Zero(6, affinity.rows());
  for (Eigen::Index t = 0; t < affinity.outerSize(); ++t) {
    const Eigen::Matrix<float, 6, 1> features = target.row(t).transpose();
    for (AffinityMatrix::InnerIterator entry(affinity, t); entry; ++entry) {
      sums.col(entry.row()) += entry.value() * features;
    }
  }
  result = sums.transpose();
}

}  // namespace

void BaseCorrespondenceFilter::apply_affinities() {
  PointFeatures& features = *corresponding_features_;
  WeightVector& flags = *corresponding_flags_;
  multiply_features(affinity_, *target_features_, features);
  flags = affinity_ * (*target_flags_);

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
