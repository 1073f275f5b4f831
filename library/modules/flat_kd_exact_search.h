#pragma once

// An exact k-nearest search over the flat k-d tree (flat_kd_layout.h), free to visit the tree in
// its own way: it finds the points with the smallest distances, whatever the order of visits.
//
// The tree is cut into buckets, the largest subtrees of at most bucket_points points, whose
// groups lie together and are scanned as one run. Each node keeps the box of its points and its
// cell: bounds such that every point outside the subtree lies beyond one of them. A search
// starts in one bucket (the caller's guess, such as the bucket of the previous query's nearest
// neighbour, or the one a descent from the root leads to) and climbs: while the worst distance
// held reaches past the cell of the subtree searched so far, it searches the sibling subtree
// (descending only into boxes that can hold a nearer point) and moves up to the parent. Queries
// in mesh order thus spend their time near the buckets they need instead of descending the
// whole tree every time.
//
// Distances are summed dimension by dimension from 0, as nanoflann's L2 metric sums them, so a
// point's distance has the very bits nanoflann computes for it.
//
// Why the pruning is safe in float. A per-dimension term of a box or cell bound, fl(fl(b - q)^2)
// with the point beyond b, is at most the point's own term fl(fl(x - q)^2), rounding being
// monotone; and a point's distance, a float sum of non-negative terms, is at least each of its
// terms. So a cell whose smallest term is not below the worst held w leaves out only points at
// distances >= w, which cannot enter. A box bound sums its D terms in another order (lanes
// first): its exact sum is at most the point's exact sum S, the float sum at most S (1 + u)^7
// (u = 2^-24, eight lanes), and the point's distance at least S (1 - u)^(D-1). A box is ruled out
// only when fl(bound shrink) > w, which (w being a float) means bound shrink > w exactly; with
// shrink = 1 - 16u <= (1 - u)^(D-1) / (1 + u)^7, every point in it is farther than w.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "modules/flat_kd_layout.h"

namespace registration {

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
  // Subtrees of at most this many points are scanned whole.
  static constexpr uint32_t bucket_points = 32;

  using SearchStack = std::vector<uint32_t>;

  // Derives buckets, boxes and cells from `layout`; every search is then given that layout.
  void build(const FlatKdLayout<D>& layout) {
    nodes_.clear();
    parents_.clear();
    boxes_.clear();
    cells_.clear();
    depth_ = layout.depth;
    if (layout.nodes.empty()) return;
    const size_t n = layout.nodes.size();
    subtree_points_.resize(n);
    first_group_.resize(n);
    end_group_.resize(n);
    point_boxes_.resize(n);
    // Children follow their parents, so one backward pass gives every subtree its points, its
    // box and, the layout being depth first, its one run of groups.
    for (size_t i = n; i-- > 0;) {
      const Node& node = layout.nodes[i];
      if (node.dimension < 0) {
        const auto size = static_cast<uint32_t>(~node.dimension);
        subtree_points_[i] = size;
        first_group_[i] = node.link;
        end_group_[i] = node.link + (size + 3) / 4;
        point_boxes_[i] = leaf_box(layout, node.link, size);
      } else {
        subtree_points_[i] = subtree_points_[i + 1] + subtree_points_[node.link];
        first_group_[i] = first_group_[i + 1];
        end_group_[i] = end_group_[node.link];
        point_boxes_[i] = united(point_boxes_[i + 1], point_boxes_[node.link]);
      }
    }
    bucket_of_group_.resize(layout.groups.size() / D);
    Box whole;
    for (int v = 0; v < vectors; ++v) {
      whole.low[v] = splat(-std::numeric_limits<float>::infinity());
      whole.high[v] = splat(std::numeric_limits<float>::infinity());
    }
    emit(layout, 0, 0, whole);
  }

  bool empty() const { return nodes_.empty(); }

  // The `count` (<= max_count) points nearest `query` among those nearer than `limit`, nearest
  // first, in entries[0 .. found): every point nearer than `limit` that is among the `count`
  // nearest is found. Points at equal distances come in no particular order. The search starts
  // at the bucket holding `start` (a slot), or, if start is not a slot, where a descent leads.
  size_t nearest(const FlatKdLayout<D>& tree, const float* query, size_t count, float limit,
                 uint32_t start, Entry* entries, SearchStack& stack) const {
    Held held{entries, count, 0, limit};
    std::array<Lanes, D> spread;
    std::array<Lanes, vectors> packed;
    for (int v = 0; v < vectors; ++v) packed[v] = splat(0.0f);
    for (int d = 0; d < D; ++d) {
      spread[d] = splat(query[d]);
      packed[d / 4][d % 4] = query[d];
    }
    uint32_t at = 0;
    if (start < bucket_of_group_.size() * 4) {
      at = bucket_of_group_[start / 4];
    } else {
      for (const Node* n = &nodes_[0]; n->dimension >= 0; n = &nodes_[at]) {
        const float value = query[n->dimension];
        at = (value - n->low) + (value - n->high) < 0 ? at + 1 : n->link;
      }
    }
    if (stack.size() < depth_ + 2) stack.resize(depth_ + 2);
    scan(tree, nodes_[at], spread, held);
    while (cell_reach(packed, cells_[at]) < held.worst) {
      const uint32_t parent = parents_[at];
      search_below(tree, parent + 1 == at ? nodes_[parent].link : parent + 1, spread, packed,
                   held, stack);
      at = parent;
    }
    return held.size;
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
  using Node = typename FlatKdLayout<D>::Node;
  static constexpr int vectors = (D + 3) / 4;
  static constexpr int partial_dimensions = D < 3 ? D : 3;
  static constexpr float shrink = 1.0f - 0x1p-20f;

  // Per dimension, lanes beyond D hold -inf and +inf.
  struct Box {
    std::array<Lanes, vectors> low;
    std::array<Lanes, vectors> high;
  };

  // The nearest points met so far, nearest first; worst is the bound a point must beat: the
  // last held distance once `capacity` are held, the caller's limit before.
  struct Held {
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
      if (size == capacity) worst = entries[capacity - 1].distance;
    }
  };

  static Lanes splat(float value) { return Lanes{value, value, value, value}; }
  static Lanes lanes_max(Lanes a, Lanes b) { return a > b ? a : b; }
  static Lanes lanes_min(Lanes a, Lanes b) { return a < b ? a : b; }

  static Box leaf_box(const FlatKdLayout<D>& layout, uint32_t group, uint32_t size) {
    Box box;
    for (int v = 0; v < vectors; ++v) {
      box.low[v] = splat(-std::numeric_limits<float>::infinity());
      box.high[v] = splat(std::numeric_limits<float>::infinity());
    }
    for (int d = 0; d < D; ++d) {
      float low = std::numeric_limits<float>::infinity();
      float high = -low;
      for (uint32_t j = 0; j < size; ++j) {
        const float value = layout.groups[static_cast<size_t>(group + j / 4) * D + d][j % 4];
        low = std::min(low, value);
        high = std::max(high, value);
      }
      box.low[d / 4][d % 4] = low;
      box.high[d / 4][d % 4] = high;
    }
    return box;
  }

  static Box united(const Box& a, const Box& b) {
    Box box;
    for (int v = 0; v < vectors; ++v) {
      box.low[v] = lanes_min(a.low[v], b.low[v]);
      box.high[v] = lanes_max(a.high[v], b.high[v]);
    }
    return box;
  }

  static float lane_sum(Lanes lanes) { return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]); }
  static float lane_min(Lanes lanes) {
    return std::min(std::min(lanes[0], lanes[1]), std::min(lanes[2], lanes[3]));
  }

  // A lower bound of the distance of every point in `box`, up to the rounding `shrink` covers.
  static float box_bound(const std::array<Lanes, vectors>& query, const Box& box) {
    Lanes sum = splat(0.0f);
    for (int v = 0; v < vectors; ++v) {
      const Lanes gap = lanes_max(lanes_max(box.low[v] - query[v], query[v] - box.high[v]),
                                  splat(0.0f));
      sum += gap * gap;
    }
    return lane_sum(sum);
  }

  // The least distance term of a point beyond `cell`: every point outside the subtree is at
  // least this far.
  static float cell_reach(const std::array<Lanes, vectors>& query, const Box& cell) {
    Lanes least = splat(std::numeric_limits<float>::infinity());
    for (int v = 0; v < vectors; ++v) {
      const Lanes gap = lanes_max(lanes_min(cell.high[v] - query[v], query[v] - cell.low[v]),
                                  splat(0.0f));
      least = lanes_min(least, gap * gap);
    }
    return lane_min(least);
  }

  // Turns the subtree at layout node i into buckets and inner nodes, depth first; `cell` is the
  // cell of that subtree, `parent` the new node's parent.
  void emit(const FlatKdLayout<D>& layout, size_t i, uint32_t parent, const Box& cell) {
    const Node& node = layout.nodes[i];
    const auto at = static_cast<uint32_t>(nodes_.size());
    parents_.push_back(parent);
    boxes_.push_back(point_boxes_[i]);
    cells_.push_back(cell);
    if (node.dimension < 0 || subtree_points_[i] <= bucket_points) {
      const uint32_t groups = end_group_[i] - first_group_[i];
      nodes_.push_back(Node{0.0f, 0.0f, ~static_cast<int32_t>(groups), first_group_[i]});
      for (uint32_t g = first_group_[i]; g != end_group_[i]; ++g) bucket_of_group_[g] = at;
      return;
    }
    nodes_.push_back(node);
    const int d = node.dimension;
    Box first = cell;
    first.high[d / 4][d % 4] = std::min(cell.high[d / 4][d % 4], node.high);
    emit(layout, i + 1, at, first);
    nodes_[at].link = static_cast<uint32_t>(nodes_.size());
    Box second = cell;
    second.low[d / 4][d % 4] = std::max(cell.low[d / 4][d % 4], node.low);
    emit(layout, node.link, at, second);
  }

  // Searches the subtree at `root`, nearer child first, skipping boxes too far to matter.
  void search_below(const FlatKdLayout<D>& tree, uint32_t root,
                    const std::array<Lanes, D>& spread, const std::array<Lanes, vectors>& packed,
                    Held& held, SearchStack& stack) const {
    size_t waiting = 0;
    stack[waiting++] = root;
    while (waiting != 0) {
      const uint32_t at = stack[--waiting];
      if (box_bound(packed, boxes_[at]) * shrink > held.worst) continue;
      const Node& n = nodes_[at];
      if (n.dimension < 0) {
        scan(tree, n, spread, held);
        continue;
      }
      const float value = spread[n.dimension][0];
      const bool first_is_near = (value - n.low) + (value - n.high) < 0;
      stack[waiting++] = first_is_near ? n.link : at + 1;
      stack[waiting++] = first_is_near ? at + 1 : n.link;
    }
  }

  static void scan(const FlatKdLayout<D>& tree, const Node& bucket,
                   const std::array<Lanes, D>& query, Held& held) {
    uint32_t group = bucket.link;
    const Lanes* coordinates = &tree.groups[static_cast<size_t>(group) * D];
    const uint32_t end = group + static_cast<uint32_t>(~bucket.dimension);
    for (; group != end; ++group, coordinates += D) {
      const Lanes limit = splat(held.worst);
      Lanes distances = splat(0.0f);
#pragma GCC unroll 8
      for (int d = 0; d < partial_dimensions; ++d) {
        const Lanes difference = query[d] - coordinates[d];
        distances += difference * difference;
      }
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
        if (distances[i] < held.worst) held.add(distances[i], 4 * group + i);
      }
    }
  }

  template <class Mask>
  static unsigned lane_mask(Mask mask) {
#if defined(__SSE__)
    return static_cast<unsigned>(__builtin_ia32_movmskps(reinterpret_cast<Lanes>(mask)));
#else
    return (mask[0] & 1u) | (mask[1] & 2u) | (mask[2] & 4u) | (mask[3] & 8u);
#endif
  }

  std::vector<Node> nodes_;
  std::vector<uint32_t> parents_;
  std::vector<Box> boxes_;
  std::vector<Box> cells_;
  std::vector<uint32_t> bucket_of_group_;
  // Per node of the layout, used while building.
  std::vector<uint32_t> subtree_points_;
  std::vector<uint32_t> first_group_;
  std::vector<uint32_t> end_group_;
  std::vector<Box> point_boxes_;
  size_t depth_ = 0;
};

}  // namespace registration
