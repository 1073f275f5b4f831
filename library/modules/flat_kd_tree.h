#pragma once

// A nanoflann k-d tree laid out for searching: the tree nanoflann builds (the same splits, the same
// leaves), copied into one array of nodes in depth-first order and one block of coordinates in
// leaf order. The search makes the very decisions nanoflann's own search makes (the same child
// first, the same bound, the same relative tolerance, the same distance arithmetic, in the same
// order), so it finds the same neighbours in the same order, ties included. It is cheaper in three
// ways: the nodes are small and lie together; nanoflann's recursion runs as one loop over a stack
// of the far sides put aside; and a leaf's points lie together in groups of four, each group
// dimension by dimension, so that four distances are computed at once with the same float
// operations, in the same order, as nanoflann's metric computes one, and one comparison picks the
// points of a group that can enter the result.

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <nanoflann.hpp>
#include <stdexcept>
#include <vector>

#include "core/matrix_types.h"

namespace registration {

// A non-owning view of a column-major float matrix, one point per row.
struct PointMatrixView {
  const float* data = nullptr;
  Eigen::Index rows = 0;
  Eigen::Index column_stride = 0;

  float at(Eigen::Index row, Eigen::Index column) const {
    return data[row + column * column_stride];
  }
};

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

  // Builds nanoflann's tree over the rows of `points` (which need only live during the call)
  // and copies it. leaf_size is at most max_leaf_size.
  void build(const PointMatrixView& points, int leaf_size) {
    nodes_.clear();
    groups_.clear();
    rows_.clear();
    depth_ = 0;
    if (leaf_size < 1 || leaf_size > max_leaf_size) {
      throw std::invalid_argument("FlatKdTree: leaf size out of range");
    }
    if (points.rows <= 0) return;
    const Adaptor adaptor{points};
    const KdTree tree(D, adaptor, nanoflann::KDTreeSingleIndexAdaptorParams(leaf_size));
    for (int d = 0; d < D; ++d) {
      low_[d] = tree.root_bbox[d].low;
      high_[d] = tree.root_bbox[d].high;
    }
    copy_node(tree, tree.root_node, points, 0);
  }

  bool empty() const { return nodes_.empty(); }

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
    if (nodes_.empty()) return;
    const float scale = 1 + tolerance;
    std::array<Lanes, D> spread;  // each coordinate four times over, for a leaf's groups
    // nanoflann's per-dimension distances from the query to the current cell, and their sum.
    Distances bounds{};
    float bound = 0.0f;
    for (int d = 0; d < D; ++d) {
      spread[d] = Lanes{query[d], query[d], query[d], query[d]};
      if (query[d] < low_[d]) {
        bounds[d] = (query[d] - low_[d]) * (query[d] - low_[d]);
        bound += bounds[d];
      }
      if (query[d] > high_[d]) {
        bounds[d] = (query[d] - high_[d]) * (query[d] - high_[d]);
        bound += bounds[d];
      }
    }
    // nanoflann's recursion as a loop: walking down, the far side of every split is put aside
    // with the cell bound and distances it would be searched with; as there, it is searched once
    // the near side is done, and only if its bound times the tolerance is within the worst held.
    if (pending.size() < depth_) pending.resize(depth_);
    size_t waiting = 0;
    uint32_t at = 0;
    for (;;) {
      const Node* n = &nodes_[at];
      for (; n->dimension >= 0; n = &nodes_[at]) {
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
  // Four floats handled by one instruction; elementwise IEEE arithmetic, like four scalars.
  using Lanes = float __attribute__((vector_size(16)));
  using Distances = std::array<float, D>;
  // The dimensions summed before a group of points is tested against the worst held: the
  // positions, which in the 6-D search make most of a distance.
  static constexpr int partial_dimensions = D < 3 ? D : 3;

  struct Adaptor {
    PointMatrixView points;
    size_t kdtree_get_point_count() const { return static_cast<size_t>(points.rows); }
    float kdtree_get_pt(size_t row, size_t dimension) const {
      return points.at(static_cast<Eigen::Index>(row), static_cast<Eigen::Index>(dimension));
    }
    template <class Box>
    bool kdtree_get_bbox(Box&) const {
      return false;
    }
  };
  using KdTree =
      nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Adaptor>, Adaptor, D>;
  using KdNode = typename KdTree::Node;

  // An inner node splits along `dimension` with the gap [low, high]; its first child follows it,
  // its second is node `link`. A leaf has dimension ~size (negative), size its point count; its
  // points are groups link, link + 1, ...: group g holds rows_[4g .. 4g + 3] and their coordinates
  // in groups_[g D .. g D + D - 1], one Lanes per dimension (spare lanes hold +inf, never nearer
  // than anything held).
  struct Node {
    float low;
    float high;
    int32_t dimension;
    uint32_t link;
  };

  void copy_node(const KdTree& tree, const KdNode* node, const PointMatrixView& points,
                 size_t depth) {
    const size_t at = nodes_.size();
    nodes_.push_back(Node{});
    if (node->child1 == nullptr && node->child2 == nullptr) {
      const auto first = static_cast<size_t>(node->node_type.lr.left);
      const auto size = static_cast<size_t>(node->node_type.lr.right) - first;
      const size_t group = groups_.size() / D;
      const float unused = std::numeric_limits<float>::infinity();
      groups_.resize((group + (size + 3) / 4) * D, Lanes{unused, unused, unused, unused});
      rows_.resize((group + (size + 3) / 4) * 4, 0);
      for (size_t j = 0; j < size; ++j) {
        const auto row = static_cast<uint32_t>(tree.vAcc[first + j]);
        rows_[4 * group + j] = row;
        for (int d = 0; d < D; ++d) {
          groups_[(group + j / 4) * D + static_cast<size_t>(d)][j % 4] =
              points.at(static_cast<Eigen::Index>(row), d);
        }
      }
      nodes_[at] = Node{0.0f, 0.0f, ~static_cast<int32_t>(size), static_cast<uint32_t>(group)};
      return;
    }
    depth_ = std::max(depth_, depth + 1);
    copy_node(tree, node->child1, points, depth + 1);
    const auto second = static_cast<uint32_t>(nodes_.size());
    copy_node(tree, node->child2, points, depth + 1);
    nodes_[at] = Node{node->node_type.sub.divlow, node->node_type.sub.divhigh,
                      node->node_type.sub.divfeat, second};
  }

  // Offers the `size` points from group `group` on. Each distance is summed dimension by
  // dimension from 0, as nanoflann's L2 metric sums it. nanoflann offers a point nearer than the
  // worst held at the leaf's start; offering only those nearer than the worst held now gives the
  // same result, as the others would be placed behind all k held neighbours and dropped.
  template <class ResultSet>
  void scan(uint32_t group, uint32_t size, const std::array<Lanes, D>& query,
            ResultSet& result) const {
    const Lanes* coordinates = &groups_[static_cast<size_t>(group) * D];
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
        if (distances[i] < result.worstDist()) result.addPoint(distances[i], rows_[4 * group + i]);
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

  std::vector<Node> nodes_;
  std::vector<Lanes> groups_;
  std::vector<uint32_t> rows_;
  size_t depth_ = 0;  // the most splits on a path from the root to a leaf
  std::array<float, D> low_{};
  std::array<float, D> high_{};
};

}  // namespace registration
