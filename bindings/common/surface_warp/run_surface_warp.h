#pragma once

#include <cstdint>

#include "meshreg/core/message_sink.h"

namespace meshreg {

// One visco-elastic deformation step on host buffers, column-major: floating (n x 6, read and
// overwritten with the moved positions and the recomputed normals), corresponding (n x 6,
// positions read), faces (m x 3 zero-based int32 rows of floating), influence and trust weights
// (n each), k neighbours, Gaussian width sigma, viscous and elastic smoothing passes.
//
// Faces the surface leaves out are warned about to `messages`, when given.
// Throws ExchangeError, having written nothing, when a face index lies outside 0 .. n-1, k is not
// in 1 .. n (any k is accepted when n = 0, and nothing happens), sigma is not finite and above 0
// (its square included), or the floating or corresponding positions or either weight vector hold
// NaN or Inf; throws std::bad_alloc when memory runs out, also having written nothing.
void run_surface_warp(float* floating, const float* corresponding, int64_t n, const int32_t* faces,
                      int64_t m, const float* influence_weights, const float* trust_weights,
                      uint64_t neighbour_count, float sigma, uint64_t viscous_passes,
                      uint64_t elastic_passes, MessageSink* messages = nullptr);

}  // namespace meshreg
