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
    copy_node(tree, tree.root_node, points);
  }

  bool empty() const { return nodes_.empty(); }

  // Offers the points near `query` (D coordinates) to `result`, a nanoflann-style result set,
  // exactly as nanoflann's findNeighbors would with the relative tolerance `tolerance`.
  template <class ResultSet>
  void search(const float* query, float tolerance, ResultSet& result) const {
    if (nodes_.empty()) return;
    Search<ResultSet> search{this, query, 1 + tolerance, result, {}, {}};
    float bound = 0.0f;
    for (int d = 0; d < D; ++d) {
      search.lanes[d] = Lanes{query[d], query[d], query[d], query[d]};
      if (query[d] < low_[d]) {
        search.bounds[d] = (query[d] - low_[d]) * (query[d] - low_[d]);
        bound += search.bounds[d];
      }
      if (query[d] > high_[d]) {
        search.bounds[d] = (query[d] - high_[d]) * (query[d] - high_[d]);
        bound += search.bounds[d];
      }
    }
    search.node(0, bound);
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
    // The lowest and the highest coordinate of the leaf's points in each dimension.
    std::array<float, D> low;
    std::array<float, D> high;
  };

  void copy_node(const KdTree& tree, const KdNode* node, const PointMatrixView& points) {
    const size_t at = nodes_.size();
    nodes_.push_back(Node{});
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
      Leaf leaf{static_cast<uint32_t>(first),
                static_cast<uint32_t>(size),
                static_cast<uint32_t>(group),
                {},
                {}};
      for (int d = 0; d < D; ++d) {
        leaf.low[d] = std::numeric_limits<float>::infinity();
        leaf.high[d] = -std::numeric_limits<float>::infinity();
        for (size_t j = 0; j < size; ++j) {
          const float value = points.at(static_cast<Eigen::Index>(rows_[first + j]), d);
          leaf.low[d] = std::min(leaf.low[d], value);
          leaf.high[d] = std::max(leaf.high[d], value);
        }
      }
      leaves_.push_back(leaf);
      return;
    }
    copy_node(tree, node->child1, points);
    const auto second = static_cast<uint32_t>(nodes_.size());
    copy_node(tree, node->child2, points);
    nodes_[at] = Node{node->node_type.sub.divlow, node->node_type.sub.divhigh,
                      node->node_type.sub.divfeat, second};
  }

  // One query's walk: nanoflann's searchLevel, step for step.
  template <class ResultSet>
  struct Search {
    const FlatKdTree* tree;
    const float* query;
    float scale;
    ResultSet& result;
    std::array<float, D> bounds;
    std::array<Lanes, D> lanes;

    void node(uint32_t at, float bound) {
      const Node& n = tree->nodes_[at];
      if (n.dimension < 0) {
        leaf(tree->leaves_[n.link]);
        return;
      }
      const int d = n.dimension;
      const float value = query[d];
      const float below = value - n.low;
      const float above = value - n.high;
      uint32_t near_child = at + 1;
      uint32_t far_child = n.link;
      float cut;
      if (below + above < 0) {
        cut = (value - n.high) * (value - n.high);
      } else {
        near_child = n.link;
        far_child = at + 1;
        cut = (value - n.low) * (value - n.low);
      }
      node(near_child, bound);
      const float kept = bounds[d];
      bound = bound + cut - kept;
      bounds[d] = cut;
      if (bound * scale <= result.worstDist()) node(far_child, bound);
      bounds[d] = kept;
    }

    // Each distance is summed dimension by dimension from 0, as nanoflann's L2 metric sums it.
    // nanoflann offers a point nearer than the worst held at the leaf's start; offering only
    // those nearer than the worst held now gives the same result, as the others would be placed
    // behind all k held neighbours and dropped.
    void leaf(const Leaf& l) {
      if (box_bound(l) >= result.worstDist()) return;
      const Lanes* group = &tree->groups_[l.group];
      for (uint32_t j = 0; j < l.size; j += 4, group += D) {
        Lanes distances = Lanes{0.0f, 0.0f, 0.0f, 0.0f};
        for (int d = 0; d < D; ++d) {
          const Lanes difference = lanes[d] - group[d];
          distances += difference * difference;
        }
        const uint32_t end = std::min(l.size - j, 4u);
        for (uint32_t i = 0; i < end; ++i) {
          if (distances[i] < result.worstDist()) {
            result.addPoint(distances[i], tree->rows_[l.first + j + i]);
          }
        }
      }
    }

    // No larger than the computed distance of any point in the leaf's box: each term is at most
    // that point's term (rounding is monotone) and the terms are summed in the same order from 0.
    float box_bound(const Leaf& l) const {
      float bound = 0.0f;
      for (int d = 0; d < D; ++d) {
        const float outside = std::max(std::max(l.low[d] - query[d], query[d] - l.high[d]), 0.0f);
        bound += outside * outside;
      }
      return bound;
    }
  };

  std::vector<Node> nodes_;
  std::vector<Leaf> leaves_;
  std::vector<Lanes> groups_;
  std::vector<uint32_t> rows_;
  std::array<float, D> low_{};
  std::array<float, D> high_{};
};

}  // namespace registration
