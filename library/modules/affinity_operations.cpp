#include "modules/affinity_operations.h"

#include <algorithm>
#include <cstdint>
#include <iostream>

#include "core/parallel_chunks.h"

namespace registration {
namespace {

// Compressed lists by `outer`, each entry naming an inner index (negative: no entry).
struct Lists {
  std::vector<int64_t> starts;
  std::vector<int32_t> inner;
  std::vector<float> values;
};

// The same entries listed by inner index, each list in ascending outer order: a counting pass,
// then a placing pass, both sequential. Splitting the inner indices among threads would make
// every thread scan all entries for its own range, so the work would grow with the thread count
// while the time did not fall (the scans are bound by memory, not by arithmetic).
template <class EntriesOf>
Lists transpose(int64_t outer_count, int64_t inner_count, int64_t entry_count,
                EntriesOf&& entries_of) {
  Lists result;
  result.starts.assign(static_cast<size_t>(inner_count) + 1, 0);
  result.inner.resize(static_cast<size_t>(entry_count));
  result.values.resize(static_cast<size_t>(entry_count));
  int64_t* counts = result.starts.data() + 1;
  for (int64_t o = 0; o < outer_count; ++o) {
    entries_of(o, [&](int32_t i, float) { ++counts[i]; });
  }
  for (int64_t i = 0; i < inner_count; ++i) result.starts[i + 1] += result.starts[i];
  std::vector<int64_t> next(result.starts.begin(), result.starts.end() - 1);
  for (int64_t o = 0; o < outer_count; ++o) {
    entries_of(o, [&](int32_t i, float value) {
      const int64_t at = next[i]++;
      result.inner[at] = static_cast<int32_t>(o);
      result.values[at] = value;
    });
  }
  return result;
}

}  // namespace

AffinityRows rows_of(const AffinityMatrix& affinity) {
  AffinityMatrix compressed;
  const AffinityMatrix* source = &affinity;
  if (!affinity.isCompressed()) {
    compressed = affinity;
    compressed.makeCompressed();
    source = &compressed;
  }
  const int32_t* starts = source->outerIndexPtr();
  const int32_t* rows = source->innerIndexPtr();
  const float* values = source->valuePtr();
  Lists lists = transpose(source->outerSize(), source->rows(), source->nonZeros(),
                          [&](int64_t column, auto&& visit) {
                            for (int32_t e = starts[column]; e < starts[column + 1]; ++e) {
                              visit(rows[e], values[e]);
                            }
                          });
  return AffinityRows{std::move(lists.starts), std::move(lists.inner), std::move(lists.values)};
}

AffinityMatrix affinity_from_row_slots(Eigen::Index rows, Eigen::Index columns, Eigen::Index slots,
                                       const std::vector<int32_t>& slot_columns,
                                       const std::vector<float>& slot_values) {
  int64_t entry_count = 0;
  for (const int32_t c : slot_columns) entry_count += c >= 0;
  Lists lists = transpose(rows, columns, entry_count, [&](int64_t row, auto&& visit) {
    for (int64_t s = row * slots; s < (row + 1) * slots; ++s) {
      if (slot_columns[static_cast<size_t>(s)] >= 0) {
        visit(slot_columns[static_cast<size_t>(s)], slot_values[static_cast<size_t>(s)]);
      }
    }
  });
  AffinityMatrix affinity(rows, columns);
  affinity.resizeNonZeros(static_cast<Eigen::Index>(entry_count));
  std::transform(lists.starts.begin(), lists.starts.end(), affinity.outerIndexPtr(),
                 [](int64_t start) { return static_cast<int32_t>(start); });
  std::copy(lists.inner.begin(), lists.inner.end(), affinity.innerIndexPtr());
  std::copy(lists.values.begin(), lists.values.end(), affinity.valuePtr());
  return affinity;
}

void normalise_affinity_rows(AffinityMatrix& affinity) {
  affinity.makeCompressed();
  const AffinityRows rows = rows_of(affinity);
  std::vector<float> row_sums(static_cast<size_t>(affinity.rows()), 0.0f);
  for_each_chunk(affinity.rows(), default_chunk_size, [&](int64_t begin, int64_t end) {
    for (int64_t r = begin; r < end; ++r) {
      float sum = 0.0f;
      for (int64_t e = rows.starts[r]; e < rows.starts[r + 1]; ++e) sum += rows.values[e];
      row_sums[static_cast<size_t>(r)] = sum;
    }
  });
  const int32_t* starts = affinity.outerIndexPtr();
  const int32_t* row_of = affinity.innerIndexPtr();
  float* values = affinity.valuePtr();
  for_each_chunk(affinity.outerSize(), default_chunk_size, [&](int64_t begin, int64_t end) {
    for (int32_t e = starts[begin]; e < starts[end]; ++e) {
      values[e] = values[e] / row_sums[static_cast<size_t>(row_of[e])];
    }
  });
}

void multiply_affinity_features(const AffinityRows& affinity, const PointFeatures& features,
                                PointFeatures& result) {
  const auto rows = static_cast<Eigen::Index>(affinity.starts.size()) - 1;
  resize_or_empty(result, rows, 6);
  for_each_chunk(rows, default_chunk_size, [&](int64_t begin, int64_t end) {
    for (int64_t r = begin; r < end; ++r) {
      Eigen::Matrix<float, 1, 6> sum = Eigen::Matrix<float, 1, 6>::Zero();
      for (int64_t e = affinity.starts[r]; e < affinity.starts[r + 1]; ++e) {
        sum += affinity.values[e] * features.row(affinity.columns[e]);
      }
      result.row(r) = sum;
    }
  });
}

void multiply_affinity_values(const AffinityRows& affinity, const WeightVector& values,
                              WeightVector& result) {
  const auto rows = static_cast<Eigen::Index>(affinity.starts.size()) - 1;
  resize_or_empty(result, rows, 1);
  for_each_chunk(rows, default_chunk_size, [&](int64_t begin, int64_t end) {
    for (int64_t r = begin; r < end; ++r) {
      float sum = 0.0f;
      for (int64_t e = affinity.starts[r]; e < affinity.starts[r + 1]; ++e) {
        sum += affinity.values[e] * values[affinity.columns[e]];
      }
      result[r] = sum;
    }
  });
}

void fuse_affinities(AffinityMatrix& first, const AffinityMatrix& second) {
  if (first.rows() != second.cols() || first.cols() != second.rows()) {
    std::cerr << "The sizes of the inputted matrices in fuse_affinities are wrong. "
              << "Their sizes should be the transpose of each other!" << std::endl;
    std::cout << " Affinity 1 : num rows - " << static_cast<uint64_t>(first.rows())
              << " | num cols - " << static_cast<uint64_t>(first.cols()) << std::endl;
    std::cout << " Affinity 2 : num rows - " << static_cast<uint64_t>(second.rows())
              << " | num cols - " << static_cast<uint64_t>(second.cols()) << std::endl;
    // The sum has no meaning for these operands.
    return;
  }
  const AffinityMatrix transposed = second.transpose();
  AffinityMatrix sum = first + transposed;
  first = std::move(sum);
  normalise_affinity_rows(first);
}

}  // namespace registration
