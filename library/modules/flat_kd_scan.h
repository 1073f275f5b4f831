#pragma once

// The scan of a run of point groups of a flat k-d tree (flat_kd_layout.h), shared by its searches:
// four distances at once, each summed dimension by dimension from 0 as nanoflann's L2 metric
// sums it, so every lane holds the very bits nanoflann computes for its point.

#include <array>
#include <cstdint>

#include "modules/flat_kd_layout.h"

namespace registration {

// Bit i set where lane i of a comparison of FourLanes holds.
template <class Mask>
unsigned lane_mask(Mask mask) {
#if defined(__SSE__)
  return static_cast<unsigned>(__builtin_ia32_movmskps(reinterpret_cast<FourLanes>(mask)));
#else
  return (mask[0] & 1u) | (mask[1] & 2u) | (mask[2] & 4u) | (mask[3] & 8u);
#endif
}

// Calls offer(distance, slot) for every point of groups [group, end) nearer than worst() read
// at the start of its group (`query`: each coordinate four times over); offer decides whether
// the point still enters. A group is ruled out by its first three terms when they already reach
// worst(): the other terms are not negative and rounding is monotone.
template <int D, class Worst, class Offer>
inline void scan_groups(const FlatKdLayout<D>& tree, uint32_t group, uint32_t end,
                        const std::array<FourLanes, D>& query, const Worst& worst,
                        const Offer& offer) {
  // The positions, which in the 6-D search make most of a distance, come first.
  constexpr int partial_dimensions = D < 3 ? D : 3;
  const FourLanes* coordinates = &tree.groups[static_cast<size_t>(group) * D];
  for (; group != end; ++group, coordinates += D) {
    const float bound = worst();
    const FourLanes limit = FourLanes{bound, bound, bound, bound};
    FourLanes distances = FourLanes{0.0f, 0.0f, 0.0f, 0.0f};
#pragma GCC unroll 8
    for (int d = 0; d < partial_dimensions; ++d) {
      const FourLanes difference = query[d] - coordinates[d];
      distances += difference * difference;
    }
    if (lane_mask(distances < limit) == 0) continue;
#pragma GCC unroll 8
    for (int d = partial_dimensions; d < D; ++d) {
      const FourLanes difference = query[d] - coordinates[d];
      distances += difference * difference;
    }
    unsigned candidates = lane_mask(distances < limit);
    while (candidates != 0) {
      const unsigned i = static_cast<unsigned>(__builtin_ctz(candidates));
      candidates &= candidates - 1;
      offer(distances[i], 4 * group + i);
    }
  }
}

}  // namespace registration
