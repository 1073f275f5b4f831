#include "modules/affinity_operations.h"

#include <cstdint>
#include <iostream>

namespace registration {

void normalise_affinity_rows(AffinityMatrix& affinity) {
  Eigen::VectorXf row_sums = Eigen::VectorXf::Zero(affinity.rows());
  for (Eigen::Index column = 0; column < affinity.outerSize(); ++column) {
    for (AffinityMatrix::InnerIterator entry(affinity, column); entry; ++entry) {
      row_sums[entry.row()] += entry.value();
    }
  }
  for (Eigen::Index column = 0; column < affinity.outerSize(); ++column) {
    for (AffinityMatrix::InnerIterator entry(affinity, column); entry; ++entry) {
      entry.valueRef() = entry.value() / row_sums[entry.row()];
    }
  }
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
