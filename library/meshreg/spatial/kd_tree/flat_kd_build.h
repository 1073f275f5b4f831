#pragma once

// Builds the flat layout of nanoflann's k-d tree over the rows of a point matrix, on all threads
// in force. The levels of very large cells near the root are split together, every pass over all
// their points on all threads. Below them every cell is split, or, once it holds at most
// piece_points points, grown depth first as one piece like nanoflann's recursion, by one thread,
// the halves of a split going to whichever threads are free, all in one parallel pass; the
// pieces are finally laid out one after the other in depth-first order. A cell's split depends on
// its own points and box only, so the tree is nanoflann's, node for node and point for point,
// whatever the thread count and whichever thread splits which cell.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <numeric>
#include <utility>
#include <vector>

#include "meshreg/core/growing_work_list.h"
#include "meshreg/core/parallel_chunks.h"
#include "meshreg/spatial/kd_tree/flat_kd_layout.h"
#include "meshreg/spatial/kd_tree/kd_level_split.h"
#include "meshreg/spatial/kd_tree/kd_tree_split.h"

namespace meshreg {

template <int D>
class FlatKdBuildSpace;

namespace flat_kd_build {

// Cells above piece_points(n, threads) points are split one at a time, smaller ones grown as one
// piece: at least about four pieces a thread, so that the pieces balance over the threads, and
// pieces of at most 4096 points. Which cells are pieces never changes the tree.
inline size_t piece_points(size_t n, size_t threads) {
  return std::clamp<size_t>(n / (4 * std::max<size_t>(threads, 1)), 512, 4096);
}

// The points of a cell from `begin` on, in cell order: coordinates and indices move together.
template <int D>
struct Span {
  uint32_t* indices;
  std::array<float*, D> coordinates;
  float at(size_t i, int d) const { return coordinates[d][i]; }
  void swap(size_t a, size_t b) {
    std::swap(indices[a], indices[b]);
    for (int d = 0; d < D; ++d) std::swap(coordinates[d][a], coordinates[d][b]);
  }
};

template <int D>
struct Cell {
  // A cell split at the top (dimension >= 0, children first and second) or grown as a piece.
  // Its box is the one its parent passed down until the cell is built, then its points' box.
  size_t begin;
  size_t end;
  kd_split::Box<D> box;
  size_t depth = 0;
  int dimension = -1;
  size_t first = 0;
  size_t second = 0;
  size_t piece = 0;
};

// A subtree grown on its own, with links local to it.
template <int D>
struct Piece {
  size_t cell = 0;
  std::vector<typename FlatKdLayout<D>::Node> nodes;
  std::vector<FourLanes> groups;
  std::vector<uint32_t> rows;
  size_t depth = 0;
  size_t node_offset = 0;
  size_t group_offset = 0;
};

template <int D>
class Builder {
 public:
  using Layout = FlatKdLayout<D>;
  using Node = typename Layout::Node;
  using Box = kd_split::Box<D>;
  using Cell = flat_kd_build::Cell<D>;
  using Piece = flat_kd_build::Piece<D>;
  using Span = flat_kd_build::Span<D>;
  using LevelSplitter = kd_split::LevelSplitter<D, Span>;

  Builder(const PointMatrixView& points, int leaf_size, FlatKdBuildSpace<D>& space)
      : points_(points),
        leaf_size_(leaf_size),
        indices_(space.indices),
        coordinates_(space.coordinates),
        level_cells_(space.level_cells),
        level_splits_(space.level_splits),
        level_splitter_(space.level_splitter),
        cells_(space.cells),
        pieces_(space.pieces) {}

  void build(Layout& layout) {
    layout.depth = 0;
    cells_.clear();
    piece_count_ = 0;
    const auto n = static_cast<size_t>(points_.rows);
    if (n == 0) {
      layout.finite = true;
      layout.nodes.clear();
      layout.groups.clear();
      layout.rows.clear();
      return;
    }
    indices_.resize(n);
    for (int d = 0; d < D; ++d) coordinates_[d].resize(n);
    piece_points_ = piece_points(n, static_cast<size_t>(thread_count()));
    const Bounds bounds = copy_with_bounds(n);
    layout.finite = bounds.finite;
    cells_.push_back(Cell{0, n, bounds.box});
    split_and_grow(split_large_levels());
    settle_top_cells();
    lay_out(layout);
    layout.low = cells_[0].box.low;
    layout.high = cells_[0].box.high;
  }

 private:
  Span span(size_t begin) {
    Span s{indices_.data() + begin, {}};
    for (int d = 0; d < D; ++d) s.coordinates[d] = coordinates_[d].data() + begin;
    return s;
  }

  // Chunks of a cell's points whose boxes and value ranges are found on different threads.
  static constexpr int64_t range_chunk = 16384;
  // Levels split cell by cell, each cell on its own thread, from this many cells per thread on.
  static constexpr size_t cells_per_thread_alone = 2;
  // Smaller cells are split cell by cell: the passes over all their points on all threads would
  // hold less work than it takes to wake the threads for them.
  static constexpr size_t level_cell_points = size_t{1} << 17;

  // bounding_box of the points, and whether every coordinate is finite.
  struct Bounds {
    Box box;
    bool finite = true;
  };

  // Copies the points into indices_ and coordinates_ (in row order) and returns their Bounds,
  // chunk by chunk in one pass. Every chunk's box starts from the first point and the chunks'
  // boxes are folded in order with the same comparisons, so the box is the one the single pass
  // finds (a NaN first coordinate stays, later NaNs are passed over, as there).
  Bounds copy_with_bounds(size_t n) {
    Bounds first;
    for (int d = 0; d < D; ++d) first.box.low[d] = first.box.high[d] = points_.at(0, d);
    return reduce_chunks(
        static_cast<int64_t>(n), range_chunk, first,
        [&](int64_t begin, int64_t end) {
          for (int64_t i = begin; i < end; ++i) indices_[i] = static_cast<uint32_t>(i);
          Bounds bounds = first;
          Box& box = bounds.box;
          for (int d = 0; d < D; ++d) {
            float* copy = coordinates_[d].data();
            for (int64_t k = begin; k < end; ++k) {
              const float value = points_.at(k, d);
              copy[k] = value;
              bounds.finite &= std::isfinite(value);
              if (box.low[d] > value) box.low[d] = value;
              if (box.high[d] < value) box.high[d] = value;
            }
          }
          return bounds;
        },
        [](Bounds bounds, const Bounds& other) {
          Box& box = bounds.box;
          for (int d = 0; d < D; ++d) {
            if (box.low[d] > other.box.low[d]) box.low[d] = other.box.low[d];
            if (box.high[d] < other.box.high[d]) box.high[d] = other.box.high[d];
          }
          bounds.finite = bounds.finite && other.finite;
          return bounds;
        });
  }

  bool splits_at_top(const Cell& cell) const {
    const size_t count = cell.end - cell.begin;
    return count > piece_points_ && count > static_cast<size_t>(leaf_size_);
  }

  // A level is split with the level splitter while all its cells are this large and fewer than
  // cells_per_thread_alone a thread: only there do its passes over all the level's points hold
  // enough work to pay for waking the threads four times a level.
  bool splits_level_together(const std::vector<size_t>& level) const {
    const auto threads = static_cast<size_t>(thread_count());
    if (threads < 2 || level.size() >= cells_per_thread_alone * threads) return false;
    return std::all_of(level.begin(), level.end(), [&](size_t at) {
      const Cell& cell = cells_[at];
      return splits_at_top(cell) && cell.end - cell.begin >= level_cell_points;
    });
  }

  // Splits the children of cells_[at] into cells_ and returns their places.
  std::array<size_t, 2> add_children(size_t at, const kd_split::Split& split) {
    Cell first = cells_[at];
    first.end = first.begin + split.first_count;
    first.box.high[split.dimension] = split.cut;
    first.depth += 1;
    Cell second = cells_[at];
    second.begin = first.end;
    second.box.low[split.dimension] = split.cut;
    second.depth += 1;
    const std::array<size_t, 2> children{cells_.size(), cells_.size() + 1};
    cells_[at].dimension = split.dimension;
    cells_[at].first = children[0];
    cells_[at].second = children[1];
    cells_.push_back(first);
    cells_.push_back(second);
    return children;
  }

  // Splits the levels of large cells from the root down, every pass over all of a level's points
  // on all threads; returns the first level left (the root's when no level is that large).
  std::vector<size_t> split_large_levels() {
    std::vector<size_t> level{0};
    while (splits_level_together(level)) {
      level_cells_.clear();
      for (const size_t at : level) {
        const Cell& cell = cells_[at];
        level_cells_.push_back({span(cell.begin), cell.end - cell.begin, cell.box});
      }
      level_splitter_.split(level_cells_, level_splits_);
      std::vector<size_t> next;
      for (size_t i = 0; i < level.size(); ++i) {
        for (const size_t child : add_children(level[i], level_splits_[i])) next.push_back(child);
      }
      level = std::move(next);
    }
    return level;
  }

  // What a thread made of one cell below the large levels: its split, or the piece it grew (and
  // the box of the piece's points).
  struct Outcome {
    bool split = false;
    kd_split::Split cut;
    size_t piece = 0;
    Box box;
  };

  Outcome split_or_grow(const std::pair<size_t, Cell>& item) {
    const Cell& cell = item.second;
    Outcome outcome;
    if (splits_at_top(cell)) {
      Span points = span(cell.begin);
      outcome.split = true;
      outcome.cut = kd_split::split_cell<D>(points, cell.end - cell.begin, cell.box);
      return outcome;
    }
    Piece& piece = take_piece(outcome.piece);
    piece.cell = item.first;
    outcome.box = cell.box;
    grow(piece, cell.begin, cell.end, outcome.box, cell.depth);
    return outcome;
  }

  // Piece slots stay where they are while others are added (a deque), so a thread grows its piece
  // while others take theirs.
  Piece& take_piece(size_t& index) {
    const std::lock_guard<std::mutex> hold(piece_lock_);
    index = piece_count_++;
    if (index == pieces_.size()) pieces_.emplace_back();
    Piece& piece = pieces_[index];
    piece.nodes.clear();
    piece.groups.clear();
    piece.rows.clear();
    piece.depth = 0;
    return piece;
  }

  // Below the large levels every cell is split or grown as a piece by one thread, all in one
  // parallel pass: cells_ (and so which cell and which piece gets which number) fills in the
  // order the threads finish, but a cell's split and piece depend on its own points and box
  // only, and the layout follows the tree's links, so the tree is the same.
  void split_and_grow(const std::vector<size_t>& level) {
    std::vector<std::pair<size_t, Cell>> pending;
    size_t points = 0;
    for (const size_t at : level) {
      pending.emplace_back(at, cells_[at]);
      points += cells_[at].end - cells_[at].begin;
    }
    const auto pieces = static_cast<int64_t>(points / std::max<size_t>(piece_points_, 1));
    work_off_growing_list(
        pending, static_cast<int>(std::clamp<int64_t>(pieces, 1, thread_count())),
        [&](const std::pair<size_t, Cell>& item) { return split_or_grow(item); },
        [&](const std::pair<size_t, Cell>& item, const Outcome& outcome, auto& list) {
          const size_t at = item.first;
          if (!outcome.split) {
            cells_[at].piece = outcome.piece;
            cells_[at].box = outcome.box;
            return;
          }
          for (const size_t child : add_children(at, outcome.cut)) {
            list.emplace_back(child, cells_[child]);
          }
        });
  }

  // nanoflann's divideTree over indices_[begin, end): `box` comes in as the parent passed it and
  // leaves as the box of the points.
  void grow(Piece& piece, size_t begin, size_t end, Box& box, size_t depth) {
    const size_t at = piece.nodes.size();
    piece.nodes.push_back(Node{});
    const size_t count = end - begin;
    if (count <= static_cast<size_t>(leaf_size_)) {
      const Span points = span(begin);
      if (count > 0) box = kd_split::bounding_box<D>(points, 0, count);
      const size_t group = piece.groups.size() / D;
      const size_t group_count = (count + 3) / 4;
      const float unused = std::numeric_limits<float>::infinity();
      piece.groups.resize((group + group_count) * D, FourLanes{unused, unused, unused, unused});
      piece.rows.resize((group + group_count) * 4, 0);
      for (size_t j = 0; j < count; ++j) {
        const uint32_t row = points.indices[j];
        piece.rows[4 * group + j] = row;
        for (int d = 0; d < D; ++d) {
          piece.groups[(group + j / 4) * D + static_cast<size_t>(d)][j % 4] = points.at(j, d);
        }
      }
      piece.nodes[at] =
          Node{0.0f, 0.0f, ~static_cast<int32_t>(count), static_cast<uint32_t>(group)};
      return;
    }
    piece.depth = std::max(piece.depth, depth + 1);
    Span points = span(begin);
    const kd_split::Split split = kd_split::split_cell<D>(points, count, box);
    Box first = box;
    first.high[split.dimension] = split.cut;
    grow(piece, begin, begin + split.first_count, first, depth + 1);
    const auto second_at = static_cast<uint32_t>(piece.nodes.size());
    Box second = box;
    second.low[split.dimension] = split.cut;
    grow(piece, begin + split.first_count, end, second, depth + 1);
    piece.nodes[at] =
        Node{first.high[split.dimension], second.low[split.dimension], split.dimension, second_at};
    box = kd_split::united<D>(first, second);
  }

  // Children come after their parents in cells_, so one backward pass gives every split cell
  // the box of its points.
  void settle_top_cells() {
    for (size_t c = cells_.size(); c-- > 0;) {
      Cell& cell = cells_[c];
      if (cell.dimension >= 0) {
        cell.box = kd_split::united<D>(cells_[cell.first].box, cells_[cell.second].box);
      }
    }
  }

  void lay_out(Layout& layout) {
    size_t nodes = 0;
    size_t groups = 0;
    top_nodes_.clear();
    place(0, nodes, groups, layout.depth);
    // Every entry is written below: the arrays only change size, the entries they keep are not
    // cleared first.
    layout.nodes.resize(nodes);
    layout.groups.resize(groups * D);
    layout.rows.resize(groups * 4);
    for (const auto& [at, node] : top_nodes_) layout.nodes[at] = node;
    for (size_t p = 0; p < piece_count_; ++p) {
      layout.depth = std::max(layout.depth, pieces_[p].depth);
    }
    for_each_chunk(static_cast<int64_t>(piece_count_), 1, [&](int64_t begin, int64_t end) {
      for (int64_t p = begin; p < end; ++p) {
        const Piece& piece = pieces_[static_cast<size_t>(p)];
        for (size_t i = 0; i < piece.nodes.size(); ++i) {
          Node node = piece.nodes[i];
          node.link +=
              static_cast<uint32_t>(node.dimension >= 0 ? piece.node_offset : piece.group_offset);
          layout.nodes[piece.node_offset + i] = node;
        }
        std::copy(piece.groups.begin(), piece.groups.end(),
                  layout.groups.begin() + static_cast<std::ptrdiff_t>(piece.group_offset * D));
        std::copy(piece.rows.begin(), piece.rows.end(),
                  layout.rows.begin() + static_cast<std::ptrdiff_t>(piece.group_offset * 4));
      }
    });
  }

  // Depth first from cell c: counts the nodes and groups before each piece and keeps the split
  // cells' nodes with their places in top_nodes_.
  void place(size_t c, size_t& nodes, size_t& groups, size_t& depth) {
    Cell& cell = cells_[c];
    if (cell.dimension < 0) {
      Piece& piece = pieces_[cell.piece];
      piece.node_offset = nodes;
      piece.group_offset = groups;
      nodes += piece.nodes.size();
      groups += piece.groups.size() / D;
      return;
    }
    const size_t at = nodes++;
    depth = std::max(depth, cell.depth + 1);
    place(cell.first, nodes, groups, depth);
    const size_t second_at = nodes;
    place(cell.second, nodes, groups, depth);
    top_nodes_.emplace_back(at, Node{cells_[cell.first].box.high[cell.dimension],
                                     cells_[cell.second].box.low[cell.dimension], cell.dimension,
                                     static_cast<uint32_t>(second_at)});
  }

  PointMatrixView points_;
  int leaf_size_;
  std::vector<uint32_t>& indices_;
  std::array<std::vector<float>, D>& coordinates_;  // in the order of indices_
  std::vector<typename LevelSplitter::Cell>& level_cells_;
  std::vector<kd_split::Split>& level_splits_;
  LevelSplitter& level_splitter_;
  std::vector<Cell>& cells_;
  std::deque<Piece>& pieces_;  // the first piece_count_ are this build's
  std::mutex piece_lock_;
  std::vector<std::pair<size_t, Node>> top_nodes_;
  size_t piece_count_ = 0;
  size_t piece_points_ = 0;
};

}  // namespace flat_kd_build

// What a build works in, kept between builds so that rebuilding reuses its memory.
template <int D>
class FlatKdBuildSpace {
  friend class flat_kd_build::Builder<D>;
  std::vector<uint32_t> indices;
  std::array<std::vector<float>, D> coordinates;
  std::vector<typename kd_split::LevelSplitter<D, flat_kd_build::Span<D>>::Cell> level_cells;
  std::vector<kd_split::Split> level_splits;
  kd_split::LevelSplitter<D, flat_kd_build::Span<D>> level_splitter;
  std::vector<flat_kd_build::Cell<D>> cells;
  std::deque<flat_kd_build::Piece<D>> pieces;
};

// nanoflann's tree over the rows of `points` with leaves of at most leaf_size points, laid out
// flat into `layout` (whose memory is reused).
template <int D>
void build_flat_kd_layout(const PointMatrixView& points, int leaf_size, FlatKdLayout<D>& layout,
                          FlatKdBuildSpace<D>& space) {
  flat_kd_build::Builder<D>(points, leaf_size, space).build(layout);
}

}  // namespace meshreg
