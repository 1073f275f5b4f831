#include "common/exchange/scalar_conversion.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace meshreg {

uint64_t to_count(double value) {
  constexpr double two_to_63 = 9223372036854775808.0;
  constexpr double two_to_64 = 18446744073709551616.0;
  if (!(value > 0.0)) return 0;
  if (value >= two_to_64) return std::numeric_limits<uint64_t>::max();
  if (value >= two_to_63) {
    // Subtracting 2^63 is exact here; the rest fits a signed conversion.
    return static_cast<uint64_t>(static_cast<int64_t>(value - two_to_63)) + (uint64_t{1} << 63);
  }
  return static_cast<uint64_t>(value);
}

float to_single(double value) {
  // A double beyond the single range must not be converted directly (undefined in C++); round it
  // the IEEE way: up to half an ulp above FLT_MAX still gives FLT_MAX, the tie goes to infinity.
  constexpr double overflow_threshold = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103
  if (std::isfinite(value) && std::fabs(value) > static_cast<double>(FLT_MAX)) {
    const float magnitude =
        std::fabs(value) >= overflow_threshold ? std::numeric_limits<float>::infinity() : FLT_MAX;
    return value < 0 ? -magnitude : magnitude;
  }
  return static_cast<float>(value);
}

bool to_flag(double value) {
  return value != 0.0;
}

bool to_single_flag(double value) {
  return to_single(value) != 0.0f;
}

}  // namespace meshreg
