#include "meshreg/modules/point_match/base_correspondence_filter.h"

#include <sstream>

#include "meshreg/core/parallel_chunks.h"
#include "meshreg/modules/point_match/affinity_rows.h"

namespace meshreg {

BaseCorrespondenceFilter::BaseCorrespondenceFilter() = default;

BaseCorrespondenceFilter::~BaseCorrespondenceFilter() = default;

void BaseCorrespondenceFilter::set_output(PointFeatures& features, WeightVector& flags) {
  corresponding_features_ = &features;
  corresponding_flags_ = &flags;
}

const AffinityMatrix& BaseCorrespondenceFilter::affinity() const {
  if (!affinity_current_) {
    affinity_ = matrix_of(rows_, static_cast<Eigen::Index>(target_count_));
    affinity_current_ = true;
  }
  return affinity_;
}

void BaseCorrespondenceFilter::affinity_rows_changed() {
  affinity_ = AffinityMatrix();
  affinity_current_ = false;
}

void BaseCorrespondenceFilter::apply_affinities(const AffinityRows& rows) {
  multiply_affinity_features(rows, *target_features_, *corresponding_features_);
  average_flags(rows, *target_flags_, flag_threshold_, *floating_flags_, *corresponding_flags_);
}

void BaseCorrespondenceFilter::average_flags(const AffinityRows& rows,
                                             const WeightVector& target_flags, float threshold,
                                             const WeightVector& floating_flags,
                                             WeightVector& flags) {
  multiply_affinity_values(rows, target_flags, flags);
  threshold_flags(threshold, floating_flags, flags);
}

void BaseCorrespondenceFilter::threshold_flags(float threshold, const WeightVector& floating_flags,
                                               WeightVector& flags) {
  if (threshold >= 1.0f) {
    // Averaged flags of 0/1 never exceed 1, so no flag survives; the caller is told and the
    // threshold is used as given.
    std::ostringstream line;
    line << "corresponding flag threshold equals " << threshold
         << " but has to be between 0.0 and 1.0!";
    messages_.send(MessageKind::warning, "point_match", line.str());
  }
  for_each_chunk(flags.size(), default_chunk_size, [&](int64_t begin, int64_t end) {
    for (Eigen::Index i = begin; i < end; ++i) {
      flags[i] = (flags[i] > threshold ? 1.0f : 0.0f) * floating_flags[i];
    }
  });
}

}  // namespace meshreg
