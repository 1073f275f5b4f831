/*
 * Converts face indices held as doubles to 32-bit triangles, checking each value before its cast
 * and throwing at the first bad one.
 */
#include "common/exchange/face_numbers.h"

#include <cmath>
#include <string>

namespace meshreg {

TriangleIndices faces_from_numbers(const std::vector<double>& values, int64_t m,
                                   int64_t vertex_count, const ArgumentChecks& checks,
                                   int argument) {
  TriangleIndices faces(m, 3);
  // Source and matrix are both column-major, so one running index serves both; values must hold at
  // least 3 * m entries.
  for (int64_t i = 0; i < 3 * m; ++i) {
    const double value = values[static_cast<size_t>(i)];
    // Negating the range test also catches NaN.
    if (!(value >= 0.0 && value < static_cast<double>(vertex_count)) ||
        value != std::floor(value)) {
      checks.fail(
          "faceIndex", argument_field(argument, "faces"),
          {ErrorSlot::argument,
           " must hold whole numbers from 0 to " + std::to_string(vertex_count - 1) +
               " (zero-based indices of the " + std::to_string(vertex_count) + " vertices)."});
    }
    faces.data()[i] = static_cast<int32_t>(value);
  }
  return faces;
}

}  // namespace meshreg
