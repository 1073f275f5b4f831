/*
 * Runs one correspondence step by choosing a filter, pointing it at the caller's matrices and
 * updating it. PointMatcher keeps both filters between calls, so every match sets parameters,
 * inputs and outputs afresh before update reads them. match_points does the same through a matcher
 * that lives for one call.
 */
#include "meshreg/modules/point_match/point_matching.h"

#include <utility>

namespace meshreg {

void PointMatcher::match(const PointFeatures& floating, const WeightVector& floating_flags,
                         const PointFeatures& target, const WeightVector& target_flags,
                         const MatchSettings& settings, PointFeatures& corresponding,
                         WeightVector& corresponding_flags,
                         std::shared_ptr<const NearestNeighbourIndex<6>::Tree> target_tree) {
  BaseCorrespondenceFilter& filter = settings.symmetric
                                         ? static_cast<BaseCorrespondenceFilter&>(symmetric_)
                                         : static_cast<BaseCorrespondenceFilter&>(one_way_);
  filter.set_parameters(settings.neighbour_count, settings.flag_threshold,
                        settings.normalise_before_fusion);
  filter.set_floating_input(floating, floating_flags);
  filter.set_target_input(target, target_flags);
  // Must follow set_target_input, which marks the tree as stale; handing one over clears that
  // mark, so update searches it instead of building its own.
  if (target_tree) filter.set_target_tree(std::move(target_tree));
  filter.set_output(corresponding, corresponding_flags);
  // Set before update, so that messages() refers to this match's filter even if update throws.
  last_ = &filter;
  filter.update();
}

void PointMatcher::set_message_sink(MessageSink* sink) {
  // Both filters get the sink because each match may pick either one.
  one_way_.set_message_sink(sink);
  symmetric_.set_message_sink(sink);
}

void match_points(const PointFeatures& floating, const WeightVector& floating_flags,
                  const PointFeatures& target, const WeightVector& target_flags,
                  const MatchSettings& settings, PointFeatures& corresponding,
                  WeightVector& corresponding_flags,
                  std::shared_ptr<const NearestNeighbourIndex<6>::Tree> target_tree,
                  MessageSink* sink) {
  // The matcher's own message list is gone on return, so warnings reach the caller through the
  // sink alone.
  PointMatcher matcher;
  matcher.set_message_sink(sink);
  matcher.match(floating, floating_flags, target, target_flags, settings, corresponding,
                corresponding_flags, std::move(target_tree));
}

}  // namespace meshreg
