#pragma once

// nanoflann's rule for splitting a k-d tree cell, written out so that independent cells can be
// split on different threads: the same choice of dimension and cut value, the same partition of
// the cell's points (the very swaps, so leaves list their points in the same order) and the same
// split position. A tree built with it is nanoflann's tree, node for node.
//
// A cell is handed over as a span: span.at(i, d) is coordinate d of the cell's i-th point and
// span.swap(i, j) exchanges two of its points. nanoflann permutes point indices and reads the
// coordinates through them; a span may instead keep the coordinates in cell order and move them
// with the indices, so that every pass over a cell reads memory in order.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace meshreg::kd_split {

template <int D>
struct Box {
  std::array<float, D> low;
  std::array<float, D> high;
};

// The smallest box around the points [begin, end) of a span (end > begin).
template <int D, class Span>
Box<D> bounding_box(const Span& span, size_t begin, size_t end) {
  Box<D> box;
  for (int d = 0; d < D; ++d) box.low[d] = box.high[d] = span.at(begin, d);
  for (int d = 0; d < D; ++d) {
    float low = box.low[d];
    float high = box.high[d];
    for (size_t k = begin + 1; k < end; ++k) {
      const float value = span.at(k, d);
      if (low > value) low = value;
      if (high < value) high = value;
    }
    box.low[d] = low;
    box.high[d] = high;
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

// The least and greatest coordinate `dimension` of the points [begin, end) of a span.
template <class Span>
std::pair<float, float> value_range(const Span& span, size_t begin, size_t end, int dimension) {
  float low = span.at(begin, dimension);
  float high = low;
  for (size_t i = begin + 1; i < end; ++i) {
    const float value = span.at(i, dimension);
    if (value < low) low = value;
    if (value > high) high = value;
  }
  return {low, high};
}

// Puts the points with coordinate below `cut` first, then those equal to it; returns where the
// equal ones begin and end.
template <class Span>
std::pair<size_t, size_t> partition(Span& span, size_t count, int dimension, float cut) {
  size_t left = 0;
  size_t right = count - 1;
  for (;;) {
    while (left <= right && span.at(left, dimension) < cut) ++left;
    while (right && left <= right && span.at(right, dimension) >= cut) --right;
    if (left > right || !right) break;
    span.swap(left, right);
    ++left;
    --right;
  }
  const size_t below = left;
  right = count - 1;
  for (;;) {
    while (left <= right && span.at(left, dimension) <= cut) ++left;
    while (right && left <= right && span.at(right, dimension) > cut) --right;
    if (left > right || !right) break;
    span.swap(left, right);
    ++left;
    --right;
  }
  return {below, left};
}

struct Split {
  int dimension;
  float cut;
  size_t first_count;  // the first child holds points [0, first_count)
};

using Range = std::pair<float, float>;

// The dimensions a cell may be split along: those whose side of the box (as the parent passed it
// on) is nearly as wide as the widest side.
template <int D>
std::array<bool, D> candidate_dimensions(const Box<D>& box) {
  const auto eps = static_cast<float>(0.00001);
  float widest = box.high[0] - box.low[0];
  for (int d = 1; d < D; ++d) {
    const float span_of_box = box.high[d] - box.low[d];
    if (span_of_box > widest) widest = span_of_box;
  }
  std::array<bool, D> candidates{};
  for (int d = 0; d < D; ++d) candidates[d] = box.high[d] - box.low[d] > (1 - eps) * widest;
  return candidates;
}

// Of the candidates, the dimension whose points spread widest (the first of equal ones);
// dimension 0 when no candidate's spread compares above -1 (no candidate at all, as when a side
// of the box is infinite, or only NaN spreads). ranges[d] is the value range of the cell's points
// in every candidate dimension d.
template <int D>
int widest_spread_dimension(const std::array<bool, D>& candidates,
                            const std::array<Range, D>& ranges) {
  float widest_spread = -1;
  int dimension = 0;
  for (int d = 0; d < D; ++d) {
    if (!candidates[d]) continue;
    const float spread = ranges[d].second - ranges[d].first;
    if (spread > widest_spread) {
      dimension = d;
      widest_spread = spread;
    }
  }
  return dimension;
}

// The cut along `dimension`, whose value range is `range`: the middle of the box, moved onto the
// points when it misses them.
template <int D>
float cut_value(const Box<D>& box, int dimension, const Range& range) {
  const float middle = (box.low[dimension] + box.high[dimension]) / 2;
  return middle < range.first ? range.first : middle > range.second ? range.second : middle;
}

// The partition point nearest the middle of a cell of `count` points, `below` of them under the
// cut and `up_to` at or under it.
inline size_t split_position(size_t count, size_t below, size_t up_to) {
  if (below > count / 2) return below;
  if (up_to < count / 2) return up_to;
  return count / 2;
}

// How split_cell scans a cell: value_range and partition, one pass each.
struct SerialPasses {
  template <class Span>
  std::pair<float, float> range(const Span& span, size_t count, int dimension) const {
    return value_range(span, 0, count, dimension);
  }
  template <class Span>
  std::pair<size_t, size_t> split(Span& span, size_t count, int dimension, float cut) const {
    return partition(span, count, dimension, cut);
  }
};

// Splits the cell of `count` points whose box (as the parent passed it on) is `box`: along the
// widest-spread of the dimensions nearly as wide as the widest side, in the middle of the box,
// the cut moved onto the points when it misses them, at the partition point nearest the middle
// of the cell. `passes` gives the results of value_range and partition, however it computes
// them.
template <int D, class Span, class Passes = SerialPasses>
Split split_cell(Span& span, size_t count, const Box<D>& box, const Passes& passes = Passes()) {
  const std::array<bool, D> candidates = candidate_dimensions<D>(box);
  std::array<Range, D> ranges{};
  for (int d = 0; d < D; ++d) {
    if (candidates[d]) ranges[d] = passes.range(span, count, d);
  }
  const int dimension = widest_spread_dimension<D>(candidates, ranges);
  // The chosen dimension need not be a candidate (see widest_spread_dimension).
  const Range range =
      candidates[dimension] ? ranges[dimension] : passes.range(span, count, dimension);
  const float cut = cut_value<D>(box, dimension, range);
  const auto [below, up_to] = passes.split(span, count, dimension, cut);
  return Split{dimension, cut, split_position(count, below, up_to)};
}

}  // namespace meshreg::kd_split
