#include "modules/affinity_operations.h"

#include <algorithm>
#include <cstdint>
#include <iostream>

#include "core/parallel_chunks.h"

namespace registration {

AffinityMatrix affinity_from_row_slots(Eigen::Index rows, Eigen::Index columns, Eigen::Index slots,
                                       const std::vector<int32_t>& slot_columns,
                                       const std::vector<float>& slot_values) {
  return matrix_of(rows_from_slots(rows, slots, slot_columns, slot_values), columns);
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
