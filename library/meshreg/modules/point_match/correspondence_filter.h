#pragma once

#include <cstdint>
#include <vector>

#include "meshreg/core/matrix_types.h"
#include "meshreg/modules/point_match/base_correspondence_filter.h"
#include "meshreg/spatial/nearest_neighbour_index.h"

namespace meshreg {

// One-way correspondences: each floating point takes its k nearest target points over all six
// features (position and normal together) and weighs each by
//   a = max(1e-4, (0.5 n.m + 0.5) / max(1e-6, d)),
// d the squared six-feature distance and n.m the dot product of the two stored normals. Opposite
// normals thus get the floor, a coincident point dominates its row.
//
// Usage: set_parameters, set_floating_input, set_target_input, optionally set_output, then update
// (which builds the search tree over the target points given last). Without outputs update stops
// after building the affinities. Requires 1 <= k <= N_t for meaningful results; the setters may
// come in any order.
class CorrespondenceFilter : public BaseCorrespondenceFilter {
 public:
  CorrespondenceFilter();
  ~CorrespondenceFilter() override;

  void set_floating_input(const PointFeatures& features, const WeightVector& flags) override;
  // The search tree over these target points is built by the next update, once, however often
  // the targets are set before it.
  void set_target_input(const PointFeatures& features, const WeightVector& flags) override;
  void set_target_tree(std::shared_ptr<const TargetTree> tree) override;
  void set_parameters(uint64_t neighbour_count, float flag_threshold);
  // One-way: normalise_before_fusion has nothing to act on.
  void set_parameters(uint64_t neighbour_count, float flag_threshold,
                      bool normalise_before_fusion) override;
  void update() override;
  // Rebuilds the affinity matrix from the current search results (row-normalised unless switched
  // off). Throws std::invalid_argument when neighbours are asked for in an empty target set.
  void compute_affinities();

  // Off: the affinity matrix keeps its raw values; update still computes the outputs from the
  // row-normalised matrix.
  void set_normalise_affinities(bool on);

  bool normalise_affinities() const { return normalise_affinities_; }
  uint64_t affinity_entry_count() const { return affinity_entry_count_; }
  const NearestNeighbourIndex<6>& index() const { return index_; }

 private:
  NearestNeighbourIndex<6> index_;
  uint64_t affinity_entry_count_ = 0;
  bool normalise_affinities_ = true;
  // The targets were set since the tree was last built.
  bool tree_stale_ = true;
  // Kept from update to update so that their memory is reused.
  std::vector<int32_t> slot_columns_;
  std::vector<float> slot_values_;
  AffinityRows normalised_;
};

}  // namespace meshreg
