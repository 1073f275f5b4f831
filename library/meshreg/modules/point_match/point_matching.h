#pragma once

// One correspondence step, as point_match computes it and as every round of a registration
// does: the one-way or the symmetric filter over the floating and target points.

#include <cstdint>
#include <memory>

#include "meshreg/core/matrix_types.h"
#include "meshreg/modules/point_match/correspondence_filter.h"
#include "meshreg/modules/point_match/symmetric_correspondence_filter.h"
#include "meshreg/spatial/nearest_neighbour_index.h"

namespace meshreg {

struct MatchSettings {
  bool symmetric = true;
  uint64_t neighbour_count = 3;
  float flag_threshold = 0.9f;
  bool normalise_before_fusion = true;  // symmetric only
};

// Writes the corresponding features (N_f x 6) and flags (N_f) of the floating points.
// `target_tree`, when given, is a tree built over exactly `target` (NearestNeighbourIndex<6>::
// build_tree), searched instead of building one. Requires 1 <= k <= N_t (symmetric: also <= N_f).
void match_points(const PointFeatures& floating, const WeightVector& floating_flags,
                  const PointFeatures& target, const WeightVector& target_flags,
                  const MatchSettings& settings, PointFeatures& corresponding,
                  WeightVector& corresponding_flags,
                  std::shared_ptr<const NearestNeighbourIndex<6>::Tree> target_tree = nullptr,
                  MessageSink* sink = nullptr);

// match_points for a caller that matches again and again (every round of a registration): the
// filters, their trees and their working memory are kept from call to call. The results are
// those of match_points.
class PointMatcher {
 public:
  void match(const PointFeatures& floating, const WeightVector& floating_flags,
             const PointFeatures& target, const WeightVector& target_flags,
             const MatchSettings& settings, PointFeatures& corresponding,
             WeightVector& corresponding_flags,
             std::shared_ptr<const NearestNeighbourIndex<6>::Tree> target_tree = nullptr);

  // Receives the messages of every match (nullptr: none but messages()); not owned.
  void set_message_sink(MessageSink* sink);
  // The warning lines of the last match.
  const std::vector<Message>& messages() const { return last_->messages(); }

 private:
  CorrespondenceFilter one_way_;
  SymmetricCorrespondenceFilter symmetric_;
  const BaseCorrespondenceFilter* last_ = &one_way_;
};

}  // namespace meshreg
