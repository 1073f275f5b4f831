#pragma once

// Affinities held row by row, the form in which the correspondence filters build, fuse, normalise
// and apply them. Every row lists its entries by ascending column, which is the order a
// column-major sparse matrix stores a row's entries in: sums over a row taken in list order are
// the sums the column-major products take, bit for bit. Every pass runs in parallel over fixed
// chunks and gives the same result for every thread count.

#include <cstdint>
#include <vector>

#include "meshreg/core/matrix_types.h"

namespace meshreg {

struct AffinityRows {
  std::vector<int64_t> starts;  // row r's entries are [starts[r], starts[r + 1])
  std::vector<int32_t> columns;
  std::vector<float> values;

  Eigen::Index row_count() const {
    return starts.empty() ? 0 : static_cast<Eigen::Index>(starts.size()) - 1;
  }
};

// Space the transpose works in, kept by callers that transpose again and again so that its
// memory is reused.
struct RelistSpace {
  struct Staged {
    int32_t inner;
    int32_t outer;
    float value;
  };
  std::vector<int64_t> offsets;
  std::vector<int64_t> band_starts;
  std::vector<Staged> staged;
};

// The functions that write into `result` reuse its memory; result must not be an input.

// The rows whose row r holds the slots [r * slots, (r + 1) * slots) with a column >= 0, sorted by
// column. A column may appear at most once among a row's slots.
void rows_from_slots(Eigen::Index rows, Eigen::Index slots,
                     const std::vector<int32_t>& slot_columns,
                     const std::vector<float>& slot_values, AffinityRows& result);
AffinityRows rows_from_slots(Eigen::Index rows, Eigen::Index slots,
                             const std::vector<int32_t>& slot_columns,
                             const std::vector<float>& slot_values);

// The rows of the transpose: `columns` rows, row c listing the rows that hold column c, ascending.
void transpose_rows(const AffinityRows& rows, Eigen::Index columns, AffinityRows& result,
                    RelistSpace& space);
AffinityRows transposed_rows(const AffinityRows& rows, Eigen::Index columns);

// first + second, row by row (both with the same row count): a column held by both carries the
// sum of the two values.
void sum_rows(const AffinityRows& first, const AffinityRows& second, AffinityRows& result);
AffinityRows summed_rows(const AffinityRows& first, const AffinityRows& second);

// What sum_normalise_average computes for every row of the sum besides its entries: the row
// times `features` into `averaged_features`, and the row times each of `values` into the
// matching `averaged_values`.
struct RowAverages {
  const PointFeatures* features = nullptr;
  PointFeatures* averaged_features = nullptr;
  std::vector<const WeightVector*> values;
  std::vector<WeightVector*> averaged_values;
};

// sum_rows, then normalise_rows, then the products of RowAverages, each row done at once while
// it is at hand; the same bits as the four passes one after the other.
void sum_normalise_average(const AffinityRows& first, const AffinityRows& second,
                           AffinityRows& result, const RowAverages& averages);

// Divides every value by the sum of its row's values (taken in list order, single precision), so
// each row with entries sums to 1.
void normalise_rows(AffinityRows& rows);
// The same into `result`, leaving `rows` as it is.
void normalise_rows(const AffinityRows& rows, AffinityRows& result);

// result = affinity x features (six columns), each row summed over its entries in list order
// starting from 0.
void multiply_affinity_features(const AffinityRows& affinity, const PointFeatures& features,
                                PointFeatures& result);

// Row r of `affinity` times `values`: the sum of its entries times the values of their columns,
// in entry order.
inline float row_value_sum(const AffinityRows& affinity, const WeightVector& values, int64_t r) {
  float sum = 0.0f;
  for (int64_t e = affinity.starts[r]; e < affinity.starts[r + 1]; ++e) {
    sum += affinity.values[e] * values[affinity.columns[e]];
  }
  return sum;
}

// result = affinity x values, summed like multiply_affinity_features.
void multiply_affinity_values(const AffinityRows& affinity, const WeightVector& values,
                              WeightVector& result);

// The same entries as a column-major sparse matrix of the given column count.
AffinityMatrix matrix_of(const AffinityRows& rows, Eigen::Index columns);

// The entries of a sparse matrix, row by row.
AffinityRows rows_of(const AffinityMatrix& affinity);

}  // namespace meshreg
