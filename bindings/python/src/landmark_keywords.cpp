/*
 * Separates the landmark arguments of a registration call from the engine's options. One pass
 * sorts the keywords; then their combination is checked, and only afterwards are arrays converted,
 * so a wrong combination is reported before a wrong shape. A failed check leaves by exception, so
 * a returned result with given set holds targets and either points or vertices.
 */
#include "landmark_keywords.h"

#include <limits>
#include <string>

#include "array_arguments.h"

namespace meshreg::python {

namespace {

constexpr const char* vertices_keyword = "landmark_vertices";
constexpr const char* points_keyword = "landmark_points";
constexpr const char* targets_keyword = "landmark_targets";

// A (rows, 3) array in double as the rows of an Eigen matrix.
Eigen::Matrix<double, Eigen::Dynamic, 3> rows_of(const DoubleMatrix& array) {
  // The map reads column-major storage: every x, then every y, then every z. Returning a matrix by
  // value copies the numbers, so the result outlives the array.
  return Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, 3>>(array.data(), array.shape(0),
                                                                    3);
}

}  // namespace

LandmarkKeywords split_landmark_keywords(const PythonFunction& function, const char* owner,
                                         const py::kwargs& keywords) {
  LandmarkKeywords split;
  py::object vertices = py::none();
  py::object points = py::none();
  py::object targets = py::none();
  for (const auto& [key, value] : keywords) {
    const std::string name = py::str(key).cast<std::string>();
    if (name == vertices_keyword) {
      vertices = py::reinterpret_borrow<py::object>(value);
    } else if (name == points_keyword) {
      points = py::reinterpret_borrow<py::object>(value);
    } else if (name == targets_keyword) {
      targets = py::reinterpret_borrow<py::object>(value);
    } else {
      split.options[key] = value;
    }
  }
  // Landmark keywords set to None end here too. They were kept out of options, so the engine never
  // sees them.
  if (vertices.is_none() && points.is_none() && targets.is_none()) return split;
  if (!vertices.is_none() && !points.is_none()) {
    reject(function, "argumentType",
           "landmark_vertices and landmark_points were both given; landmarks are template "
           "vertices or points, give one of them.");
  }
  // The check above leaves at most one of vertices and points, so passing this one means exactly
  // one of them plus targets.
  if ((vertices.is_none() && points.is_none()) || targets.is_none()) {
    reject(function, "argumentType",
           std::string("landmark_targets must be given together with landmark_vertices or "
                       "landmark_points; got only ") +
               (!targets.is_none()  ? targets_keyword
                : !points.is_none() ? points_keyword
                                    : vertices_keyword) +
               ".");
  }
  split.given = true;
  split.landmarks.targets = rows_of(double_matrix(function, targets_keyword, targets, any_rows, 3));
  if (!points.is_none()) {
    split.landmarks.points = rows_of(double_matrix(function, points_keyword, points, any_rows, 3));
    return split;
  }
  const IndexVector indices = index_vector(function, vertices_keyword, vertices);

  const py::ssize_t count = indices.shape(0);
  split.landmarks.vertices.resize(count);
  for (py::ssize_t i = 0; i < count; ++i) {
    const int64_t index = indices.data()[i];
    // For example, 4294967301 (2^32 + 5) would narrow to 5, a plausible vertex. A small negative
    // such as -1 fits and is left to the engine.
    if (index < std::numeric_limits<int32_t>::min() ||
        index > std::numeric_limits<int32_t>::max()) {
      // Out of any template's range; narrowed, the engine would see a different number.
      throw RegistrationError(std::string(owner) + ":landmarkIndex",
                              "landmark_vertices[" + std::to_string(i) + "] is " +
                                  std::to_string(index) +
                                  "; zero-based indices must lie in 0 .. N - 1 for the template's "
                                  "N vertices.");
    }
    split.landmarks.vertices(i) = static_cast<int32_t>(index);
  }
  return split;
}

}  // namespace meshreg::python
