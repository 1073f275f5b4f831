#pragma once

// nanoflann's rule for splitting a k-d tree cell, written out so that independent cells can be
// split on different threads: the same choice of dimension and cut value, the same partition of
// the cell's index range (the very swaps, so leaves list their points in the same order) and
// the same split position. A tree built with it is nanoflann's tree, node for node.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace registration::kd_split {

template <int D>
struct Box {
  std::array<float, D> low;
  std::array<float, D> high;
};

// The smallest box around the points indices[begin, end) (end > begin); point(i, d) is
// coordinate d of point i.
template <int D, class Point>
Box<D> bounding_box(const uint32_t* indices, size_t begin, size_t end, const Point& point) {
  Box<D> box;
  for (int d = 0; d < D; ++d) box.low[d] = box.high[d] = point(indices[begin], d);
  for (size_t k = begin + 1; k < end; ++k) {
    for (int d = 0; d < D; ++d) {
      const float value = point(indices[k], d);
      if (box.low[d] > value) box.low[d] = value;
      if (box.high[d] < value) box.high[d] = value;
    }
  }
  return box;
}

template <int D>
Box<D> united(const Box<D>& a, const Box<D>& b) {
  Box<D> box;
  for (int d = 0; d < D; ++d) {
    box.low[d] = std::min(a.low[d], b.low[d]);
    box.high[d] = std::max(a.high[d], b.high[d]);
  }
  return box;
}

template <class Point>
std::pair<float, float> value_range(const uint32_t* indices, size_t count, int dimension,
                                    const Point& point) {
  float low = point(indices[0], dimension);
  float high = low;
  for (size_t i = 1; i < count; ++i) {
    const float value = point(indices[i], dimension);
    if (value < low) low = value;
    if (value > high) high = value;
  }
  return {low, high};
}

// Puts the indices with coordinate below `cut` first, then those equal to it; returns where the
// equal ones begin and end.
template <class Point>
std::pair<size_t, size_t> partition(uint32_t* indices, size_t count, int dimension, float cut,
                                    const Point& point) {
  size_t left = 0;
  size_t right = count - 1;
  for (;;) {
    while (left <= right && point(indices[left], dimension) < cut) ++left;
    while (right && left <= right && point(indices[right], dimension) >= cut) --right;
    if (left > right || !right) break;
    std::swap(indices[left], indices[right]);
    ++left;
    --right;
  }
  const size_t below = left;
  right = count - 1;
  for (;;) {
    while (left <= right && point(indices[left], dimension) <= cut) ++left;
    while (right && left <= right && point(indices[right], dimension) > cut) --right;
    if (left > right || !right) break;
    std::swap(indices[left], indices[right]);
    ++left;
    --right;
  }
  return {below, left};
}

struct Split {
  int dimension;
  float cut;
  size_t first_count;  // the first child holds indices[0, first_count)
};

// value_range as a callable, for split_cell.
struct SerialRange {
  template <class Point>
  std::pair<float, float> operator()(const uint32_t* indices, size_t count, int dimension,
                                     const Point& point) const {
    return value_range(indices, count, dimension, point);
  }
};

// Splits the cell of indices[0, count) whose box (as the parent passed it on) is `box`: along
// the widest-spread of the dimensions nearly as wide as the widest side, in the middle of the
// box, the cut moved onto the points when it misses them, at the partition point nearest the
// middle of the range. `range` gives value_range's result, however it computes it.
template <int D, class Point, class Range = SerialRange>
Split split_cell(uint32_t* indices, size_t count, const Box<D>& box, const Point& point,
                 const Range& range = Range()) {
  const auto eps = static_cast<float>(0.00001);
  float widest = box.high[0] - box.low[0];
  for (int d = 1; d < D; ++d) {
    const float span = box.high[d] - box.low[d];
    if (span > widest) widest = span;
  }
  float widest_spread = -1;
  int dimension = 0;
  for (int d = 0; d < D; ++d) {
    const float span = box.high[d] - box.low[d];
    if (span > (1 - eps) * widest) {
      const auto [low, high] = range(indices, count, d, point);
      const float spread = high - low;
      if (spread > widest_spread) {
        dimension = d;
        widest_spread = spread;
      }
    }
  }
  const float middle = (box.low[dimension] + box.high[dimension]) / 2;
  const auto [low, high] = range(indices, count, dimension, point);
  const float cut = middle < low ? low : middle > high ? high : middle;
  const auto [below, up_to] = partition(indices, count, dimension, cut, point);
  size_t first_count = count / 2;
  if (below > count / 2) {
    first_count = below;
  } else if (up_to < count / 2) {
    first_count = up_to;
  }
  return Split{dimension, cut, first_count};
}

}  // namespace registration::kd_split
