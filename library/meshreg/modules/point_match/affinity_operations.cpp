/*
 * Builds, normalises and fuses column-major sparse affinities by passing through the row form:
 * rows_of or rows_from_slots gives row lists, normalise_rows scales them, and matrix_of turns them
 * back into a matrix. fuse_affinities adds with Eigen first and then uses the same normalisation.
 */
#include "meshreg/modules/point_match/affinity_operations.h"

#include <cstdint>
#include <string>
#include <utility>

namespace meshreg {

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

namespace {

std::string size_line(const char* name, const AffinityMatrix& affinity) {
  return std::string(" ") + name + " : num rows - " +
         std::to_string(static_cast<uint64_t>(affinity.rows())) + " | num cols - " +
         std::to_string(static_cast<uint64_t>(affinity.cols()));
}

}  // namespace

bool fuse_affinities(AffinityMatrix& first, const AffinityMatrix& second, MessageSink* sink) {
  // Checked before anything is written, so a mismatch leaves `first` as it was.
  if (first.rows() != second.cols() || first.cols() != second.rows()) {
    if (sink != nullptr) {
      for (std::string line : {std::string("The sizes of the inputted matrices in fuse_affinities "
                                           "are wrong. Their sizes should be the transpose of "
                                           "each other!"),
                               size_line("Affinity 1", first), size_line("Affinity 2", second)}) {
        // The loop variable is a copy, since elements of an initializer list are const; the move
        // empties only that copy.
        sink->receive(Message{MessageKind::warning, "point_match", std::move(line)});
      }
    }
    // The sum has no meaning for these operands.
    return false;
  }
  // Evaluated into a column-major matrix first, because Eigen adds sparse operands only when their
  // storage orders agree.
  const AffinityMatrix transposed = second.transpose();
  AffinityMatrix sum = first + transposed;
  first = std::move(sum);
  normalise_affinity_rows(first);
  return true;
}

}  // namespace meshreg
