#pragma once

// Which chunks of a run of gathering passes touch which: the dependencies that let each chunk go
// on to its next pass as soon as its own neighbourhood is ready, instead of every chunk waiting
// for every other at a barrier (core/chunk_passes.h runs the passes).
//
// A gathering pass computes every point from values the previous pass left at the point itself
// and at a few other points (its neighbours). The points are cut into chunks; chunk c reads the
// chunks that hold its points' neighbours, and is read by the chunks whose points have neighbours
// in c. Its adjacent chunks are both kinds together, and c itself.
//
// Chunk c holds the points c * chunk_size .. min(n, (c + 1) * chunk_size) - 1. Which chunk computes
// a point never changes its value; but the fewer chunks are adjacent, the more chunks can run at
// once: a mesh whose vertex order keeps near vertices near in the order (as subdivided, decimated
// and scanned meshes do: 8 adjacent chunks of 98 on average at 10^5 points) gets a sparse graph.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace meshreg {

class ChunkGraph {
 public:
  ChunkGraph() = default;

  // neighbours: k entries per point, point i's at neighbours[i * stride + j * step] for j < k
  // (a k x n column-major table: stride k, step 1); each entry a point in 0 .. n-1 (not
  // checked: the caller's to ensure).
  ChunkGraph(const int32_t* neighbours, int64_t n, int64_t k, int64_t stride, int64_t step,
             int64_t chunk_size);

  int64_t point_count() const { return point_count_; }
  int64_t chunk_count() const { return static_cast<int64_t>(adjacent_offsets_.size()) - 1; }
  int64_t chunk_size() const { return chunk_size_; }

  // The points of chunk c: [begin(c), end(c)).
  int64_t begin(int64_t c) const { return c * chunk_size_; }
  int64_t end(int64_t c) const { return std::min(point_count_, (c + 1) * chunk_size_); }

  // The chunks adjacent to c, c included, in increasing order.
  const int32_t* adjacent_begin(int64_t c) const {
    return adjacent_.data() + adjacent_offsets_[static_cast<size_t>(c)];
  }
  const int32_t* adjacent_end(int64_t c) const {
    return adjacent_.data() + adjacent_offsets_[static_cast<size_t>(c) + 1];
  }
  int64_t degree(int64_t c) const { return adjacent_end(c) - adjacent_begin(c); }

 private:
  int64_t point_count_ = 0;
  int64_t chunk_size_ = 1;
  std::vector<int64_t> adjacent_offsets_{0};
  std::vector<int32_t> adjacent_;
};

}  // namespace meshreg
