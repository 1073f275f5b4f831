#pragma once

#include <cstdint>

#include "meshreg/core/message_sink.h"

namespace meshreg {

// Inlier weights of n correspondences on host buffers, column-major: floating and corresponding
// (n x 6 each, read), flags (n, read; the starting weights), weights (n, overwritten with the
// inlier weights; its contents on entry are not used). kappa is the residual distance, in units of
// the estimated scale, at which a pair's inlier probability in one pass is one half; use_normals
// also multiplies every weight by the agreement of the pair's normals and warns (to `messages`,
// when given) when they disagree on average.
// Throws ExchangeError, having written nothing, when any feature of either set or any flag is NaN
// or Inf; std::bad_alloc when memory runs out, also having written nothing.
void run_match_trust(const float* floating, const float* corresponding, int64_t n,
                     const float* flags, float* weights, float kappa, bool use_normals,
                     MessageSink* messages = nullptr);

}  // namespace meshreg
