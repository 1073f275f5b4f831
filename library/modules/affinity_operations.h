#pragma once

// Operations on affinity matrices shared by the correspondence filters. Every pass runs in
// parallel and gives the same bits for every thread count: each row's and each column's values are
// computed by one thread, adding their terms in the order the serial pass adds them.

#include <cstdint>
#include <vector>

#include "core/matrix_types.h"

namespace registration {

// A sparse matrix's entries listed row by row, each row's entries by ascending column: the order
// in which a column-major sparse product, and the row sums below, add a row's terms.
struct AffinityRows {
  std::vector<int64_t> starts;  // row r's entries are [starts[r], starts[r + 1])
  std::vector<int32_t> columns;
  std::vector<float> values;
};

AffinityRows rows_of(const AffinityMatrix& affinity);

// The rows x columns matrix whose row r holds the entries with columns[e] >= 0 among the slots
// [r * slots, (r + 1) * slots); at most one per column and row. The same matrix as Eigen's
// setFromTriplets makes from those entries (columns ascending, rows ascending in each column).
AffinityMatrix affinity_from_row_slots(Eigen::Index rows, Eigen::Index columns, Eigen::Index slots,
                                       const std::vector<int32_t>& slot_columns,
                                       const std::vector<float>& slot_values);

// Divides every stored value by the sum of the stored values of its row, so each row with
// entries sums to 1. Rows without entries stay empty. Sums are taken in storage order (column by
// column), in single precision.
void normalise_affinity_rows(AffinityMatrix& affinity);

// result = affinity x features (rows of the affinity's row count, six columns), each result
// element summed over the affinity's columns in ascending order from 0, like Eigen's product.
void multiply_affinity_features(const AffinityRows& affinity, const PointFeatures& features,
                                PointFeatures& result);

// result = affinity x values, summed like multiply_affinity_features.
void multiply_affinity_values(const AffinityRows& affinity, const WeightVector& values,
                              WeightVector& result);

// first = row-normalised (first + transpose of second). `second` must be the transposed shape of
// `first` (its rows are first's columns); otherwise the sizes are reported on std::cerr and
// std::cout and `first` is left unchanged.
void fuse_affinities(AffinityMatrix& first, const AffinityMatrix& second);

}  // namespace registration
