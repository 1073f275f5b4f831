#pragma once

// Copy-in and copy-back between a host's array buffers and the matrices a call owns. Host arrays
// and the matrix types share the column-major layout, so both directions are straight copies in
// storage order. Allocation failure, or a size too large to address, throws std::bad_alloc before
// anything has been written.

#include <Eigen/Core>
#include <algorithm>

namespace meshreg {

// An owned Rows x Cols copy of a host buffer; Cols is fixed by the matrix type.
template <class Matrix>
Matrix copy_in(const typename Matrix::Scalar* data, Eigen::Index rows) {
  static_assert(Matrix::ColsAtCompileTime != Eigen::Dynamic,
                "the column count comes from the type");
  Matrix owned;
  owned.resize(rows, Matrix::ColsAtCompileTime);
  if (owned.size() > 0) std::copy_n(data, owned.size(), owned.data());
  return owned;
}

// Rewrites the whole host buffer with the matrix, every element, changed or not.
template <class Matrix>
void copy_back(const Matrix& owned, typename Matrix::Scalar* data) {
  if (owned.size() > 0) std::copy_n(owned.data(), owned.size(), data);
}

}  // namespace meshreg
