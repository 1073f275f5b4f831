#pragma once

// Splits all cells of one level of a k-d tree at once, every pass over all the cells' points on
// all threads together: the splits split_cell (kd_tree_split.h) gives, cell by cell, with the
// very swaps of its partition. The few large cells near the root are too few to keep a thread
// each busy, and splitting them one after the other on all threads costs a dozen parallel
// regions per cell; here a level costs four (the ranges, then three for the partition; three
// more in the rare level with points at a cut), whatever its number of cells.
//
// How the partition is reproduced: the single pass swaps the i-th point not under the cut among
// the first `below` points (below: the count of points under the cut) with the i-th point under
// the cut counted from the end, for every i; then, among the rest, those above the cut with those
// equal to it the same way. So the points to swap are listed in parallel, in those orders, and
// swapped pair by pair. Counts, extremes and lists do not depend on where the chunks end.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "meshreg/core/parallel_chunks.h"
#include "meshreg/spatial/kd_tree/kd_tree_split.h"

namespace meshreg::kd_split {

template <int D, class Span>
class LevelSplitter {
 public:
  struct Cell {
    Span points;
    size_t count;
    Box<D> box;  // as the parent passed it on
  };

  // splits[c] = split_cell(cells[c].points, cells[c].count, cells[c].box), the points permuted
  // alike. Every cell holds at least two points.
  void split(std::vector<Cell>& cells, std::vector<Split>& splits) {
    const size_t n = cells.size();
    splits.resize(n);
    candidates_.resize(n);
    ranges_.resize(n);
    low_.assign(n, 0);
    high_.resize(n);
    for (size_t c = 0; c < n; ++c) {
      candidates_[c] = candidate_dimensions<D>(cells[c].box);
      high_[c] = cells[c].count;
    }
    find_ranges(cells);
    for (size_t c = 0; c < n; ++c) {
      const int dimension = widest_spread_dimension<D>(candidates_[c], ranges_[c]);
      // A dimension chosen without being a candidate (an infinite side, NaN spreads) is rare:
      // its range is found here, in one pass over the cell.
      const Range range = candidates_[c][dimension]
                              ? ranges_[c][dimension]
                              : value_range(cells[c].points, 0, cells[c].count, dimension);
      splits[c].dimension = dimension;
      splits[c].cut = cut_value<D>(cells[c].box, dimension, range);
    }
    // Points under the cut to the front, then, behind them, points at the cut. Points rarely lie
    // at the cut: the first partition counts them, and without any the second would move
    // nothing and leave every boundary where the first put it.
    const bool any_at_cut = partition_pass(
        cells,
        [&](size_t c, size_t i) {
          return cells[c].points.at(i, splits[c].dimension) < splits[c].cut;
        },
        [&](size_t c, size_t i) {
          return cells[c].points.at(i, splits[c].dimension) == splits[c].cut;
        });
    std::vector<size_t> below = boundary_;
    low_ = boundary_;
    if (any_at_cut) {
      partition_pass(
          cells,
          [&](size_t c, size_t i) {
            return cells[c].points.at(i, splits[c].dimension) <= splits[c].cut;
          },
          [](size_t, size_t) { return false; });
    }
    for (size_t c = 0; c < n; ++c) {
      splits[c].first_count = split_position(cells[c].count, below[c], boundary_[c]);
    }
  }

 private:
  // A chunk of one cell's points [begin, end).
  struct Job {
    size_t cell;
    size_t begin;
    size_t end;
  };
  static constexpr size_t point_chunk = 4096;
  // Pairs of points swapped per chunk: a swap moves a point's index and every coordinate, in two
  // distant places.
  static constexpr size_t swap_chunk = 512;

  // Jobs covering [low_[c], high_[c]) of every cell c, in cell order, each cell's in point order;
  // first_job_[c] is the first of cell c's (first_job_[n]: the count).
  void make_jobs(size_t cells, size_t chunk, const std::vector<size_t>& low,
                 const std::vector<size_t>& high) {
    jobs_.clear();
    first_job_.resize(cells + 1);
    for (size_t c = 0; c < cells; ++c) {
      first_job_[c] = jobs_.size();
      for (size_t begin = low[c]; begin < high[c]; begin += chunk) {
        jobs_.push_back(Job{c, begin, std::min(high[c], begin + chunk)});
      }
    }
    first_job_[cells] = jobs_.size();
  }

  template <class Body>
  void for_each_job(const Body& body) {
    for_each_chunk(static_cast<int64_t>(jobs_.size()), 1, [&](int64_t begin, int64_t end) {
      for (int64_t j = begin; j < end; ++j) body(static_cast<size_t>(j), jobs_[j]);
    });
  }

  // The value range of every candidate dimension of every cell. Each chunk starts from the
  // cell's first point and the chunks are folded in order with the same comparisons, so every
  // range is the one value_range finds (a NaN first coordinate stays, later NaNs are passed over,
  // as there).
  void find_ranges(std::vector<Cell>& cells) {
    make_jobs(cells.size(), point_chunk, low_, high_);
    job_ranges_.resize(jobs_.size());
    for_each_job([&](size_t j, const Job& job) {
      const Span& points = cells[job.cell].points;
      for (int d = 0; d < D; ++d) {
        if (!candidates_[job.cell][d]) continue;
        const float start = points.at(0, d);
        Range range{start, start};
        for (size_t i = job.begin; i < job.end; ++i) {
          const float value = points.at(i, d);
          if (value < range.first) range.first = value;
          if (value > range.second) range.second = value;
        }
        job_ranges_[j][d] = range;
      }
    });
    for (size_t c = 0; c < cells.size(); ++c) {
      for (int d = 0; d < D; ++d) {
        if (!candidates_[c][d]) continue;
        const float start = cells[c].points.at(0, d);
        Range range{start, start};
        for (size_t j = first_job_[c]; j < first_job_[c + 1]; ++j) {
          const Range& other = job_ranges_[j][d];
          if (other.first < range.first) range.first = other.first;
          if (other.second > range.second) range.second = other.second;
        }
        ranges_[c][d] = range;
      }
    }
  }

  // Moves the points of [low_[c], high_[c]) for which front(c, i) holds before the others, as
  // the single pass does; boundary_[c] is where the others begin. Returns whether also(c, i)
  // held for any of those points (looked at before they move).
  template <class Front, class Also>
  bool partition_pass(std::vector<Cell>& cells, const Front& front, const Also& also) {
    const size_t n = cells.size();
    make_jobs(n, point_chunk, low_, high_);
    const size_t jobs = jobs_.size();
    front_counts_.resize(jobs);
    also_found_.assign(jobs, 0);
    for_each_job([&](size_t j, const Job& job) {
      size_t count = 0;
      bool found = false;
      for (size_t i = job.begin; i < job.end; ++i) {
        count += front(job.cell, i);
        found = found || also(job.cell, i);
      }
      front_counts_[j] = count;
      also_found_[j] = found;
    });
    const bool any_also =
        std::find(also_found_.begin(), also_found_.end(), char{1}) != also_found_.end();
    boundary_.resize(n);
    for (size_t c = 0; c < n; ++c) {
      boundary_[c] = low_[c];
      for (size_t j = first_job_[c]; j < first_job_[c + 1]; ++j) boundary_[c] += front_counts_[j];
    }

    // Misplaced: in front of the boundary and failing `front` (listed ascending into first_), or
    // behind it and passing (listed from the cell's end into second_); a cell has as many of one
    // kind as of the other. Where each job lists is known from the counts alone: a job wholly in
    // front of the boundary holds (its size - its front count) of the first kind, one wholly
    // behind it (its front count) of the second, and only the one job that straddles the
    // boundary holds both, the first kind behind the jobs before it and the second behind the
    // jobs after it: no job waits for another's listing, and no pass counts them beforehand.
    job_offsets_.resize(jobs);
    for (size_t c = 0; c < n; ++c) {
      size_t at = 0;
      for (size_t j = first_job_[c]; j < first_job_[c + 1]; ++j) {
        job_offsets_[j][0] = at;
        if (jobs_[j].end <= boundary_[c]) at += jobs_[j].end - jobs_[j].begin - front_counts_[j];
      }
      at = 0;
      for (size_t j = first_job_[c + 1]; j-- > first_job_[c];) {
        job_offsets_[j][1] = at;
        if (jobs_[j].begin >= boundary_[c]) at += front_counts_[j];
      }
    }
    // Cell c lists into [cell_pairs_[c], cell_pairs_[c + 1]): room for every point of its range.
    cell_pairs_.resize(n + 1);
    size_t room = 0;
    for (size_t c = 0; c < n; ++c) {
      cell_pairs_[c] = room;
      room += high_[c] - low_[c];
    }
    cell_pairs_[n] = room;
    if (first_.size() < room) first_.resize(room);
    if (second_.size() < room) second_.resize(room);
    listed_.resize(jobs);
    for_each_job([&](size_t j, const Job& job) {
      const size_t c = job.cell;
      const size_t boundary = boundary_[c];
      const size_t cell_base = cell_pairs_[c];
      size_t at = job_offsets_[j][0];
      const size_t first_start = at;
      for (size_t i = job.begin; i < std::min(job.end, boundary); ++i) {
        if (!front(c, i)) first_[cell_base + at++] = i;
      }
      listed_[j] = at - first_start;
      at = job_offsets_[j][1];
      for (size_t i = job.end; i-- > std::max(job.begin, boundary);) {
        if (front(c, i)) second_[cell_base + at++] = i;
      }
    });
    // Cell c's pairs are [cell_pairs_[c], pair_ends_[c]).
    pair_ends_.resize(n);
    for (size_t c = 0; c < n; ++c) {
      pair_ends_[c] = cell_pairs_[c];
      for (size_t j = first_job_[c]; j < first_job_[c + 1]; ++j) pair_ends_[c] += listed_[j];
    }

    make_jobs(n, swap_chunk, cell_pairs_, pair_ends_);
    for_each_job([&](size_t, const Job& job) {
      Span& points = cells[job.cell].points;
      for (size_t p = job.begin; p < job.end; ++p) points.swap(first_[p], second_[p]);
    });
    return any_also;
  }

  std::vector<std::array<bool, D>> candidates_;
  std::vector<std::array<Range, D>> ranges_;
  std::vector<std::array<Range, D>> job_ranges_;
  std::vector<size_t> low_;
  std::vector<size_t> high_;
  std::vector<size_t> boundary_;
  std::vector<Job> jobs_;
  std::vector<size_t> first_job_;
  std::vector<size_t> front_counts_;
  std::vector<size_t> listed_;
  std::vector<char> also_found_;
  std::vector<std::array<size_t, 2>> job_offsets_;
  std::vector<size_t> cell_pairs_;
  std::vector<size_t> pair_ends_;
  std::vector<size_t> first_;
  std::vector<size_t> second_;
};

}  // namespace meshreg::kd_split
