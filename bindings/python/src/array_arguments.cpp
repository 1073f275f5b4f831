/*
 * Turns the Python objects given to the bindings into typed NumPy arrays whose buffers the library
 * can read, or raises an error that names the argument and describes what came instead. A
 * converter first passes the object through as_array, then checks the dtype kind and the shape,
 * and calls ensure last. That order matters because the array types use forcecast, which would
 * convert unsuitable dtypes without complaint. Wrong kinds are reported as argumentType and wrong
 * shapes as argumentSize. Face indices are also range-checked against the vertex count before they
 * are handed on.
 */
#include "array_arguments.h"

#include <algorithm>
#include <string>

#include "meshreg/core/value_checks.h"

namespace meshreg::python {

namespace {

std::string shape_text(const py::array& array) {
  std::string text = "(";
  for (py::ssize_t d = 0; d < array.ndim(); ++d) {
    if (d > 0) text += ", ";
    text += std::to_string(array.shape(d));
  }
  // The trailing comma for one dimension follows Python's tuples: a vector of 5 reads "(5,)", a 5
  // x 3 matrix "(5, 3)", and an array without dimensions "()".
  return text + (array.ndim() == 1 ? ",)" : ")");
}

std::string rows_text(int64_t rows) {
  return rows == any_rows ? std::string("N") : std::to_string(rows);
}

// The object as a NumPy array (np.asarray): arrays as they are, sequences converted.
py::array as_array(const PythonFunction& function, const char* name, py::handle object) {
  // None is kept out of np.asarray, which would wrap it in an object array without dimensions;
  // this way the message says "got None".
  if (!object.is_none()) {
    try {
      return py::module_::import("numpy").attr("asarray")(object);
    } catch (py::error_already_set&) {
      // A ragged sequence and the like: not an array of numbers.
    }
  }
  // Reached for None and after a failed conversion alike. reject has to throw, since no value is
  // returned after it.
  reject(function, "argumentType",
         std::string(name) + " must be an array of real numbers; got " + describe_object(object) +
             ".");
}

void require_real(const PythonFunction& function, const char* name, const py::array& array,
                  const char* kinds, const char* expected) {
  // kinds is a set of NumPy's one-letter kind codes: f for floating point, i and u for signed and
  // unsigned integers, b for bool. Complex (c), object (O) and text (U, S) dtypes are not in the
  // sets passed here and so are rejected.
  const char kind = array.dtype().kind();
  if (std::string(kinds).find(kind) == std::string::npos) {
    reject(function, "argumentType",
           std::string(name) + " must be " + expected + "; got " + describe_object(array) + ".");
  }
}

// The library's check, with the argument named by `name` (it has no position here).
template <class Index>
void check_face_indices(const PythonFunction& function, const char* name, const Index* values,
                        int64_t m, int64_t vertex_count) {
  guarded(function,
          [&] { ValueChecks(function.name).face_indices(0, name, values, m, vertex_count); });
}

// "an int64", "a uint8", "a float32", "a list".
std::string with_article(const std::string& noun) {
  // "uint8" begins with a vowel letter but is spoken with a consonant, so it is excepted: "a
  // uint8", yet "an int64".
  const bool vowel = !noun.empty() && std::string("aeiou").find(noun[0]) != std::string::npos &&
                     noun.rfind("uint", 0) != 0;
  return (vowel ? "an " : "a ") + noun;
}

}  // namespace

std::string describe_object(py::handle object) {
  if (object.is_none()) return "None";
  if (py::isinstance<py::array>(object)) {
    const auto array = py::reinterpret_borrow<py::array>(object);
    return with_article(py::str(array.dtype()).cast<std::string>()) + " array of shape " +
           shape_text(array);
  }
  return with_article(py::str(object.get_type().attr("__name__")).cast<std::string>());
}

FloatMatrix float_matrix(const PythonFunction& function, const char* name, py::handle object,
                         int64_t columns, int64_t rows) {
  const py::array array = as_array(function, name, object);
  require_real(function, name, array, "fiub", "an array of real numbers");
  if (array.ndim() != 2 || array.shape(1) != columns ||
      (rows != any_rows && array.shape(0) != rows)) {
    reject(function, "argumentSize",
           std::string(name) + " must have shape (" + rows_text(rows) + ", " +
               std::to_string(columns) + "); got " + describe_object(array) + ".");
  }
  // Only dtype and memory order are left to convert here, so a float32 array in Fortran order
  // comes back sharing the caller's memory. Callers that write need writable_float_matrix.
  return FloatMatrix::ensure(array);
}

DoubleMatrix double_matrix(const PythonFunction& function, const char* name, py::handle object,
                           int64_t rows, int64_t columns) {
  const py::array array = as_array(function, name, object);
  require_real(function, name, array, "fiub", "an array of real numbers");
  if (array.ndim() != 2 || (rows != any_rows && array.shape(0) != rows) ||
      array.shape(1) != columns) {
    reject(function, "argumentSize",
           std::string(name) + " must have shape (" + rows_text(rows) + ", " +
               std::to_string(columns) + "); got " + describe_object(array) + ".");
  }
  return DoubleMatrix::ensure(array);
}

IndexVector index_vector(const PythonFunction& function, const char* name, py::handle object) {
  const py::array array = as_array(function, name, object);
  // np.asarray([]) is float64 and would fail the integer test, so an empty one-dimensional array
  // skips it. An empty array of another shape, such as (0, 3), is still tested for its kind first
  // and its shape second.
  if (array.size() > 0 || array.ndim() != 1) {
    require_real(function, name, array, "iu", "an array of integers");
  }
  if (array.ndim() != 1) {
    reject(function, "argumentSize",
           std::string(name) + " must have shape (L,); got " + describe_object(array) + ".");
  }
  if (array.size() == 0) return IndexVector(0);
  return IndexVector::ensure(array);
}

FloatMatrix writable_float_matrix(const PythonFunction& function, const char* name,
                                  py::handle object, int64_t columns) {
  FloatMatrix matrix = float_matrix(function, name, object, columns);
  // A conversion made a new array of its own; the caller's array itself, or a view of it, is
  // copied.
  if (matrix.ptr() != object.ptr() && matrix.owndata()) return matrix;
  FloatMatrix copy = new_float_matrix(matrix.shape(0), matrix.shape(1));
  // One linear copy is enough because both arrays are contiguous in Fortran order, so element i
  // has the same row and column in each.
  std::copy_n(matrix.data(), matrix.size(), copy.mutable_data());
  return copy;
}

FloatVector float_vector(const PythonFunction& function, const char* name, py::handle object,
                         int64_t length) {
  py::array array = as_array(function, name, object);
  require_real(function, name, array, "fiub", "an array of real numbers");
  const bool vector_shape =
      array.ndim() == 1 || (array.ndim() == 2 && (array.shape(0) == 1 || array.shape(1) == 1));
  // With length 5 the shapes (5,), (5, 1) and (1, 5) pass; (5, 2) fails the shape test and (4,)
  // the size test.
  if (!vector_shape || array.size() != length) {
    const std::string n = std::to_string(length);
    reject(function, "argumentSize",
           std::string(name) + " must have shape (" + n + ",) (or (" + n + ", 1) or (1, " + n +
               ")); got " + describe_object(array) + ".");
  }
  // The reshape drops the dimension of size 1, and ensure then makes the values contiguous, as a
  // column sliced from a wider array is not.
  return FloatVector::ensure(array.reshape({static_cast<py::ssize_t>(length)}));
}

IndexMatrix face_matrix(const PythonFunction& function, const char* name, py::handle object,
                        int64_t vertex_count) {
  const py::array array = as_array(function, name, object);
  require_real(function, name, array, "iu", "an array of integers (int32 or int64)");
  if (array.ndim() != 2 || array.shape(1) != 3) {
    reject(function, "argumentSize",
           std::string(name) + " must have shape (M, 3); got " + describe_object(array) + ".");
  }
  // This compares dtype objects, not their meaning. An equivalent dtype held in another object
  // takes the 64-bit path below, with the same result.
  if (array.dtype().is(py::dtype::of<int32_t>())) {
    IndexMatrix faces = IndexMatrix::ensure(array);
    check_face_indices(function, name, faces.data(), faces.shape(0), vertex_count);
    return faces;
  }
  // Other integer types are checked at 64 bits before they are narrowed.
  const auto wide = py::array_t<int64_t, py::array::f_style | py::array::forcecast>::ensure(array);
  const int64_t m = wide.shape(0);
  // The check must read the wide values: 4294967297 would become 1 when narrowed to 32 bits and
  // pass as a valid index.
  check_face_indices(function, name, wide.data(), m, vertex_count);
  IndexMatrix narrow({static_cast<py::ssize_t>(m), static_cast<py::ssize_t>(3)});
  std::transform(wide.data(), wide.data() + 3 * m, narrow.mutable_data(),
                 [](int64_t v) { return static_cast<int32_t>(v); });
  return narrow;
}

// The elements are uninitialised, so the caller has to fill all of them.
FloatMatrix new_float_matrix(int64_t rows, int64_t columns) {
  return FloatMatrix({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(columns)});
}

FloatVector new_float_vector(int64_t length) {
  return FloatVector(static_cast<py::ssize_t>(length));
}

}  // namespace meshreg::python
