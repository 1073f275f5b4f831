#pragma once

#include <cstdint>

#include "meshreg/mesh/mesh_decimation.h"

namespace meshreg {

// Simplifies the mesh (vertices n x 3, zero-based faces m x 3, column-major host buffers) to at
// most vertex_count vertices. Throws ExchangeError "mesh_decimate:<mnemonic>" for non-finite
// positions or face indices outside 0 .. n - 1. Faces left out are warned about to `messages`,
// when given.
DecimatedMesh run_mesh_decimate(const float* vertices, int64_t n, const int32_t* faces, int64_t m,
                                uint64_t vertex_count, MessageSink* messages = nullptr);

}  // namespace meshreg
