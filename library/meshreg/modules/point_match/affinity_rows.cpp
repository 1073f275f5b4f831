/*
 * Builds, transposes, adds, normalises and applies sparse affinities held as row lists, where row
 * r owns the entries [starts[r], starts[r + 1]) of `columns` and `values`. New lists are made by
 * counting entries per row, turning the counts into start positions and then filling each row at
 * its own position. Transposing and converting to or from Eigen's column-major matrices share one
 * stable relisting, which leaves every new list in ascending order. Adding two affinities relies
 * on that order, as it merges the sorted rows. Work is split into chunks of rows, while the float
 * sum of a row is taken by one thread in stored order, so the split does not change its rounding.
 */
#include "meshreg/modules/point_match/affinity_rows.h"

#include <algorithm>
#include <utility>

#include "meshreg/core/parallel_chunks.h"
#include "meshreg/core/threads.h"

namespace meshreg {
namespace {

// Rows per chunk for passes that do a few operations per entry: enough chunks at 10^4 rows to
// share them among all threads.
constexpr int64_t row_chunk = 1024;

// starts[r + 1] holds row r's entry count on entry; on return starts[r] is where row r begins.
// Integer sums, so the chunked scan is exact whatever the thread count.
void accumulate_starts(std::vector<int64_t>& starts) {
  const auto rows = static_cast<int64_t>(starts.size()) - 1;
  if (rows <= 0) return;
  // Shifted by one, so that summing in place turns counts into starts: counts 2, 0, 3 become 2, 2,
  // 5, and with the leading 0 the starts are 0, 2, 2, 5.
  int64_t* counts = starts.data() + 1;
  // A single pass takes less than waking a thread team below about a million rows.
  constexpr int64_t serial_rows = int64_t{1} << 20;
  if (rows < serial_rows) {
    for (int64_t r = 1; r < rows; ++r) counts[r] += counts[r - 1];
    starts[0] = 0;
    return;
  }
  // Large inputs take two parallel scans: the first totals each chunk, the second sums within the
  // chunks from the offset that the earlier chunks add up to.
  std::vector<int64_t> chunk_totals(static_cast<size_t>(chunk_count(rows, row_chunk)), 0);
  for_each_chunk_indexed(rows, row_chunk, [&](int64_t chunk, int64_t begin, int64_t end) {
    int64_t total = 0;
    for (int64_t r = begin; r < end; ++r) total += counts[r];
    chunk_totals[static_cast<size_t>(chunk)] = total;
  });
  int64_t running = 0;
  // Each total is replaced by the sum of the totals before it: 5, 3, 4 become 0, 5, 8.
  for (int64_t& total : chunk_totals) running += std::exchange(total, running);
  for_each_chunk_indexed(rows, row_chunk, [&](int64_t chunk, int64_t begin, int64_t end) {
    int64_t at = chunk_totals[static_cast<size_t>(chunk)];
    for (int64_t r = begin; r < end; ++r) {
      // Added before storing, because counts[r] is the start of row r + 1 and has to include row r
      // itself.
      at += counts[r];
      counts[r] = at;
    }
  });
  starts[0] = 0;
}

// Counts per row (into starts[r + 1]), then positions, then `fill(r, at)` writes row r's entries
// from position `at` on.
template <class Count, class Fill>
void build_rows(int64_t rows, Count&& count, Fill&& fill, AffinityRows& result) {
  // `result` must be a different object from whatever `count` and `fill` read, since its starts
  // are wiped here before either runs. `count(r)` must equal the number of entries `fill` writes
  // for row r: the rows lie next to each other without gaps, so a larger fill would run into the
  // next row.
  result.starts.assign(static_cast<size_t>(rows) + 1, 0);
  for_each_chunk(rows, row_chunk, [&](int64_t begin, int64_t end) {
    for (int64_t r = begin; r < end; ++r) result.starts[static_cast<size_t>(r) + 1] = count(r);
  });
  accumulate_starts(result.starts);
  // The total is known only once the starts are accumulated. Resizing has to be finished before
  // the parallel fill, which writes into both arrays at once.
  result.columns.resize(static_cast<size_t>(result.starts.back()));
  result.values.resize(static_cast<size_t>(result.starts.back()));
  for_each_chunk(rows, row_chunk, [&](int64_t begin, int64_t end) {
    for (int64_t r = begin; r < end; ++r) fill(r, result.starts[static_cast<size_t>(r)], result);
  });
}

using Staged = RelistSpace::Staged;

// Relists the entries of outer lists by inner index in three passes, each parallel: every chunk
// of outer lists counts its entries per band of inner indices; the entries are staged band by
// band, each band's entries in outer order; then every band is relisted on its own, stably, so
// each new list comes out in ascending outer order. The result is the one relisting of the
// entries, so no thread count can change it.
template <class Start>
void relist(int64_t outer_count, int64_t inner_count, const Start* starts, const int32_t* inner,
            const float* values, AffinityRows& result, RelistSpace& space) {
  // The relisting is the same for every chunking of the outer lists: chunks small enough to
  // share 10^4 lists among all threads, large enough that the counts per chunk and band stay few.
  const int64_t outer_chunk = std::clamp<int64_t>(outer_count / 64, 1024, 8192);
  constexpr int64_t most_bands = 256;
  result.starts.assign(static_cast<size_t>(inner_count) + 1, 0);
  // Positions in the result count from 0 even when the first outer list begins further on in the
  // input.
  const int64_t first_entry = outer_count > 0 ? static_cast<int64_t>(starts[0]) : 0;
  const int64_t entries =
      outer_count > 0 ? static_cast<int64_t>(starts[outer_count]) - first_entry : 0;
  result.columns.resize(static_cast<size_t>(entries));
  result.values.resize(static_cast<size_t>(entries));
  // The starts are all zero at this point, which already describes inner_count empty lists.
  if (entries == 0 || inner_count == 0) return;

  // Bands of a power-of-two width, so that finding an entry's band is a shift.
  int band_shift = 0;
  while ((int64_t{1} << band_shift) * most_bands < inner_count) ++band_shift;
  const int64_t band_width = int64_t{1} << band_shift;
  // Rounded up so that the last band may be partly used. For 10000 inner indices the shift is 6,
  // as 32 * 256 = 8192 is too few and 64 * 256 = 16384 is enough; that makes 157 bands of width
  // 64.
  const int64_t bands = (inner_count + band_width - 1) / band_width;
  const int64_t chunks = chunk_count(outer_count, outer_chunk);
  // offsets[chunk * bands + band]: first a count, then where the chunk stages the band's entries.
  std::vector<int64_t>& offsets = space.offsets;
  offsets.assign(static_cast<size_t>(chunks * bands), 0);
  for_each_chunk_indexed(outer_count, outer_chunk, [&](int64_t chunk, int64_t begin, int64_t end) {
    // Each chunk has its own stretch of `bands` counters, so the threads count without sharing
    // any.
    int64_t* count = &offsets[static_cast<size_t>(chunk * bands)];
    for (auto e = static_cast<int64_t>(starts[begin]); e < static_cast<int64_t>(starts[end]); ++e) {
      ++count[inner[e] >> band_shift];
    }
  });
  std::vector<int64_t>& band_starts = space.band_starts;
  band_starts.assign(static_cast<size_t>(bands) + 1, 0);
  int64_t running = 0;
  // Bands outside, chunks inside: within a band the entries of chunk 0 come first, then those of
  // chunk 1, which keeps them in outer order. With counts {2, 1} for chunk 0 and {3, 4} for chunk
  // 1, band 0 is staged from 0 and 2, band 1 from 5 and 6, and band_starts becomes 0, 5, 10.
  for (int64_t band = 0; band < bands; ++band) {
    band_starts[static_cast<size_t>(band)] = running;
    for (int64_t chunk = 0; chunk < chunks; ++chunk) {
      running += std::exchange(offsets[static_cast<size_t>(chunk * bands + band)], running);
    }
  }
  band_starts[static_cast<size_t>(bands)] = running;

  std::vector<Staged>& staged = space.staged;
  staged.resize(static_cast<size_t>(entries));
  // Must use the same chunking as the counting pass, since the offsets hold exactly the room each
  // chunk counted for itself.
  for_each_chunk_indexed(outer_count, outer_chunk, [&](int64_t chunk, int64_t begin, int64_t end) {
    int64_t* next = &offsets[static_cast<size_t>(chunk * bands)];
    for (int64_t o = begin; o < end; ++o) {
      for (auto e = static_cast<int64_t>(starts[o]); e < static_cast<int64_t>(starts[o + 1]); ++e) {
        // The offset serves as a write cursor and moves on by one per entry. The outer index is
        // stored in 32 bits, so outer_count has to fit into them.
        staged[static_cast<size_t>(next[inner[e] >> band_shift]++)] =
            Staged{inner[e], static_cast<int32_t>(o), values[e]};
      }
    }
  });

  // One band per chunk. A band covers its own range of inner indices and its own range of result
  // positions, so bands can be relisted side by side.
  for_each_chunk(bands, 1, [&](int64_t band_begin, int64_t band_end) {
    std::vector<int64_t> next;
    for (int64_t band = band_begin; band < band_end; ++band) {
      const int64_t low = band * band_width;
      const int64_t high = std::min(inner_count, low + band_width);
      const int64_t from = band_starts[static_cast<size_t>(band)];
      const int64_t to = band_starts[static_cast<size_t>(band) + 1];
      // One element more than the band has lists: counts go in one place to the right, and the
      // sums below turn them into cursors. With from = 5 and counts 2, 0, 1 the elements become 5,
      // 7, 7, 8.
      next.assign(static_cast<size_t>(high - low) + 1, 0);
      for (int64_t s = from; s < to; ++s) ++next[static_cast<size_t>(staged[s].inner - low) + 1];
      next[0] = from;
      for (int64_t i = low; i < high; ++i) {
        next[static_cast<size_t>(i - low) + 1] += next[static_cast<size_t>(i - low)];
        // next[i - low] is final here, because the previous step has already added everything
        // before it. Lists without entries get a start as well, equal to that of the following
        // list.
        result.starts[static_cast<size_t>(i)] = next[static_cast<size_t>(i - low)];
      }
      for (int64_t s = from; s < to; ++s) {
        const Staged& entry = staged[static_cast<size_t>(s)];
        // Staged entries are read in outer order and the cursor only moves up, so each list
        // receives its outer indices in ascending order.
        const int64_t at = next[static_cast<size_t>(entry.inner - low)]++;
        result.columns[static_cast<size_t>(at)] = entry.outer;
        result.values[static_cast<size_t>(at)] = entry.value;
      }
    }
  });
  // The bands set the starts of the lists themselves; this closes the last one.
  result.starts[static_cast<size_t>(inner_count)] = entries;
}

}  // namespace

void rows_from_slots(Eigen::Index rows, Eigen::Index slots,
                     const std::vector<int32_t>& slot_columns,
                     const std::vector<float>& slot_values, AffinityRows& result) {
  // A negative column marks an unused slot. Counting and filling skip the same slots, as
  // build_rows requires.
  build_rows(
      rows,
      [&](int64_t r) {
        int64_t count = 0;
        for (int64_t s = r * slots; s < (r + 1) * slots; ++s) {
          count += slot_columns[static_cast<size_t>(s)] >= 0;
        }
        return count;
      },
      [&](int64_t r, int64_t at, AffinityRows& result) {
        // A row has a handful of slots: insertion by column.
        const int64_t first = at;
        for (int64_t s = r * slots; s < (r + 1) * slots; ++s) {
          const int32_t column = slot_columns[static_cast<size_t>(s)];
          if (column < 0) continue;
          int64_t i = at++;
          // The new entry starts at the end of the row and larger columns move up to make room:
          // slots 7, -1, 3, 5 end as 3, 5, 7. Equal columns are not moved and stay as separate
          // entries in slot order.
          for (; i > first && result.columns[static_cast<size_t>(i) - 1] > column; --i) {
            result.columns[static_cast<size_t>(i)] = result.columns[static_cast<size_t>(i) - 1];
            result.values[static_cast<size_t>(i)] = result.values[static_cast<size_t>(i) - 1];
          }
          result.columns[static_cast<size_t>(i)] = column;
          result.values[static_cast<size_t>(i)] = slot_values[static_cast<size_t>(s)];
        }
      },
      result);
}

AffinityRows rows_from_slots(Eigen::Index rows, Eigen::Index slots,
                             const std::vector<int32_t>& slot_columns,
                             const std::vector<float>& slot_values) {
  AffinityRows result;
  rows_from_slots(rows, slots, slot_columns, slot_values, result);
  return result;
}

void transpose_rows(const AffinityRows& rows, Eigen::Index columns, AffinityRows& result,
                    RelistSpace& space) {
  // The column count comes from the caller, as trailing columns without entries leave no trace in
  // the row lists; every stored column must be below it. `result` must not be `rows`, because
  // relist clears the result's starts before reading the input. `space` only holds working buffers
  // that each call sets up anew, so it can be passed again.
  relist(rows.row_count(), columns, rows.starts.data(), rows.columns.data(), rows.values.data(),
         result, space);
}

AffinityRows transposed_rows(const AffinityRows& rows, Eigen::Index columns) {
  AffinityRows result;
  RelistSpace space;
  transpose_rows(rows, columns, result, space);
  return result;
}

namespace {

// Walks the two sorted lists of row r together; visit(column, value) sees the merged entries.
template <class Visit>
void merge_row(const AffinityRows& first, const AffinityRows& second, int64_t r, Visit&& visit) {
  // Both rows must be in ascending column order, and `second` needs at least the rows of `first`,
  // whose count drives the callers.
  int64_t a = first.starts[static_cast<size_t>(r)];
  int64_t b = second.starts[static_cast<size_t>(r)];
  const int64_t a_end = first.starts[static_cast<size_t>(r) + 1];
  const int64_t b_end = second.starts[static_cast<size_t>(r) + 1];
  while (a < a_end || b < b_end) {
    // A list that has run out reports INT32_MAX, so the other one wins the comparison until it
    // ends too; real columns must lie below that value. Columns 2, 5 merged with 5, 9 are visited
    // as 2, 5, 9, with the two values of column 5 added.
    const int32_t ca = a < a_end ? first.columns[static_cast<size_t>(a)] : INT32_MAX;
    const int32_t cb = b < b_end ? second.columns[static_cast<size_t>(b)] : INT32_MAX;
    if (ca == cb) {
      visit(ca, first.values[static_cast<size_t>(a++)] + second.values[static_cast<size_t>(b++)]);
    } else if (ca < cb) {
      visit(ca, first.values[static_cast<size_t>(a++)]);
    } else {
      visit(cb, second.values[static_cast<size_t>(b++)]);
    }
  }
}

// sum_rows with `finish(r, begin, end)` called on every row once its entries [begin, end) are
// written.
template <class Finish>
void sum_rows_then(const AffinityRows& first, const AffinityRows& second, AffinityRows& result,
                   Finish&& finish) {
  // The merge runs twice per row, first only to count the distinct columns and then to write them,
  // so the arrays can be sized exactly in between.
  build_rows(
      first.row_count(),
      [&](int64_t r) {
        int64_t count = 0;
        merge_row(first, second, r, [&](int32_t, float) { ++count; });
        return count;
      },
      [&](int64_t r, int64_t at, AffinityRows& out) {
        const int64_t begin = at;
        merge_row(first, second, r, [&](int32_t column, float value) {
          out.columns[static_cast<size_t>(at)] = column;
          out.values[static_cast<size_t>(at++)] = value;
        });
        // Other rows may still be being written by other threads at this moment, so `finish` may
        // touch only the entries and outputs of row r.
        finish(r, begin, at);
      },
      result);
}

}  // namespace

void sum_rows(const AffinityRows& first, const AffinityRows& second, AffinityRows& result) {
  sum_rows_then(first, second, result, [](int64_t, int64_t, int64_t) {});
}

void sum_normalise_average(const AffinityRows& first, const AffinityRows& second,
                           AffinityRows& result, const RowAverages& averages) {
  const Eigen::Index rows = first.row_count();
  // The outputs get their size before the parallel pass, in which each row writes its own place in
  // them.
  if (averages.features) resize_or_empty(*averages.averaged_features, rows, 6);
  for (WeightVector* out : averages.averaged_values) resize_or_empty(*out, rows, 1);
  sum_rows_then(first, second, result, [&](int64_t r, int64_t begin, int64_t end) {
    // The pointers are fetched inside the callback because build_rows resizes these arrays after
    // counting; pointers taken before the call could dangle.
    float* const values = result.values.data();
    const int32_t* const columns = result.columns.data();
    float total = 0.0f;
    // The total is complete before the first division, and the averages below use the divided
    // values: weights 1 and 3 become 0.25 and 0.75, so values 2 and 4 average to 3.5. A row
    // without entries skips these loops and gets averages of 0.
    for (int64_t e = begin; e < end; ++e) total += values[e];
    for (int64_t e = begin; e < end; ++e) values[e] /= total;
    if (averages.features) {
      const PointFeatures& features = *averages.features;
      Eigen::Matrix<float, 1, 6> sum = Eigen::Matrix<float, 1, 6>::Zero();
      for (int64_t e = begin; e < end; ++e) sum += values[e] * features.row(columns[e]);
      averages.averaged_features->row(r) = sum;
    }
    // averages.values and averages.averaged_values are paired by position, so the second needs at
    // least as many elements as the first.
    for (size_t v = 0; v < averages.values.size(); ++v) {
      const WeightVector& of = *averages.values[v];
      float sum = 0.0f;
      for (int64_t e = begin; e < end; ++e) sum += values[e] * of[columns[e]];
      (*averages.averaged_values[v])[r] = sum;
    }
  });
}

AffinityRows summed_rows(const AffinityRows& first, const AffinityRows& second) {
  AffinityRows result;
  sum_rows(first, second, result);
  return result;
}

void normalise_rows(const AffinityRows& rows, AffinityRows& result) {
  const Eigen::Index count = rows.row_count();
  // Passing the same object for both is allowed: starts and columns are then already in place and
  // only the values are rewritten.
  if (&result != &rows) {
    result.starts.resize(rows.starts.size());
    result.columns.resize(rows.columns.size());
    result.values.resize(rows.values.size());
  }
  // Named so that it lives until the function returns and therefore covers the whole pass below.
  const ScopedThreadCount threads(light_pass_threads(count));
  for_each_chunk(count, row_chunk, [&](int64_t begin, int64_t end) {
    const auto from = static_cast<size_t>(rows.starts[static_cast<size_t>(begin)]);
    const auto to = static_cast<size_t>(rows.starts[static_cast<size_t>(end)]);
    if (&result != &rows) {
      std::copy(rows.starts.begin() + begin, rows.starts.begin() + end + 1,
                result.starts.begin() + begin);
      std::copy(rows.columns.begin() + static_cast<std::ptrdiff_t>(from),
                rows.columns.begin() + static_cast<std::ptrdiff_t>(to),
                result.columns.begin() + static_cast<std::ptrdiff_t>(from));
    }
    for (int64_t r = begin; r < end; ++r) {
      const auto first = static_cast<size_t>(rows.starts[static_cast<size_t>(r)]);
      const auto last = static_cast<size_t>(rows.starts[static_cast<size_t>(r) + 1]);
      float sum = 0.0f;
      // Summing and dividing stay two separate loops, since in place the division overwrites the
      // values being summed. An empty row runs neither loop.
      for (size_t e = first; e < last; ++e) sum += rows.values[e];
      for (size_t e = first; e < last; ++e) result.values[e] = rows.values[e] / sum;
    }
  });
}

void normalise_rows(AffinityRows& rows) {
  normalise_rows(rows, rows);
}

void multiply_affinity_features(const AffinityRows& affinity, const PointFeatures& features,
                                PointFeatures& result) {
  const Eigen::Index rows = affinity.row_count();
  // `result` must not be `features`, which is still read while rows of the result are written.
  resize_or_empty(result, rows, 6);
  for_each_chunk(rows, default_chunk_size, [&](int64_t begin, int64_t end) {
    for (int64_t r = begin; r < end; ++r) {
      Eigen::Matrix<float, 1, 6> sum = Eigen::Matrix<float, 1, 6>::Zero();
      for (int64_t e = affinity.starts[r]; e < affinity.starts[r + 1]; ++e) {
        // The values are used as stored, so this is a weighted average only if the rows were
        // normalised before. A row without entries gives six zeros.
        sum += affinity.values[e] * features.row(affinity.columns[e]);
      }
      result.row(r) = sum;
    }
  });
}

void multiply_affinity_values(const AffinityRows& affinity, const WeightVector& values,
                              WeightVector& result) {
  const Eigen::Index rows = affinity.row_count();
  resize_or_empty(result, rows, 1);
  for_each_chunk(rows, default_chunk_size, [&](int64_t begin, int64_t end) {
    for (int64_t r = begin; r < end; ++r) result[r] = row_value_sum(affinity, values, r);
  });
}

AffinityMatrix matrix_of(const AffinityRows& rows, Eigen::Index columns) {
  // A column-major matrix stores one list per column, which is what the transposed rows are: their
  // starts become the outer index, their columns the row numbers in ascending order.
  const AffinityRows by_column = transposed_rows(rows, columns);
  AffinityMatrix matrix(rows.row_count(), columns);
  // Makes room for the entries before the index and value pointers are taken for copying.
  matrix.resizeNonZeros(static_cast<Eigen::Index>(by_column.columns.size()));
  // The matrix keeps its starts in 32 bits, so the total number of entries has to fit into them.
  std::transform(by_column.starts.begin(), by_column.starts.end(), matrix.outerIndexPtr(),
                 [](int64_t start) { return static_cast<int32_t>(start); });
  std::copy(by_column.columns.begin(), by_column.columns.end(), matrix.innerIndexPtr());
  std::copy(by_column.values.begin(), by_column.values.end(), matrix.valuePtr());
  return matrix;
}

AffinityRows rows_of(const AffinityMatrix& affinity) {
  // relist takes the start of the next list as the end of the current one, which holds only
  // without gaps between columns. The argument is const, so a copy is compressed, and the call on
  // it goes straight past this branch.
  if (!affinity.isCompressed()) {
    AffinityMatrix compressed = affinity;
    compressed.makeCompressed();
    return rows_of(compressed);
  }
  AffinityRows result;
  RelistSpace space;
  // The outer lists are the matrix columns and the inner indices its rows, so each resulting row
  // lists its columns in ascending order.
  relist(affinity.outerSize(), affinity.rows(), affinity.outerIndexPtr(), affinity.innerIndexPtr(),
         affinity.valuePtr(), result, space);
  return result;
}

}  // namespace meshreg
