#pragma once

// Operations on affinity matrices shared by the correspondence filters.

#include "core/matrix_types.h"

namespace registration {

// Divides every stored value by the sum of the stored values of its row, so each row with
// entries sums to 1. Rows without entries stay empty. Sums are taken in storage order (column by
// column), in single precision.
void normalise_affinity_rows(AffinityMatrix& affinity);

// first = row-normalised (first + transpose of second). `second` must be the transposed shape of
// `first` (its rows are first's columns); otherwise the sizes are reported on std::cerr and
// std::cout and `first` is left unchanged.
void fuse_affinities(AffinityMatrix& first, const AffinityMatrix& second);

}  // namespace registration
