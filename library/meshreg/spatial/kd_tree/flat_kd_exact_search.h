#pragma once

// An exact k-nearest search over the flat k-d tree (flat_kd_layout.h), free to visit the tree in
// its own way: it finds the points with the smallest distances, whatever the order of visits.
// The tree is searched down to buckets, the largest subtrees of at most bucket_points points,
// whose groups lie together and are scanned as one run. A far side is kept for later only while
// its bound can still beat the worst distance held (decided without a branch: the side is
// always written, the stack grows only when it counts), and the caller may start from an upper
// bound on the answer (the worst distance of points known beforehand, such as the previous
// query's neighbours), so that most far sides are ruled out the moment they are met.
//
// Distances are summed dimension by dimension from 0, as nanoflann's L2 metric sums them, so a
// point's distance has the very bits nanoflann computes for it.
//
// Pruning in float. A far side's bound b is updated along the descent as nanoflann does it,
// b' = (b + c) - e, where c replaces e as the side's per-dimension distance. Every per-dimension
// term is a float at most the point's own float term in that dimension (rounding is monotone),
// so their exact sum B is at most the exact sum S of a point's terms, and the point's float
// distance is at least S (1 - u)^(D-1) (u = 2^-24; sums of non-negative terms). Each update
// rounds twice; with c >= e (a cell's terms only grow along a descent) and e <= B, the error
// after L updates is at most eta_L B with eta_L <= ((D - 1) + 3 L) u (1 + u)^(2L), growing by
// at most 3u per update (the cancellation in (b + c) - e is bounded by 2B'). A side is ruled out
// only when fl(b shrink) > worst, which (rounding being monotone, and worst a float) means
// b shrink > worst exactly; shrink is at most (1 - u)^(D-1) / (1 + eta_depth), so every point of
// the side is farther than worst and cannot enter. Additions are exact in the subnormal range,
// so no underflow term enters.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "meshreg/spatial/kd_tree/flat_kd_layout.h"
#include "meshreg/spatial/kd_tree/flat_kd_scan.h"

namespace meshreg {

template <int D>
class FlatKdExactSearch {
 public:
  // A point found: its distance and its slot in the tree (rows[slot], coordinates at group
  // slot / 4, lane slot % 4).
  struct Entry {
    float distance;
    uint32_t slot;
  };
  // The most neighbours one search holds.
  static constexpr size_t max_count = 16;
  // Subtrees of at most this many points are scanned whole (measured best on surfaces with
  // normals at leaf size 15: fewer nodes to decide against more points to scan).
  static constexpr uint32_t bucket_points = 48;
  // The most groups of four one search scans.
  static constexpr uint32_t group_budget = 256;

  using Pending = FlatKdPending<D>;
  using SearchStack = FlatKdSearchStack<D>;

  // Derives the buckets from `layout`; every search is then given that same layout.
  void build(const FlatKdLayout<D>& layout) {
    nodes_.clear();
    depth_ = layout.depth;
    if (layout.nodes.empty()) return;
    const size_t n = layout.nodes.size();
    subtree_points_.resize(n);
    first_group_.resize(n);
    end_group_.resize(n);
    // Children follow their parents, so one backward pass gives every subtree its points and,
    // the layout being depth first, its one run of groups.
    for (size_t i = n; i-- > 0;) {
      const Node& node = layout.nodes[i];
      if (node.dimension < 0) {
        const auto size = static_cast<uint32_t>(~node.dimension);
        subtree_points_[i] = size;
        first_group_[i] = node.link;
        end_group_[i] = node.link + (size + 3) / 4;
      } else {
        subtree_points_[i] = subtree_points_[i + 1] + subtree_points_[node.link];
        first_group_[i] = first_group_[i + 1];
        end_group_[i] = end_group_[node.link];
      }
    }
    emit(layout, 0);
    const double eta = bound_error(depth_);
    const double shrink =
        std::pow(1.0 - unit_roundoff, D - 1) / (1.0 + eta) * (1.0 - 4 * unit_roundoff);
    shrink_ = static_cast<float>(shrink);
    if (static_cast<double>(shrink_) > shrink) shrink_ = std::nextafter(shrink_, 0.0f);
  }

  bool empty() const { return nodes_.empty(); }

  // eta_L of the header comment: the relative error of a bound after L updates.
  static double bound_error(size_t updates) {
    const auto l = static_cast<double>(updates);
    return ((D - 1) + 3.0 * l) * unit_roundoff * std::pow(1.0 + unit_roundoff, 2.0 * l);
  }

  // The `count` (<= max_count) points nearest `query` among those nearer than `limit`, nearest
  // first, in entries[0 .. found): every point nearer than `limit` that is among the `count`
  // nearest is found. Points at equal distances come in no particular order. A search that
  // would scan more than group_budget groups gives up and finds nothing: that happens where
  // many points lie at one distance (all of them must be looked at, as none is ruled out by a
  // bound that only equals the worst held), a case the tolerance of nanoflann's search cuts short.
  // (A typical query on a surface scans about 27.)
  size_t nearest(const FlatKdLayout<D>& tree, const float* query, size_t count, float limit,
                 Entry* entries, SearchStack& pending) const {
    if (count == 4) {
      FourHeld held(limit);
      return search(tree, query, held, pending) ? held.write(entries) : 0;
    }
    Held held{entries, count, 0, limit};
    return search(tree, query, held, pending) ? held.size : 0;
  }

  // The distance of the point in `slot`, summed as nanoflann sums it.
  static float distance(const FlatKdLayout<D>& tree, const float* query, uint32_t slot) {
    const Lanes* coordinates = &tree.groups[static_cast<size_t>(slot / 4) * D];
    float sum = 0.0f;
    for (int d = 0; d < D; ++d) {
      const float difference = query[d] - coordinates[d][slot % 4];
      sum += difference * difference;
    }
    return sum;
  }

 private:
  using Lanes = FourLanes;
  using Slots = uint32_t __attribute__((vector_size(16)));
  using Mask = int32_t __attribute__((vector_size(16)));
  using Node = typename FlatKdLayout<D>::Node;
  static constexpr double unit_roundoff = 0x1p-24;

  template <class Nearest>
  bool search(const FlatKdLayout<D>& tree, const float* query, Nearest& held,
              SearchStack& pending) const {
    std::array<Lanes, D> spread;
    std::array<float, D> bounds;
    float bound = start_from_root<D>(tree, query, spread, bounds);
    if (pending.size() < depth_ + 1) pending.resize(depth_ + 1);
    size_t waiting = 0;
    uint32_t budget = group_budget;
    uint32_t at = 0;
    for (;;) {
      const Node* n = &nodes_[at];
      for (; n->dimension >= 0; n = &nodes_[at]) {
        const int d = n->dimension;
        const auto [first_is_near, cut] = split_side(*n, query[d]);
        const float far_bound = bound + cut - bounds[d];
        Pending& far = pending[waiting];
        far.node = first_is_near ? n->link : at + 1;
        far.bound = far_bound;
        far.bounds = bounds;
        far.bounds[d] = cut;
        waiting += !(far_bound * shrink_ > held.worst);
        at = first_is_near ? at + 1 : n->link;
      }
      const auto groups = static_cast<uint32_t>(~n->dimension);
      if (groups > budget) return false;
      budget -= groups;
      scan(tree, *n, spread, held);
      for (;;) {
        if (waiting == 0) return true;
        const Pending& far = pending[--waiting];
        if (!(far.bound * shrink_ > held.worst)) {
          at = far.node;
          bound = far.bound;
          bounds = far.bounds;
          break;
        }
      }
    }
  }

  // A full set's last distance as the bound to beat; a 0 reads as -1, which no distance and no
  // bound beats, so that a query on many coincident points stops once it holds enough of them
  // instead of visiting them all (none of them could enter).
  static float read_worst(float last) { return last == 0.0f ? -1.0f : last; }

  // The nearest points met so far, nearest first; worst is the bound a point must beat: the
  // last held distance once `capacity` are held, the caller's limit before.
  struct Held {
    static constexpr bool checks_worst = true;
    Entry* entries;
    size_t capacity;
    size_t size;
    float worst;

    void add(float distance, uint32_t slot) {
      size_t i = size;
      for (; i > 0 && entries[i - 1].distance > distance; --i) {
        if (i < capacity) entries[i] = entries[i - 1];
      }
      if (i < capacity) entries[i] = Entry{distance, slot};
      if (size < capacity) ++size;
      if (size == capacity) worst = read_worst(entries[capacity - 1].distance);
    }
  };

  // Held for four neighbours (k = 3 and the one after), in one register each for distances and
  // slots, ascending, +inf where none is held yet. A point is put in place without branches:
  // every lane holding a greater distance takes the entry of the lane before it, the first such
  // lane the new point. A point not nearer than the fourth changes nothing.
  struct FourHeld {
    static constexpr bool checks_worst = false;
    Lanes distances;
    Slots slots;
    float limit;
    float worst;

    explicit FourHeld(float limit_)
        : distances(Lanes{infinity, infinity, infinity, infinity}),
          slots(Slots{0, 0, 0, 0}),
          limit(limit_),
          worst(limit_) {}

    void add(float distance, uint32_t slot) {
      const Lanes value = Lanes{distance, distance, distance, distance};
      const Mask greater = distances > value;
      const Mask moved = __builtin_shufflevector(greater, Mask{0, 0, 0, 0}, 4, 0, 1, 2);
      const Lanes shifted = __builtin_shufflevector(distances, distances, 0, 0, 1, 2);
      const Slots shifted_slots = __builtin_shufflevector(slots, slots, 0, 0, 1, 2);
      distances = moved ? shifted : (greater ? value : distances);
      slots = moved ? shifted_slots : (greater ? Slots{slot, slot, slot, slot} : slots);
      worst = std::min(limit, read_worst(distances[3]));
    }

    size_t write(Entry* entries) const {
      size_t found = 0;
      for (; found < 4 && distances[found] < infinity; ++found) {
        entries[found] = Entry{distances[found], slots[found]};
      }
      return found;
    }
  };
  static constexpr float infinity = std::numeric_limits<float>::infinity();

  // Turns the subtree at layout node i into buckets and inner nodes, depth first.
  void emit(const FlatKdLayout<D>& layout, size_t i) {
    const Node& node = layout.nodes[i];
    const size_t at = nodes_.size();
    if (node.dimension < 0 || subtree_points_[i] <= bucket_points) {
      const uint32_t groups = end_group_[i] - first_group_[i];
      nodes_.push_back(Node{0.0f, 0.0f, ~static_cast<int32_t>(groups), first_group_[i]});
      return;
    }
    nodes_.push_back(node);
    emit(layout, i + 1);
    nodes_[at].link = static_cast<uint32_t>(nodes_.size());
    emit(layout, node.link);
  }

  // Offers the points of a bucket whose distances beat the worst held; a group of four is ruled
  // out by its first terms when they already reach it (the other terms are not negative).
  template <class Nearest>
  static void scan(const FlatKdLayout<D>& tree, const Node& bucket,
                   const std::array<Lanes, D>& query, Nearest& held) {
    scan_groups<D>(
        tree, bucket.link, bucket.link + static_cast<uint32_t>(~bucket.dimension), query,
        [&] { return held.worst; },
        [&](float distance, uint32_t slot) {
          if (!Nearest::checks_worst || distance < held.worst) held.add(distance, slot);
        });
  }

  std::vector<Node> nodes_;
  // Per node of the layout, used while building.
  std::vector<uint32_t> subtree_points_;
  std::vector<uint32_t> first_group_;
  std::vector<uint32_t> end_group_;
  size_t depth_ = 0;
  float shrink_ = 1.0f;
};

}  // namespace meshreg
