/*
 * Carries matrix operations over to the row form and back: slots or a matrix become AffinityRows,
 * the work is done there, and matrix_of relists the result by column. Fusion adds the transposed
 * second operand to the first and then runs the same row normalisation on the sum.
 */
#include "modules/affinity_operations.h"

#include <cstdint>
#include <iostream>
#include <utility>

namespace registration {

AffinityMatrix affinity_from_row_slots(Eigen::Index rows, Eigen::Index columns, Eigen::Index slots,
                                       const std::vector<int32_t>& slot_columns,
                                       const std::vector<float>& slot_values) {
  return matrix_of(rows_from_slots(rows, slots, slot_columns, slot_values), columns);
}

void normalise_affinity_rows(AffinityMatrix& affinity) {
  // Row by row, each row by ascending column: the storage order of a column-major matrix.
  AffinityRows rows = rows_of(affinity);
  normalise_rows(rows);
  affinity = matrix_of(rows, affinity.cols());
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
  // Evaluated into a matrix of its own because Eigen does not add sparse expressions of different
  // storage orders. With a 2 x 3 first and a 3 x 2 second operand, both terms of the sum are then
  // 2 x 3.
  const AffinityMatrix transposed = second.transpose();
  AffinityMatrix sum = first + transposed;
  first = std::move(sum);
  normalise_affinity_rows(first);
}

}  // namespace registration
