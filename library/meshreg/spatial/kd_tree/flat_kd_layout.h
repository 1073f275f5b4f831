#pragma once

// The memory layout of a flat k-d tree (flat_kd_tree.h): one array of nodes in depth-first order
// and the leaves' points in groups of four, each group dimension by dimension.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "meshreg/core/matrix_types.h"

namespace meshreg {

// A non-owning view of a column-major float matrix, one point per row.
struct PointMatrixView {
  const float* data = nullptr;
  Eigen::Index rows = 0;
  Eigen::Index column_stride = 0;

  float at(Eigen::Index row, Eigen::Index column) const {
    return data[row + column * column_stride];
  }
};

// Four floats handled by one instruction; elementwise IEEE arithmetic, like four scalars.
using FourLanes = float __attribute__((vector_size(16)));

template <int D>
struct FlatKdLayout {
  // An inner node splits along `dimension` with the gap [low, high]; its first child follows it,
  // its second is node `link`. A leaf has dimension ~size (negative), size its point count; its
  // points are groups link, link + 1, ...: group g holds rows[4g .. 4g + 3] and their coordinates
  // in groups[g D .. g D + D - 1], one FourLanes per dimension (spare lanes hold +inf, never
  // nearer than anything held).
  struct Node {
    float low;
    float high;
    int32_t dimension;
    uint32_t link;
  };

  std::vector<Node> nodes;
  std::vector<FourLanes> groups;
  std::vector<uint32_t> rows;
  size_t depth = 0;    // the most splits on a path from the root to a leaf
  bool finite = true;  // every coordinate of every point is finite
  std::array<float, D> low{};
  std::array<float, D> high{};
};

// A far side put aside during a search of a FlatKdLayout: its root node, its cell bound and
// the per-dimension terms of that bound. A search's stack of them is sized by the search and
// kept by the caller (one per thread), reused from query to query.
template <int D>
struct FlatKdPending {
  std::array<float, D> bounds;
  uint32_t node;
  float bound;
};
template <int D>
using FlatKdSearchStack = std::vector<FlatKdPending<D>>;

}  // namespace meshreg
