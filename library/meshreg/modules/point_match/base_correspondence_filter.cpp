/*
 * Turns affinity rows into the outputs that the correspondence filters share. A derived filter
 * fills rows_, reports the change through affinity_rows_changed, and gets its flags either from
 * apply_affinities in one go or from threshold_flags after averaging them itself. The sparse
 * matrix is a cache over rows_, rebuilt by affinity() once it has been marked out of date.
 */
#include "meshreg/modules/point_match/base_correspondence_filter.h"

#include <sstream>

#include "meshreg/core/parallel_chunks.h"
#include "meshreg/core/threads.h"
#include "meshreg/modules/point_match/affinity_rows.h"

namespace meshreg {
namespace {

// 1 where an averaged flag is above the threshold, 0 elsewhere, times the floating point's flag.
float thresholded(float average, float threshold, float floating_flag) {
  // The comparison is strict: with threshold 0.5 an average of 0.5 gives 0, while 0.75 gives the
  // floating flag itself, which need not be 1.
  return (average > threshold ? 1.0f : 0.0f) * floating_flag;
}

}  // namespace

BaseCorrespondenceFilter::BaseCorrespondenceFilter() = default;

BaseCorrespondenceFilter::~BaseCorrespondenceFilter() = default;

void BaseCorrespondenceFilter::set_output(PointFeatures& features, WeightVector& flags) {
  corresponding_features_ = &features;
  corresponding_flags_ = &flags;
}

const AffinityMatrix& BaseCorrespondenceFilter::affinity() const {
  // The reference handed out is to the cached member, so the next affinity_rows_changed empties
  // the matrix a caller still holds.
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
  // Inputs and outputs are dereferenced unchecked, so callers test for missing outputs first.
  multiply_affinity_features(rows, *target_features_, *corresponding_features_);
  average_flags(rows, *target_flags_, flag_threshold_, *floating_flags_, *corresponding_flags_);
}

void BaseCorrespondenceFilter::average_flags(const AffinityRows& rows,
                                             const WeightVector& target_flags, float threshold,
                                             const WeightVector& floating_flags,
                                             WeightVector& flags) {
  // The average and its threshold in one pass: each row's flag depends on that row alone.
  const Eigen::Index count = rows.row_count();
  // Sized before the parallel loop, in which each row writes its own element. flags must not be
  // target_flags, which rows read at arbitrary columns.
  resize_or_empty(flags, count, 1);
  warn_of_threshold(threshold);
  const ScopedThreadCount threads(light_pass_threads(count));
  for_each_chunk(count, default_chunk_size, [&](int64_t begin, int64_t end) {
    for (Eigen::Index i = begin; i < end; ++i) {
      flags[i] = thresholded(row_value_sum(rows, target_flags, i), threshold, floating_flags[i]);
    }
  });
}

void BaseCorrespondenceFilter::threshold_flags(float threshold, const WeightVector& floating_flags,
                                               WeightVector& flags, const WeightVector* gate) {
  warn_of_threshold(threshold);
  const ScopedThreadCount threads(light_pass_threads(flags.size()));
  for_each_chunk(flags.size(), default_chunk_size, [&](int64_t begin, int64_t end) {
    for (Eigen::Index i = begin; i < end; ++i) {
      flags[i] = thresholded(flags[i], threshold, floating_flags[i]);
      // The flag is already thresholded, so the gate decides among the survivors: with threshold
      // 0.9 and flag 1, a gate of 0.8 gives 0 and one of 0.95 gives 1.
      if (gate) flags[i] = flags[i] * (*gate)[i] > threshold ? 1.0f : 0.0f;
    }
  });
}

void BaseCorrespondenceFilter::warn_of_threshold(float threshold) {
  if (threshold < 1.0f) return;
  // Averaged flags of 0/1 never exceed 1, so no flag survives; the caller is told and the
  // threshold is used as given.
  std::ostringstream line;
  line << "corresponding flag threshold equals " << threshold
       << " but has to be between 0.0 and 1.0!";
  messages_.send(MessageKind::warning, "point_match", line.str());
}

}  // namespace meshreg
