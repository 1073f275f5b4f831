#pragma once

// NumPy arrays in and out. The library works on column-major buffers, so an argument arrives as a
// Fortran-ordered array: a float32 array in Fortran order is used where it is, without a copy; any
// other array of real numbers (C order, float64, integers, bool) is converted into a new float32
// Fortran-ordered array first, rounding to nearest. Complex numbers, objects and strings are
// rejected with TypeError. Face indices may be any integer type; they are range-checked and
// narrowed to int32.
//
// Results are new Fortran-ordered arrays, so they go back in without a copy.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>

#include "python_call.h"

namespace meshreg::python {

namespace py = pybind11;

// forcecast: converted from any real dtype (the check for real numbers comes first).
using FloatMatrix = py::array_t<float, py::array::f_style | py::array::forcecast>;
using IndexMatrix = py::array_t<int32_t, py::array::f_style | py::array::forcecast>;
using FloatVector = py::array_t<float, py::array::c_style | py::array::forcecast>;
using DoubleMatrix = py::array_t<double, py::array::f_style | py::array::forcecast>;
using IndexVector = py::array_t<int64_t, py::array::c_style | py::array::forcecast>;

constexpr int64_t any_rows = -1;

// A rows x columns argument of real numbers (rows = any_rows: any count).
FloatMatrix float_matrix(const PythonFunction& function, const char* name, py::handle object,
                         int64_t columns, int64_t rows = any_rows);

// A rows x columns argument of real numbers in double precision (float32 values convert exactly;
// rows = any_rows: any count).
DoubleMatrix double_matrix(const PythonFunction& function, const char* name, py::handle object,
                           int64_t rows, int64_t columns);

// A vector of integers (any integer type, shape (L,), any L; an empty array of any real dtype
// too, as np.asarray([]) makes one), at 64 bits.
IndexVector index_vector(const PythonFunction& function, const char* name, py::handle object);

// The same, as a new array the caller may overwrite: the converted array when a conversion was
// needed anyway, else a copy of the caller's.
FloatMatrix writable_float_matrix(const PythonFunction& function, const char* name,
                                  py::handle object, int64_t columns);

// `length` real numbers as an array of shape (length,), (length, 1) or (1, length).
FloatVector float_vector(const PythonFunction& function, const char* name, py::handle object,
                         int64_t length);

// An M x 3 array of integers (any integer type) from 0 to vertex_count - 1, as int32.
IndexMatrix face_matrix(const PythonFunction& function, const char* name, py::handle object,
                        int64_t vertex_count);

// New results.
FloatMatrix new_float_matrix(int64_t rows, int64_t columns);
FloatVector new_float_vector(int64_t length);

// A new array holding a column-major Eigen matrix.
template <class Matrix>
py::array_t<typename Matrix::Scalar, py::array::f_style> to_array(const Matrix& matrix) {
  static_assert(!Matrix::IsRowMajor, "results are copied in column-major order");
  py::array_t<typename Matrix::Scalar, py::array::f_style> array(
      {static_cast<py::ssize_t>(matrix.rows()), static_cast<py::ssize_t>(matrix.cols())});
  if (matrix.size() > 0) {
    std::copy_n(matrix.data(), matrix.size(), array.mutable_data());
  }
  return array;
}

// "a float64 array of shape (10, 5)", "a list", "None".
std::string describe_object(py::handle object);

}  // namespace meshreg::python
