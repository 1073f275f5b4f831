#pragma once

#include <cstdint>

#include "meshreg/core/message_sink.h"

namespace meshreg {

// One correspondence step on host buffers, column-major. Reads the floating features
// (floating_count x 6), target features (target_count x 6) and their flags (one per point);
// overwrites the corresponding features (floating_count x 6) and corresponding flags
// (floating_count), whose incoming contents do not matter. `symmetric` selects the two-way filter,
// where normalise_before_fusion applies; k is the number of neighbours searched.
//
// A flag threshold of 1 or more is warned about to `messages`, when given.
// Throws ExchangeError, having written nothing, when k is not between 1 and the target count (in
// symmetric mode also the floating count), or when a feature or flag holds NaN or Inf;
// std::bad_alloc when memory runs out, also having written nothing.
void run_point_match(const float* floating_features, const float* target_features,
                     int64_t floating_count, int64_t target_count, const float* floating_flags,
                     const float* target_flags, float* corresponding_features,
                     float* corresponding_flags, bool symmetric, uint64_t neighbour_count,
                     float flag_threshold, bool normalise_before_fusion,
                     MessageSink* messages = nullptr);

}  // namespace meshreg
