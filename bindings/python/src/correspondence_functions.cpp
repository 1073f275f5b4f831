// Dense correspondences of a registered template and carrying a registration over to other points
// of the template's frame, as Python functions.

#include "correspondence_functions.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "array_arguments.h"
#include "common/dense_correspondences/run_dense_correspondences.h"
#include "common/exchange/host_buffer.h"
#include "meshreg/core/value_checks.h"
#include "meshreg/engine/carry_over.h"
#include "option_keywords.h"
#include "python_call.h"

namespace meshreg::python {

namespace {

using namespace pybind11::literals;

// The names stand in the order of the binding's parameters. For carry_over, the positions 1, 3 and
// 4 given to the value checks count along its list from one, so a new parameter must be added in
// the same place in both.
const PythonFunction dense_correspondences_function{
    "dense_correspondences", {"vertices", "target_vertices", "target_faces", "inlier_weights"}};
const PythonFunction carry_over_function{
    "carry_over",
    {"points", "transformation", "rigid_vertices", "registered_vertices", "template_faces"}};

// Copies into a new one-dimensional array that owns its memory, so the Python result outlives the
// local Eigen vectors it is filled from.
template <class Scalar>
py::array_t<Scalar> to_vector(const Scalar* data, Eigen::Index length) {
  py::array_t<Scalar> array(static_cast<py::ssize_t>(length));
  std::copy_n(data, length, array.mutable_data());
  return array;
}

// Converts and checks the arguments, computes on their raw buffers and only then builds Python
// arrays. The converted arrays are locals of the guarded lambda, which keeps the buffers alive
// until the computation has returned.
py::tuple dense_correspondences_binding(py::handle vertices, py::handle target_vertices,
                                        py::handle target_faces, py::handle inlier_weights) {
  const PythonFunction& f = dense_correspondences_function;
  return guarded(f, [&] {
    const FloatMatrix registered = float_matrix(f, "vertices", vertices, 3);
    const int64_t n = registered.shape(0);
    const FloatMatrix target = float_matrix(f, "target_vertices", target_vertices, 3);
    // The indices are checked against the target's own vertex count, so the target has to be
    // converted first.
    const IndexMatrix faces = face_matrix(f, "target_faces", target_faces, target.shape(0));
    // Stays an empty array when no weights are given. The call below then passes a null pointer
    // instead of its data, which is how "every vertex is an inlier" is told apart from real
    // weights.
    FloatVector weights;
    if (!inlier_weights.is_none()) weights = float_vector(f, "inlier_weights", inlier_weights, n);
    DenseCorrespondences result;
    // The lambda reads raw buffers and makes no Python objects; the result is declared outside it
    // so that the arrays can be built after compute has returned.
    compute([&](MessageList&) {
      result = run_dense_correspondences(registered.data(), n, target.data(), target.shape(0),
                                         faces.data(), faces.shape(0),
                                         inlier_weights.is_none() ? nullptr : weights.data());
    });
    // The order is part of the interface: callers unpack triangle, barycentric, distance and
    // matched by position.
    return py::make_tuple(to_vector(result.triangles.data(), result.triangles.size()),
                          to_array(result.barycentric),
                          to_vector(result.distances.data(), result.distances.size()),
                          to_vector(result.matched.data(), result.matched.size()));
  });
}

// Reads the options, converts the arrays, checks that their values are finite, and runs the
// engine's carry_over on copies. The vertex count of the rigid template, n, ties the other
// template arguments together.
py::array_t<float, py::array::f_style> carry_over_binding(
    py::handle points, py::handle transformation, py::handle rigid_vertices,
    py::handle registered_vertices, py::handle template_faces, const py::kwargs& keywords) {
  const PythonFunction& f = carry_over_function;
  return guarded(f, [&] {
    // Options come first, so a misspelt keyword is reported before any array is converted.
    const NonrigidOptions options = options_from_keywords<NonrigidOptions>(f, keywords);
    const FloatMatrix moving = float_matrix(f, "points", points, 3);
    const DoubleMatrix matrix = double_matrix(f, "transformation", transformation, 4, 4);
    const FloatMatrix rigid = float_matrix(f, "rigid_vertices", rigid_vertices, 3);
    const int64_t n = rigid.shape(0);
    // The displacement is registered minus rigid, row by row, so both must have the same n rows.
    const FloatMatrix registered =
        float_matrix(f, "registered_vertices", registered_vertices, 3, n);
    const IndexMatrix faces = face_matrix(f, "template_faces", template_faces, n);
    // The library checks these too; here the messages name the arguments and the element.
    const ValueChecks checks(f.name);
    checks.finite_columns(1, "points", moving.data(), moving.shape(0), 3, 0, 2);
    // The matrix is held column by column, so element e lies in row e % 4 and column e / 4. For e
    // = 13 that is [1, 3], the y translation.
    for (int e = 0; e < 16; ++e) {
      if (!std::isfinite(matrix.data()[e])) {
        // NaN is tested first because every comparison with it is false: it would otherwise fall
        // through to "inf".
        const std::string value = std::isnan(matrix.data()[e]) ? "nan"
                                  : matrix.data()[e] < 0       ? "-inf"
                                                               : "inf";
        reject(f, "nonFinite",
               "transformation must hold finite values; element [" + std::to_string(e % 4) + ", " +
                   std::to_string(e / 4) + "] is " + value + ".");
      }
    }
    // Position 2 is left out because the transformation has been checked by the loop above.
    checks.finite_columns(3, "rigid vertices", rigid.data(), n, 3, 0, 2);
    checks.finite_columns(4, "registered vertices", registered.data(), n, 3, 0, 2);

    VertexMatrix landed;
    compute([&](MessageList&) {
      // The vertices and faces are copied into Eigen matrices, while the transformation is mapped
      // in place. The map relies on DoubleMatrix being in Fortran order, as Matrix4d is
      // column-major by default: row-major data would be read transposed, with the translation in
      // the bottom row.
      landed = carry_over(copy_in<VertexMatrix>(moving.data(), moving.shape(0)),
                          Eigen::Map<const Eigen::Matrix4d>(matrix.data()),
                          copy_in<VertexMatrix>(rigid.data(), n),
                          copy_in<VertexMatrix>(registered.data(), n),
                          copy_in<TriangleIndices>(faces.data(), faces.shape(0)), options);
    });
    return to_array(landed);
  });
}

}  // namespace

// The array parameters of both bindings are plain handles, so pybind11 accepts any object and the
// converters' own messages appear instead of its overload error.
void add_correspondence_functions(py::module_& module) {
  module.def(
      "dense_correspondences", &dense_correspondences_binding, "vertices"_a, "target_vertices"_a,
      "target_faces"_a, "inlier_weights"_a = py::none(),
      R"(dense_correspondences(vertices, target_vertices, target_faces, inlier_weights=None) -> (triangle, barycentric, distance, matched)

Where every registered template vertex (vertices (N, 3)) lands on the target surface
(target_vertices (K, 3), target_faces (M, 3) zero-based): the closest point of any triangle.

triangle     (N,) int32, zero-based row of target_faces holding that point (the lowest row among
             equally near triangles); -1 when target_faces is empty
barycentric  (N, 3) float64, weights of that triangle's corners in the column order of
             target_faces, summing to 1 (NaN without a triangle); a weight is exactly 0 when the
             point lies on the opposite edge
distance     (N,) float64, Euclidean distance from the vertex to that point
matched      (N,) bool, an inlier (inlier_weights >= 0.5; every vertex when inlier_weights is
             None) whose closest point is not on the target's rim (a boundary edge, its ends
             included)

inlier_weights: (N,) weights, for example RegistrationResult.inlier_weights of the last stage.
Anything defined on the target's vertices, say colours C (K, c), is sampled at the
correspondences as (barycentric[:, :, None] * C[target_faces[triangle]]).sum(axis=1).)");

  // pybind11 keeps the pointer of a docstring: it lives as long as the module.
  static const std::string carry_over_doc = std::string(
      R"(carry_over(points, transformation, rigid_vertices, registered_vertices, template_faces, **nonrigid_options) -> landed

Where points (P, 3) given in the template's frame (landmarks placed once on the template, the
vertices of a second mesh or of a label map) land on the scan after a registration: moved by the
rigid transformation ((4, 4), acting on column vectors (x, y, z, 1); register_rigid's
result.transformation), then by the template's non-rigid displacement (registered_vertices -
rigid_vertices) interpolated at them with the Gaussian weights of the non-rigid step over their
smoothing_neighbours nearest rigidly moved template vertices (width smoothing_sigma mean edge
lengths of the template). A point on a template vertex lands exactly where that vertex landed.

rigid_vertices       (N, 3) the template after the rigid stage (register_rigid's vertices)
registered_vertices  (N, 3) after the non-rigid stage (register_nonrigid's vertices; pass
                     rigid_vertices when there was none)
template_faces       (M, 3) zero-based triangles of the template
nonrigid_options     the keyword options given to register_nonrigid (the same names and
                     defaults); smoothing_neighbours and smoothing_sigma decide the result.

Returns landed (P, 3) float32. Raises ValueError for mismatched shapes, NaN or Inf, or an empty
template, TypeError for an unknown option.)");
  // Keywords other than the five named here land in the binding's kwargs and are read as non-rigid
  // options.
  module.def("carry_over", &carry_over_binding, "points"_a, "transformation"_a, "rigid_vertices"_a,
             "registered_vertices"_a, "template_faces"_a, carry_over_doc.c_str());
}

}  // namespace meshreg::python
