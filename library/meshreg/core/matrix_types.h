#pragma once

// The matrix types every module works with. All are column-major, so element (r, c) of a matrix
// with R rows lies at r + c * R: exactly the layout of a MATLAB or Octave array, which lets the
// host's buffers be copied in and out in storage order.

#include <Eigen/Dense>
#include <Eigen/Sparse>
#include <cstdint>

namespace meshreg {

// One row per point: position x, y, z, then unit normal nx, ny, nz.
using PointFeatures = Eigen::Matrix<float, Eigen::Dynamic, 6>;

// Plain vertex positions x, y, z, one row per vertex.
using VertexMatrix = Eigen::Matrix<float, Eigen::Dynamic, 3>;

// One value per point of a PointFeatures with the same row count: a weight, or a flag (0 or 1).
using WeightVector = Eigen::VectorXf;

// One row per triangle: zero-based rows of its corners; the column order is the winding.
using TriangleIndices = Eigen::Matrix<int32_t, Eigen::Dynamic, 3>;

// Homogeneous transformation acting on column vectors (x, y, z, 1).
using Transform4 = Eigen::Matrix4f;

// Row i holds the affinities of floating point i towards the target points.
using AffinityMatrix = Eigen::SparseMatrix<float, Eigen::ColMajor, int32_t>;

// Views of a caller's buffers laid out as the types above, for algorithms that work on the
// caller's storage in place instead of on copies.
using PointFeaturesMap = Eigen::Map<PointFeatures>;
using ConstPointFeaturesMap = Eigen::Map<const PointFeatures>;
using ConstWeightVectorMap = Eigen::Map<const WeightVector>;

// Gives a dense matrix of dynamic size a new shape (contents unspecified) such that a failed
// allocation leaves it empty and sound. Eigen's resize frees the old storage before allocating the
// new and, when that allocation throws std::bad_alloc, keeps the freed pointer, which the matrix's
// destructor then frees a second time as the exception unwinds. Use it, not resize or
// setZero(rows, cols), on a matrix that may hold storage of another size already.
template <class Matrix>
void resize_or_empty(Matrix& matrix, Eigen::Index rows, Eigen::Index columns) {
  if (matrix.size() != rows * columns) matrix = Matrix();
  matrix.resize(rows, columns);
}

}  // namespace meshreg

// The library's first releases named their namespace `registration`; code written against them
// keeps compiling.
namespace registration = meshreg;
