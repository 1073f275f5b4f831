#pragma once

// Operations on affinities as sparse matrices (rows: floating points, columns: target points).
// The correspondence filters work on the row form (affinity_rows.h); these give the same bits
// on matrices.

#include <cstdint>
#include <vector>

#include "meshreg/core/matrix_types.h"
#include "meshreg/core/message_sink.h"
#include "meshreg/modules/point_match/affinity_rows.h"

namespace meshreg {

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

// first = row-normalised (first + transpose of second). `second` must be the transposed shape of
// `first` (its rows are first's columns); otherwise `first` is left unchanged, the result is false
// and the sizes are reported to `sink` (source "point_match"), when one is given.
bool fuse_affinities(AffinityMatrix& first, const AffinityMatrix& second,
                     MessageSink* sink = nullptr);

}  // namespace meshreg
