#pragma once

#include <cstdint>

#include "meshreg/core/matrix_types.h"
#include "meshreg/modules/point_match/base_correspondence_filter.h"
#include "meshreg/modules/point_match/correspondence_filter.h"

namespace meshreg {

// Correspondences found in both directions: the push filter takes the k nearest target points of
// every floating point, the pull filter the k nearest floating points of every target point. The
// pull affinities, transposed, are added to the push affinities and the rows normalised, so a
// floating point is also drawn towards target points that chose it. A floating point's flag is 1
// when its own flag, the averaged target flags and the averaged pull flags of the target points
// all pass the threshold.
//
// Usage: set_parameters (the three-argument form, which also switches the sub-filters' own row
// normalisation off), set_floating_input, set_target_input, set_output, then update. The outputs
// must be set: update always writes them. Requires 1 <= k <= min(N_f, N_t).
class SymmetricCorrespondenceFilter : public BaseCorrespondenceFilter {
 public:
  SymmetricCorrespondenceFilter();
  ~SymmetricCorrespondenceFilter() override;

  void set_floating_input(const PointFeatures& features, const WeightVector& flags) override;
  void set_target_input(const PointFeatures& features, const WeightVector& flags) override;
  // The tree of the push direction (floating points searching the targets); the pull direction
  // searches the floating points, which move, and builds its tree in every update.
  void set_target_tree(std::shared_ptr<const TargetTree> tree) override;
  void set_parameters(uint64_t neighbour_count, float flag_threshold,
                      bool normalise_before_fusion) override;
  void update() override;

  bool normalise_before_fusion() const { return normalise_before_fusion_; }
  // After update: the push filter's affinity is the raw N_f x N_t push matrix, the pull filter's
  // the raw N_t x N_f pull matrix. Neither has outputs: update averages what it needs itself.
  const CorrespondenceFilter& push_filter() const { return push_filter_; }
  const CorrespondenceFilter& pull_filter() const { return pull_filter_; }

 private:
  CorrespondenceFilter push_filter_;
  CorrespondenceFilter pull_filter_;
  bool normalise_before_fusion_ = false;
  // Kept from update to update so that their memory is reused.
  AffinityRows push_;
  AffinityRows pull_;
  AffinityRows pull_transposed_;
  RelistSpace relist_space_;
  WeightVector pull_flags_;
  WeightVector pulled_;
};

}  // namespace meshreg
