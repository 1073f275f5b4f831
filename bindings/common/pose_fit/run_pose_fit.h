#pragma once

#include <cstdint>

#include "meshreg/core/message_sink.h"

namespace meshreg {

// One weighted rigid (optionally scaled) alignment step on host buffers, column-major:
// floating (n x 6, read and overwritten with the transformed features), corresponding (n x 6,
// positions read), weights (n), transformation (16 values, overwritten with the fitted 4 x 4).
// A skipped fit is warned about to `messages`, when given.
// Throws ExchangeError, having written nothing, when the floating or corresponding positions or
// the weights hold NaN or Inf; std::bad_alloc when memory runs out, also having written nothing.
void run_pose_fit(float* floating, int64_t n, const float* corresponding, const float* weights,
                  float* transformation, bool scaling, MessageSink* messages = nullptr);

}  // namespace meshreg
