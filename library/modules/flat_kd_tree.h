#pragma once

// A nanoflann k-d tree laid out for searching: the tree nanoflann builds (the same splits, the same
// leaves, built on several threads by flat_kd_build.h), as one array of nodes in depth-first
// order and one block of coordinates in leaf order. The search makes the very decisions nanoflann's
// own search makes (the same child first, the same bound, the same relative tolerance, the same
// distance arithmetic, in the same order), so it finds the same neighbours in the same order, ties
// included. It is cheaper in three ways: the nodes are small and lie together; nanoflann's
// recursion runs as one loop over a stack of the far sides put aside; and a leaf's points lie
// together in groups of four, each group dimension by dimension, so that four distances are
// computed at once with the same float operations, in the same order, as nanoflann's metric
// computes one, and one comparison picks the points of a group that can enter the result.

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/matrix_types.h"
#include "modules/flat_kd_build.h"
#include "modules/flat_kd_layout.h"

namespace registration {

template <int D>
class FlatKdTree {
 public:
  // The most points a leaf may hold.
  static constexpr int max_leaf_size = 64;

  // A far side put aside during a search: its root, cell bound and per-dimension distances.
  struct Pending {
    std::array<float, D> bounds;
    uint32_t node;
    float bound;
  };
  // Scratch space of search(), sized by it; one per thread, reused from query to query.
  using SearchStack = std::vector<Pending>;

  // Builds nanoflann's tree over the rows of `points` (which need only live during the call),
  // reusing the memory of the tree built before. leaf_size is at most max_leaf_size.
  void build(const PointMatrixView& points, int leaf_size) {
    if (leaf_size < 1 || leaf_size > max_leaf_size) {
      tree_ = FlatKdLayout<D>();
      throw std::invalid_argument("FlatKdTree: leaf size out of range");
    }
    build_flat_kd_layout<D>(points, leaf_size, tree_, space_);
  }

  bool empty() const { return tree_.nodes.empty(); }

  // Offers the points near `query` (D coordinates) to `result`, a nanoflann-style result set,
  // exactly as nanoflann's findNeighbors would with the relative tolerance `tolerance`.
  template <class ResultSet>
  void search(const float* query, float tolerance, ResultSet& result) const {
    SearchStack pending;
    search(query, tolerance, result, pending);
  }

  // The same with the caller's scratch space, which saves an allocation per query.
  template <class ResultSet>
  void search(const float* query, float tolerance, ResultSet& result, SearchStack& pending) const {
    if (tree_.nodes.empty()) return;
    const float scale = 1 + tolerance;
    std::array<Lanes, D> spread;  // each coordinate four times over, for a leaf's groups
    // nanoflann's per-dimension distances from the query to the current cell, and their sum.
    Distances bounds{};
    float bound = 0.0f;
    for (int d = 0; d < D; ++d) {
      spread[d] = Lanes{query[d], query[d], query[d], query[d]};
      if (query[d] < tree_.low[d]) {
        bounds[d] = (query[d] - tree_.low[d]) * (query[d] - tree_.low[d]);
        bound += bounds[d];
      }
      if (query[d] > tree_.high[d]) {
        bounds[d] = (query[d] - tree_.high[d]) * (query[d] - tree_.high[d]);
        bound += bounds[d];
      }
    }
    // nanoflann's recursion as a loop: walking down, the far side of every split is put aside
    // with the cell bound and distances it would be searched with; as there, it is searched once
    // the near side is done, and only if its bound times the tolerance is within the worst held.
    if (pending.size() < tree_.depth) pending.resize(tree_.depth);
    size_t waiting = 0;
    uint32_t at = 0;
    for (;;) {
      const Node* n = &tree_.nodes[at];
      for (; n->dimension >= 0; n = &tree_.nodes[at]) {
        const int d = n->dimension;
        const float value = query[d];
        const float below = value - n->low;
        const float above = value - n->high;
        const bool first_is_near = below + above < 0;
        const float cut = first_is_near ? above * above : below * below;
        Pending& far = pending[waiting++];
        far.node = first_is_near ? n->link : at + 1;
        far.bound = bound + cut - bounds[d];
        far.bounds = bounds;
        far.bounds[d] = cut;
        at = first_is_near ? at + 1 : n->link;
      }
      scan(n->link, static_cast<uint32_t>(~n->dimension), spread, result);
      for (;;) {
        if (waiting == 0) return;
        const Pending& far = pending[--waiting];
        if (far.bound * scale <= result.worstDist()) {
          at = far.node;
          bound = far.bound;
          bounds = far.bounds;
          break;
        }
      }
    }
  }

 private:
  using Lanes = FourLanes;
  using Node = typename FlatKdLayout<D>::Node;
  using Distances = std::array<float, D>;
  // The dimensions summed before a group of points is tested against the worst held: the
  // positions, which in the 6-D search make most of a distance.
  static constexpr int partial_dimensions = D < 3 ? D : 3;

  // Offers the `size` points from group `group` on. Each distance is summed dimension by
  // dimension from 0, as nanoflann's L2 metric sums it. nanoflann offers a point nearer than the
  // worst held at the leaf's start; offering only those nearer than the worst held now gives the
  // same result, as the others would be placed behind all k held neighbours and dropped.
  template <class ResultSet>
  void scan(uint32_t group, uint32_t size, const std::array<Lanes, D>& query,
            ResultSet& result) const {
    const Lanes* coordinates = &tree_.groups[static_cast<size_t>(group) * D];
    const uint32_t end = group + (size + 3) / 4;
    for (; group != end; ++group, coordinates += D) {
      const float worst = result.worstDist();
      const Lanes limit = Lanes{worst, worst, worst, worst};
      Lanes distances = Lanes{0.0f, 0.0f, 0.0f, 0.0f};
#pragma GCC unroll 8
      for (int d = 0; d < partial_dimensions; ++d) {
        const Lanes difference = query[d] - coordinates[d];
        distances += difference * difference;
      }
      // The remaining terms are not negative and rounding is monotone: a partial sum at or
      // beyond the worst held rules a point out.
      if (lane_mask(distances < limit) == 0) continue;
#pragma GCC unroll 8
      for (int d = partial_dimensions; d < D; ++d) {
        const Lanes difference = query[d] - coordinates[d];
        distances += difference * difference;
      }
      unsigned candidates = lane_mask(distances < limit);
      while (candidates != 0) {
        const unsigned i = static_cast<unsigned>(__builtin_ctz(candidates));
        candidates &= candidates - 1;
        if (distances[i] < result.worstDist())
          result.addPoint(distances[i], tree_.rows[4 * group + i]);
      }
    }
  }

  // Bit i set where lane i of a comparison holds.
  template <class Mask>
  static unsigned lane_mask(Mask mask) {
#if defined(__SSE__)
    return static_cast<unsigned>(__builtin_ia32_movmskps(reinterpret_cast<Lanes>(mask)));
#else
    return (mask[0] & 1u) | (mask[1] & 2u) | (mask[2] & 4u) | (mask[3] & 8u);
#endif
  }

  FlatKdLayout<D> tree_;
  FlatKdBuildSpace<D> space_;
};

}  // namespace registration
