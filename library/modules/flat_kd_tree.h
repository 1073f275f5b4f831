#pragma once

// A nanoflann k-d tree laid out for searching: the tree nanoflann builds (the same splits, the same
// leaves), copied into one array of nodes in depth-first order and one block of coordinates in
// leaf order, each leaf's points stored dimension by dimension. The search makes the very
// decisions nanoflann's own search makes (the same child first, the same bound, the same relative
// tolerance, the same distance arithmetic), so it finds the same neighbours in the same order,
// ties included. It is cheaper in three ways: the nodes are small and lie together; a leaf's points
// lie together in groups of four, each group dimension by dimension, so that four distances are
// computed at once with the same float operations, in the same order, as nanoflann's metric
// computes one; and every leaf keeps the tight bounding box of its points, so that a leaf whose
// box is no nearer than the worst neighbour held is not scanned. nanoflann bounds a leaf by the
// cell its splitting planes cut out, which for points on a surface in 6-D is mostly empty. A leaf
// skipped so holds no point nanoflann would add to the result, so the result evolves exactly as in
// nanoflann's search and every later decision is the same.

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

  // Builds nanoflann's tree over the rows of `points` (which need only live during the call)
  // and copies it. leaf_size is at most max_leaf_size.
  void build(const PointMatrixView& points, int leaf_size) {
    nodes_.clear();
    depth_ = 0;
    boxes_.clear();
    leaves_.clear();
    groups_.clear();
    rows_.clear();
    if (leaf_size < 1 || leaf_size > max_leaf_size) {
      throw std::invalid_argument("FlatKdTree: leaf size out of range");
    }
    if (points.rows <= 0) return;
    const Adaptor adaptor{points};
    const KdTree tree(D, adaptor, nanoflann::KDTreeSingleIndexAdaptorParams(leaf_size));
    rows_.resize(static_cast<size_t>(points.rows));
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
    if (nodes_.empty()) return;
    const float scale = 1 + tolerance;
    // The query four times over per dimension (for a leaf's groups) and four dimensions to a
    // Lanes (for the boxes).
    std::array<Lanes, D> spread;
    Packed packed{};
    // nanoflann's per-dimension distances to the current cell and their sum.
    Distances bounds{};
    float bound = 0.0f;
    for (int d = 0; d < D; ++d) {
      spread[d] = Lanes{query[d], query[d], query[d], query[d]};
      packed[d / 4][d % 4] = query[d];
      if (query[d] < low_[d]) {
        bounds[d] = (query[d] - low_[d]) * (query[d] - low_[d]);
        bound += bounds[d];
      }
      if (query[d] > high_[d]) {
        bounds[d] = (query[d] - high_[d]) * (query[d] - high_[d]);
        bound += bounds[d];
      }
    }
    // nanoflann's recursion unrolled: walking down, the far side of every split is put aside with
    // the cell bound and distances it would be searched with; it is searched, as there, once the
    // near side is done and only if its bound (times the tolerance) is within the worst held.
    thread_local std::vector<Pending> pending;
    if (pending.size() < depth_) pending.resize(depth_);
    size_t waiting = 0;
    uint32_t at = 0;
    for (;;) {
      for (const Node* n = &nodes_[at]; n->dimension >= 0; n = &nodes_[at]) {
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
      if (box_bound(boxes_[at], packed) < result.worstDist()) {
        scan(leaves_[nodes_[at].link], spread, result);
      }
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
  // its second is node `link`. A leaf has dimension -1 and is leaves_[link].
  struct Node {
    float low;
    float high;
    int32_t dimension;
    uint32_t link;
  };
  // Points [first, first + size) of the leaf order, their coordinates in groups_[group ...]: per
  // group of four points one Lanes per dimension (unused lanes hold +inf, never nearer than
  // anything held).
  struct Leaf {
    uint32_t first;
    uint32_t size;
    uint32_t group;
  };
  // The lowest and the highest coordinate of a node's points in each dimension, four dimensions
  // to a Lanes (spare lanes 0).
  static constexpr int box_lanes = (D + 3) / 4;
  struct Box {
    Lanes low[box_lanes];
    Lanes high[box_lanes];
  };

  void copy_node(const KdTree& tree, const KdNode* node, const PointMatrixView& points,
                 size_t depth) {
    const size_t at = nodes_.size();
    nodes_.push_back(Node{});
    boxes_.push_back(Box{});
    if (node->child1 == nullptr && node->child2 == nullptr) {
      const auto first = static_cast<size_t>(node->node_type.lr.left);
      const auto size = static_cast<size_t>(node->node_type.lr.right) - first;
      const size_t group = groups_.size();
      const size_t group_count = (size + 3) / 4;
      const float unused = std::numeric_limits<float>::infinity();
      groups_.resize(group + group_count * D, Lanes{unused, unused, unused, unused});
      for (size_t j = 0; j < size; ++j) {
        const auto row = static_cast<uint32_t>(tree.vAcc[first + j]);
        rows_[first + j] = row;
        for (int d = 0; d < D; ++d) {
          groups_[group + (j / 4) * D + static_cast<size_t>(d)][j % 4] =
              points.at(static_cast<Eigen::Index>(row), d);
        }
      }
      nodes_[at] = Node{0.0f, 0.0f, -1, static_cast<uint32_t>(leaves_.size())};
      leaves_.push_back(Leaf{static_cast<uint32_t>(first), static_cast<uint32_t>(size),
                             static_cast<uint32_t>(group)});
      std::array<float, D> low, high;
      low.fill(std::numeric_limits<float>::infinity());
      high.fill(-std::numeric_limits<float>::infinity());
      for (size_t j = 0; j < size; ++j) {
        for (int d = 0; d < D; ++d) {
          const float value = points.at(static_cast<Eigen::Index>(rows_[first + j]), d);
          low[d] = std::min(low[d], value);
          high[d] = std::max(high[d], value);
        }
      }
      Box& box = boxes_[at];
      for (int d = 0; d < D; ++d) {
        box.low[d / 4][d % 4] = low[d];
        box.high[d / 4][d % 4] = high[d];
      }
      return;
    }
    depth_ = std::max(depth_, depth + 1);
    copy_node(tree, node->child1, points, depth + 1);
    const auto second = static_cast<uint32_t>(nodes_.size());
    copy_node(tree, node->child2, points, depth + 1);
    nodes_[at] = Node{node->node_type.sub.divlow, node->node_type.sub.divhigh,
                      node->node_type.sub.divfeat, second};
    Box& box = boxes_[at];
    for (int c = 0; c < box_lanes; ++c) {
      const Lanes low1 = boxes_[at + 1].low[c], low2 = boxes_[second].low[c];
      const Lanes high1 = boxes_[at + 1].high[c], high2 = boxes_[second].high[c];
      box.low[c] = low1 < low2 ? low1 : low2;
      box.high[c] = high1 > high2 ? high1 : high2;
    }
  }

  using Packed = std::array<Lanes, box_lanes>;
  using Distances = std::array<float, D>;
  struct Pending {
    Distances bounds;
    uint32_t node;
    float bound;
  };

  // Each distance is summed dimension by dimension from 0, as nanoflann's L2 metric sums it.
  // nanoflann offers a point nearer than the worst held at the leaf's start; offering only those
  // nearer than the worst held now gives the same result, as the others would be placed behind
  // all k held neighbours and dropped. Spare lanes hold +inf and are never offered.
  template <class ResultSet>
  void scan(const Leaf& leaf, const std::array<Lanes, D>& query, ResultSet& result) const {
    const Lanes* group = &groups_[leaf.group];
    const Lanes* end = group + (leaf.size + 3) / 4 * D;
    for (uint32_t j = leaf.first; group != end; j += 4, group += D) {
      Lanes distances = Lanes{0.0f, 0.0f, 0.0f, 0.0f};
#pragma GCC unroll 8
      for (int d = 0; d < D; ++d) {
        const Lanes difference = query[d] - group[d];
        distances += difference * difference;
      }
      const float worst = result.worstDist();
      unsigned candidates = lane_mask(distances < Lanes{worst, worst, worst, worst});
      while (candidates != 0) {
        const int i = __builtin_ctz(candidates);
        candidates &= candidates - 1;
        if (distances[i] < result.worstDist()) {
          result.addPoint(distances[i], rows_[j + static_cast<uint32_t>(i)]);
        }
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

  // No larger than the computed distance of any point in the box: each term is at most that
  // point's term (rounding is monotone) and the terms are summed in the same order from 0.
  static float box_bound(const Box& box, const Packed& query) {
    Packed squares;
    for (int c = 0; c < box_lanes; ++c) {
      const Lanes below = box.low[c] - query[c];
      const Lanes above = query[c] - box.high[c];
      Lanes outside = below > above ? below : above;
      outside = outside > 0.0f ? outside : Lanes{0.0f, 0.0f, 0.0f, 0.0f};
      squares[c] = outside * outside;
    }
    float bound = 0.0f;
#pragma GCC unroll 8
    for (int d = 0; d < D; ++d) bound += squares[d / 4][d % 4];
    return bound;
  }

  std::vector<Node> nodes_;
  std::vector<Box> boxes_;
  std::vector<Leaf> leaves_;
  std::vector<Lanes> groups_;
  std::vector<uint32_t> rows_;
  // The most splits on a path from the root to a leaf.
  size_t depth_ = 0;
  std::array<float, D> low_{};
  std::array<float, D> high_{};
};

}  // namespace registration
