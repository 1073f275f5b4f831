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
//
// find() gives the same answers faster: an exact search (flat_kd_exact_search.h), free in its
// order of visits and warm-started from the previous query's neighbours, finds the k + 1 nearest;
// when they prove that the replay would end with the k nearest in order (accepts()), they are
// the answer, and otherwise (near ties, exact ties, too few points) the replay runs.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "meshreg/core/matrix_types.h"
#include "meshreg/core/parallel_chunks.h"
#include "meshreg/spatial/kd_tree/flat_kd_build.h"
#include "meshreg/spatial/kd_tree/flat_kd_exact_search.h"
#include "meshreg/spatial/kd_tree/flat_kd_layout.h"
#include "meshreg/spatial/kd_tree/flat_kd_scan.h"

namespace meshreg {

template <int D>
class FlatKdTree {
 public:
  // The most points a leaf may hold.
  static constexpr int max_leaf_size = 64;
  // Deeper trees (degenerate point sets) are searched by the replay alone: the rounding bound of
  // accepts() is derived for at most this many splits on a path.
  static constexpr size_t max_exact_depth = 100000;

  // Far sides put aside during a search (flat_kd_layout.h).
  using Pending = FlatKdPending<D>;
  using SearchStack = FlatKdSearchStack<D>;

  // Builds nanoflann's tree over the rows of `points` (which need only live during the call),
  // reusing the memory of the tree built before. leaf_size is at most max_leaf_size.
  void build(const PointMatrixView& points, int leaf_size) {
    if (leaf_size < 1 || leaf_size > max_leaf_size) {
      tree_ = FlatKdLayout<D>();
      throw std::invalid_argument("FlatKdTree: leaf size out of range");
    }
    build_flat_kd_layout<D>(points, leaf_size, tree_, space_);
    finite_ = tree_.finite;
    exact_.build(tree_);
    // (1 + eta) / (1 - u)^(D-1), with room for the two roundings of the product in accepts().
    acceptance_factor_ = (1.0 + FlatKdExactSearch<D>::bound_error(tree_.depth)) /
                         std::pow(1.0 - 0x1p-24, D - 1) * (1.0 + 0x1p-40);
  }

  bool empty() const { return tree_.nodes.empty(); }

  // Scratch space of find(): one per thread, reused from query to query.
  struct FindSpace {
    SearchStack pending;  // for the exact search and the replay alike
    std::array<typename FlatKdExactSearch<D>::Entry, FlatKdExactSearch<D>::max_count> entries;
    // The neighbours of the query found last, whose distances bound the next query's answer.
    std::array<uint32_t, FlatKdExactSearch<D>::max_count> previous;
    size_t previous_count = 0;
  };

  // Offers `result` (a nanoflann-style result set of capacity k, freshly initialised) the very
  // neighbours, in the very order, that search() offers it, most of the time by a faster exact
  // search whose answer is taken only when it provably equals search()'s (see accepts()).
  // Returns whether it was taken (false: search() ran).
  template <class ResultSet>
  bool find(const float* query, float tolerance, size_t k, ResultSet& result,
            FindSpace& space) const {
    if (tree_.nodes.empty()) return false;
    const size_t count = k + 1;
    if (!finite_ || exact_.empty() || tree_.depth > max_exact_depth ||
        count > FlatKdExactSearch<D>::max_count) {
      search(query, tolerance, result, space.pending);
      return false;
    }
    float limit = std::numeric_limits<float>::infinity();
    if (space.previous_count == count) {
      // Those `count` distinct points are all within their largest distance, so the answer is
      // too (slots of another tree, should the space be reused, give no bound or a loose one).
      float largest = 0.0f;
      for (size_t j = 0; j < count; ++j) {
        const uint32_t slot = space.previous[j];
        const float distance = slot < tree_.rows.size() ? exact_.distance(tree_, query, slot)
                                                        : std::numeric_limits<float>::infinity();
        largest = std::max(largest, distance);
      }
      limit = next_above(largest);
    }
    const size_t found =
        exact_.nearest(tree_, query, count, limit, space.entries.data(), space.pending);
    if (!accepts(space.entries.data(), found, k, 1 + tolerance)) {
      space.previous_count = 0;
      search(query, tolerance, result, space.pending);
      return false;
    }
    for (size_t j = 0; j < k; ++j) {
      result.addPoint(space.entries[j].distance, tree_.rows[space.entries[j].slot]);
    }
    for (size_t j = 0; j < count; ++j) space.previous[j] = space.entries[j].slot;
    space.previous_count = count;
    return true;
  }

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
    Distances bounds;
    float bound = start_from_root<D>(tree_, query, spread, bounds);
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
        const auto [first_is_near, cut] = split_side(*n, query[d]);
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
  // Whether the k + 1 exactly nearest points, entries[0 .. found), give the answer of search()
  // with the tolerance factor `scale`: they must be k + 1, the first k at strictly increasing
  // distances d_1 < ... < d_k, and d_{k+1} beyond d_k by more than the tolerance and rounding.
  //
  // Why that suffices. Call a point's distance its float distance, summed as search() sums it,
  // and let p_1 .. p_k be the k nearest (unique, as d_k < d_{k+1}). search() replays
  // nanoflann's traversal; a point enters its result set when offered nearer than the worst
  // held w, and leaves only when k other points at most as near are held, so p_j, once offered,
  // stays (fewer than k other points are at most as near). Suppose p_j is never offered. Either
  // its leaf was scanned while d_j >= w: then w is not the largest float (d_j <= d_k < 2^125),
  // so k points other than p_j are held at distances <= max(w, 0) <= d_j (the result set reads
  // a held 0 as -1 only when k points at 0 are held), k + 1 points within d_k, a contradiction.
  // Or its leaf lay in a far side ruled out because fl(b scale) > w, with p_j not held: then w
  // is the largest float (fewer than k held) or the largest of k held points other than p_j, so
  // w >= d_{k+1} (> 0, so no -1 here). The side's bound b is at most (1 + eta) B with B <= S(p_j)
  // <= d_j / (1 - u)^(D-1), in the notation of flat_kd_exact_search.h (search() updates it that
  // way; no sum overflows while d_{k+1} <= 2^125). So b scale <= scale (1 + eta) d_k /
  // (1 - u)^(D-1), which accepts() requires to be below d_{k+1} <= w, and fl(b scale) <= w as w
  // is a float: the side was not ruled out. Hence p_1 .. p_k are all offered and all held at
  // the end, and, held sorted by distance, they read nearest first, with their distances, as
  // the exact search found them.
  bool accepts(const typename FlatKdExactSearch<D>::Entry* entries, size_t found, size_t k,
               float scale) const {
    if (found != k + 1) return false;
    for (size_t j = 1; j < k; ++j) {
      if (!(entries[j - 1].distance < entries[j].distance)) return false;
    }
    const float next = entries[k].distance;
    if (!(next <= 0x1p125f)) return false;
    return static_cast<double>(next) > static_cast<double>(entries[k - 1].distance) *
                                           static_cast<double>(scale) * acceptance_factor_;
  }

  // The float after a non-negative float (infinity stays).
  static float next_above(float value) {
    if (!(value < std::numeric_limits<float>::infinity())) return value;
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    ++bits;
    std::memcpy(&value, &bits, sizeof bits);
    return value;
  }

  using Lanes = FourLanes;
  using Node = typename FlatKdLayout<D>::Node;
  using Distances = std::array<float, D>;

  // Offers the `size` points from group `group` on. Each distance is summed dimension by
  // dimension from 0, as nanoflann's L2 metric sums it. nanoflann offers a point nearer than the
  // worst held at the leaf's start; offering only those nearer than the worst held now gives the
  // same result, as the others would be placed behind all k held neighbours and dropped.
  template <class ResultSet>
  void scan(uint32_t group, uint32_t size, const std::array<Lanes, D>& query,
            ResultSet& result) const {
    scan_groups<D>(
        tree_, group, group + (size + 3) / 4, query, [&] { return result.worstDist(); },
        [&](float distance, uint32_t slot) {
          if (distance < result.worstDist()) result.addPoint(distance, tree_.rows[slot]);
        });
  }

  FlatKdLayout<D> tree_;
  FlatKdBuildSpace<D> space_;
  FlatKdExactSearch<D> exact_;
  bool finite_ = false;  // the exact search relies on finite bounds
  double acceptance_factor_ = 1.0;
};

}  // namespace meshreg
