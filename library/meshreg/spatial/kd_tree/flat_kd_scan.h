#pragma once

// The scan of a run of point groups of a flat k-d tree (flat_kd_layout.h), shared by its searches:
// four distances at once, each summed dimension by dimension from 0 as nanoflann's L2 metric
// sums it, so every lane holds the very bits nanoflann computes for its point.

#include <array>
#include <cstdint>

#include "meshreg/spatial/kd_tree/flat_kd_layout.h"

namespace meshreg {

// Bit i set where lane i of a comparison of FourLanes holds.
template <class Mask>
unsigned lane_mask(Mask mask) {
#if defined(__SSE__)
  return static_cast<unsigned>(__builtin_ia32_movmskps(reinterpret_cast<FourLanes>(mask)));
#else
  return (mask[0] & 1u) | (mask[1] & 2u) | (mask[2] & 4u) | (mask[3] & 8u);
#endif
}

// nanoflann's choice at a split along `value` (the query's coordinate in the split dimension):
// whether the first child is the near one, and the squared distance from the query to the far
// child's side of the gap [low, high].
struct SplitSide {
  bool first_is_near;
  float cut;
};
template <class Node>
inline SplitSide split_side(const Node& node, float value) {
  const float below = value - node.low;
  const float above = value - node.high;
  const bool first_is_near = below + above < 0;
  return {first_is_near, first_is_near ? above * above : below * below};
}

// The start of a search from the root, as nanoflann's computeInitialDistances makes it: each
// coordinate four times over in `spread`, the per-dimension squared distances from the query to
// the tree's bounding box in `bounds`, and their sum (dimension by dimension) returned.
template <int D>
inline float start_from_root(const FlatKdLayout<D>& tree, const float* query,
                             std::array<FourLanes, D>& spread, std::array<float, D>& bounds) {
  float bound = 0.0f;
  for (int d = 0; d < D; ++d) {
    spread[d] = FourLanes{query[d], query[d], query[d], query[d]};
    bounds[d] = 0.0f;
    if (query[d] < tree.low[d]) {
      bounds[d] = (query[d] - tree.low[d]) * (query[d] - tree.low[d]);
      bound += bounds[d];
    }
    if (query[d] > tree.high[d]) {
      bounds[d] = (query[d] - tree.high[d]) * (query[d] - tree.high[d]);
      bound += bounds[d];
    }
  }
  return bound;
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

}  // namespace meshreg
