#pragma once

// How far the points of a round moved.

#include "meshreg/core/matrix_types.h"

namespace meshreg {

// The largest distance a point moved from `before` to `after` (positions only; both have the
// same rows). 0 without points. The same on every thread count.
double largest_shift(const PointFeatures& after, const PointFeatures& before);

}  // namespace meshreg
