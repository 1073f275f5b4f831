#pragma once

// e^x for a block of doubles, two at a time where SSE2 is there, one at a time otherwise, with
// the same operations either way (so the same bits). Accurate to about one unit in the last place
// of double precision: results rounded to single precision afterwards come out as from std::exp,
// except for a double result within that error of a rounding boundary of single precision.
//
// Arguments below -200 are taken as -200 (e^-200 is below the smallest single-precision value
// times any factor the library multiplies it by); arguments must not exceed 700.

#include <cstdint>

namespace registration {

void exponential_block(const double* x, double* y, int64_t count);

}  // namespace registration
