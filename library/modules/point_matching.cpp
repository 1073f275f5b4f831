/*
 * Runs one correspondence search from start to finish. The settings choose the symmetric or the
 * plain filter, and both are driven through the base class in the same order: parameters, inputs,
 * optional tree, output, update.
 */
#include "modules/point_matching.h"

#include <utility>

#include "modules/correspondence_filter.h"
#include "modules/symmetric_correspondence_filter.h"

namespace registration {

void match_points(const PointFeatures& floating, const WeightVector& floating_flags,
                  const PointFeatures& target, const WeightVector& target_flags,
                  const MatchSettings& settings, PointFeatures& corresponding,
                  WeightVector& corresponding_flags,
                  std::shared_ptr<const NearestNeighbourIndex<6>::Tree> target_tree) {
  auto run = [&](BaseCorrespondenceFilter& filter) {
    filter.set_parameters(settings.neighbour_count, settings.flag_threshold,
                          settings.normalise_before_fusion);
    filter.set_floating_input(floating, floating_flags);
    filter.set_target_input(target, target_flags);
    // The move empties the captured pointer, so run may be called once per match; a second call
    // would find it null and skip the tree.
    if (target_tree) filter.set_target_tree(std::move(target_tree));
    filter.set_output(corresponding, corresponding_flags);
    filter.update();
  };
  if (settings.symmetric) {
    SymmetricCorrespondenceFilter filter;
    run(filter);
  } else {
    CorrespondenceFilter filter;
    run(filter);
  }
}

}  // namespace registration
