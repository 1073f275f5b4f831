#pragma once

// nanoflann's own k-d tree over a column-major float matrix (one point per row), with the leaf
// size the library's index uses. Tests compare the library's flat tree against its search, and the
// benchmarks take its build and query as the floor no searching module can beat.

#include <cstddef>
#include <nanoflann.hpp>

namespace meshreg::oracles {

// Column-major float matrix, one point per row, as nanoflann sees it.
struct ColumnMajorPoints {
  const float* data = nullptr;
  size_t rows = 0;
  size_t kdtree_get_point_count() const { return rows; }
  float kdtree_get_pt(size_t row, size_t dimension) const { return data[row + dimension * rows]; }
  template <class Box>
  bool kdtree_get_bbox(Box&) const {
    return false;
  }
};

template <int D>
using NanoflannTree =
    nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, ColumnMajorPoints>,
                                        ColumnMajorPoints, D>;

// The leaf size of the library's index.
constexpr size_t nanoflann_leaf_size = 15;

}  // namespace meshreg::oracles
