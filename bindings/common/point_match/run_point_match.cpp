#include "common/point_match/run_point_match.h"

#include "common/exchange/argument_checks.h"
#include "common/exchange/host_buffer.h"
#include "common/exchange/kept_workspace.h"
#include "meshreg/core/matrix_types.h"
#include "meshreg/modules/point_match/point_matching.h"

namespace meshreg {

void run_point_match(const float* floating_features, const float* target_features,
                     int64_t floating_count, int64_t target_count, const float* floating_flags,
                     const float* target_flags, float* corresponding_features,
                     float* corresponding_flags, bool symmetric, uint64_t neighbour_count,
                     float flag_threshold, bool normalise_before_fusion, MessageSink* messages) {
  const ArgumentChecks checks("point_match");
  // All six features enter the search and the averages, the flags the averaged flags: a NaN would
  // pair points arbitrarily in the tree and spread into every result.
  checks.finite_columns(1, "floating features", floating_features, floating_count, 6, 0, 5);
  checks.finite_columns(2, "target features", target_features, target_count, 6, 0, 5);
  checks.finite_columns(3, "floating flags", floating_flags, floating_count, 1, 0, 0);
  checks.finite_columns(4, "target flags", target_flags, target_count, 1, 0, 0);
  checks.unit_interval(3, "floating flags", floating_flags, floating_count);
  checks.unit_interval(4, "target flags", target_flags, target_count);
  checks.finite_scalar(9, "flag threshold", flag_threshold);
  checks.neighbour_count(8, neighbour_count, static_cast<uint64_t>(target_count), "target points");
  if (symmetric) {
    checks.neighbour_count(8, neighbour_count, static_cast<uint64_t>(floating_count),
                           "floating points");
  }

  const PointFeatures floating = copy_in<PointFeatures>(floating_features, floating_count);
  const PointFeatures target = copy_in<PointFeatures>(target_features, target_count);
  const WeightVector floating_flag_vector = copy_in<WeightVector>(floating_flags, floating_count);
  const WeightVector target_flag_vector = copy_in<WeightVector>(target_flags, target_count);
  PointFeatures corresponding = copy_in<PointFeatures>(corresponding_features, floating_count);
  WeightVector corresponding_flag_vector =
      copy_in<WeightVector>(corresponding_flags, floating_count);

  MatchSettings settings;
  settings.symmetric = symmetric;
  settings.neighbour_count = neighbour_count;
  settings.flag_threshold = flag_threshold;
  settings.normalise_before_fusion = normalise_before_fusion;
  // The trees, neighbour lists and affinities of the call before are rebuilt in their memory.
  static KeptWorkspace<PointMatcher> kept;
  KeptWorkspace<PointMatcher>::Lease matcher(kept);
  matcher->set_message_sink(messages);
  matcher->match(floating, floating_flag_vector, target, target_flag_vector, settings,
                 corresponding, corresponding_flag_vector);
  // The kept matcher outlives this call's sink.
  matcher->set_message_sink(nullptr);
  checks.finite_result("corresponding features", corresponding.data(), corresponding.size());
  checks.finite_result("corresponding flags", corresponding_flag_vector.data(),
                       corresponding_flag_vector.size());

  // The filter keeps one output row per floating point, so the shapes are those copied in.
  copy_back(corresponding, corresponding_features);
  copy_back(corresponding_flag_vector, corresponding_flags);
}

}  // namespace meshreg
