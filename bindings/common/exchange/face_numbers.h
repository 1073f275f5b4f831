#pragma once

// Triangles given as numbers of any class (double, int32, ...), as the mesh helpers accept them.

#include <cstdint>
#include <vector>

#include "common/exchange/argument_checks.h"
#include "meshreg/core/matrix_types.h"

namespace meshreg {

// The m x 3 column-major values as zero-based triangles. Throws ExchangeError
// "<module>:faceIndex" unless every value is a whole number from 0 to vertex_count - 1.
TriangleIndices faces_from_numbers(const std::vector<double>& values, int64_t m,
                                   int64_t vertex_count, const ArgumentChecks& checks,
                                   int argument);

}  // namespace meshreg
