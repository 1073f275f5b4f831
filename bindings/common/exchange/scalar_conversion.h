#pragma once

// Conversions of a host scalar (always delivered as a 64-bit float) into the values the modules
// compute with.

#include <cstdint>

namespace meshreg {

// Truncation toward zero over the whole unsigned 64-bit range (2.7 gives 2; values from 2^63 up
// keep their top bit). NaN and negative values give 0 and values of 2^64 or more the largest
// count; the gateways reject those before converting.
uint64_t to_count(double value);

// Rounding to the nearest single-precision value; magnitudes beyond the single range round to the
// largest finite value or to infinity, as IEEE rounding does.
float to_single(double value);

// True when the value is not equal to 0; NaN counts as true, +0 and -0 as false.
bool to_flag(double value);

// Like to_flag, but the value is first rounded to single precision, so 1e-50 gives false.
bool to_single_flag(double value);

}  // namespace meshreg
