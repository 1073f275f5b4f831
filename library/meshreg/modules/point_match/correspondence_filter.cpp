#include "meshreg/modules/point_match/correspondence_filter.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "meshreg/core/parallel_chunks.h"
#include "meshreg/modules/point_match/affinity_rows.h"

namespace meshreg {

CorrespondenceFilter::CorrespondenceFilter() = default;

CorrespondenceFilter::~CorrespondenceFilter() = default;

void CorrespondenceFilter::set_floating_input(const PointFeatures& features,
                                              const WeightVector& flags) {
  floating_features_ = &features;
  floating_flags_ = &flags;
  floating_count_ = static_cast<uint64_t>(features.rows());
  affinity_entry_count_ = neighbour_count_ * floating_count_;
  index_.set_query_points(features);
}

void CorrespondenceFilter::set_target_input(const PointFeatures& features,
                                            const WeightVector& flags) {
  target_features_ = &features;
  target_flags_ = &flags;
  target_count_ = static_cast<uint64_t>(features.rows());
  affinity_entry_count_ = floating_count_ * neighbour_count_;
  tree_stale_ = true;
}

void CorrespondenceFilter::set_parameters(uint64_t neighbour_count, float flag_threshold) {
  flag_threshold_ = flag_threshold;
  neighbour_count_ = neighbour_count;
  affinity_entry_count_ = neighbour_count_ * floating_count_;
  index_.set_neighbour_count(neighbour_count);
}

void CorrespondenceFilter::set_parameters(uint64_t neighbour_count, float flag_threshold, bool) {
  set_parameters(neighbour_count, flag_threshold);
}

void CorrespondenceFilter::set_target_tree(std::shared_ptr<const TargetTree> tree) {
  index_.set_reference_tree(std::move(tree));
  tree_stale_ = false;
}

void CorrespondenceFilter::set_normalise_affinities(bool on) {
  normalise_affinities_ = on;
}

void CorrespondenceFilter::update() {
  messages_.clear();
  // Built here rather than in set_target_input, so that a tree handed over after the targets
  // replaces it, and targets set several times cost one tree.
  if (tree_stale_ && target_features_ != nullptr) {
    index_.set_reference_points(*target_features_);
    tree_stale_ = false;
  }
  index_.set_query_points(*floating_features_);
  index_.find_neighbours();
  compute_affinities();
  if (corresponding_features_ == nullptr) return;
  if (normalise_affinities_) {
    apply_affinities(rows_);
    return;
  }
  // The outputs are always averages; the raw affinities are kept for the caller.
  normalise_rows(rows_, normalised_);
  apply_affinities(normalised_);
}

void CorrespondenceFilter::compute_affinities() {
  const auto rows = static_cast<Eigen::Index>(floating_count_);
  const auto columns = static_cast<Eigen::Index>(target_count_);
  const auto k = static_cast<Eigen::Index>(neighbour_count_);
  if (columns == 0 && affinity_entry_count_ > 0) {
    // Every neighbour slot would name a column of an empty matrix.
    throw std::invalid_argument("correspondence filter: neighbours asked for in no target points");
  }

  // One slot per neighbour, row by row. A column named twice in a row (only possible with fewer
  // target points than k) is summed into its first slot, in slot order, as setFromTriplets sums
  // duplicates; the later slot is emptied (column -1).
  std::vector<int32_t>& slot_columns = slot_columns_;
  std::vector<float>& slot_values = slot_values_;
  slot_columns.resize(affinity_entry_count_);
  slot_values.resize(affinity_entry_count_);
  // Read in place: nothing changes the index's results while the entries are made.
  const NearestNeighbourIndex<6>::IndexMatrix& neighbours = index_.neighbour_indices();
  const NearestNeighbourIndex<6>::DistanceMatrix& distances = index_.neighbour_distances();
  const PointFeatures& floating = *floating_features_;
  const PointFeatures& target = *target_features_;
  for_each_chunk(rows, default_chunk_size, [&](int64_t begin, int64_t end) {
    for (Eigen::Index i = begin; i < end; ++i) {
      std::fill_n(slot_columns.begin() + i * k, k, -1);
      std::fill_n(slot_values.begin() + i * k, k, 0.0f);
      for (Eigen::Index j = 0; j < k; ++j) {
        const int32_t t = neighbours(i, j);
        const float d = distances(i, j);
        const float c = floating(i, 3) * target(t, 3) + floating(i, 4) * target(t, 4) +
                        floating(i, 5) * target(t, 5);
        const float w = 1.0f / std::max(0.000001f, d);
        float a = (0.5f * c + 0.5f) * w;
        a = std::max(0.0001f, a);
        const auto slot = static_cast<size_t>(i * k + j);
        size_t first = static_cast<size_t>(i * k);
        while (first < slot && slot_columns[first] != t) ++first;
        if (first < slot) {
          slot_values[first] = slot_values[first] + a;
        } else {
          slot_columns[slot] = t;
          slot_values[slot] = a;
        }
      }
    }
  });
  rows_from_slots(rows, k, slot_columns, slot_values, rows_);
  if (normalise_affinities_) normalise_rows(rows_);
  affinity_rows_changed();
}

}  // namespace meshreg
