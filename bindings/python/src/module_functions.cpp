// The four modules as Python functions that return new arrays: the caller's arrays are only read.

#include "module_functions.h"

#include <algorithm>
#include <cstring>

#include "array_arguments.h"
#include "common/match_trust/run_match_trust.h"
#include "common/point_match/run_point_match.h"
#include "common/pose_fit/run_pose_fit.h"
#include "common/surface_warp/run_surface_warp.h"
#include "python_call.h"

namespace meshreg::python {

namespace {

using namespace pybind11::literals;

// An entry's position is the library's argument number: an error about argument 3 reads entry 2
// and names "weights". The nullptr holds the place of argument 4, which has no Python keyword;
// without it "scaling" would slip from 5 to 4 and errors would name the wrong argument.
const PythonFunction pose_fit_function{
    "pose_fit", {"floating", "corresponding", "weights", nullptr, "scaling"}};
// Two nullptr entries keep places 5 and 6, so that "symmetric" stays argument 7 and "k" argument
// 8.
const PythonFunction point_match_function{
    "point_match",
    {"floating", "target", "floating_flags", "target_flags", nullptr, nullptr, "symmetric", "k",
     "flag_threshold", "normalise_before_fusion"}};
// Place 4 is kept empty, which leaves "kappa" at 5 and "use_normals" at 6.
const PythonFunction match_trust_function{
    "match_trust", {"floating", "corresponding", "flags", nullptr, "kappa", "use_normals"}};
// No gaps here: the Python order and the library's numbering agree, so argument 6 is "k".
// Reordering the Python parameters must not reorder this list.
const PythonFunction surface_warp_function{"surface_warp",
                                           {"floating", "corresponding", "faces", "influence",
                                            "trust", "k", "sigma", "viscous", "elastic"}};

// A count argument: negative values are refused here, where they still have their sign.
uint64_t count_argument(const PythonFunction& function, const char* name, int64_t value,
                        const char* mnemonic, const std::string& expected) {
  // After the cast the sign is gone: -1 would become 18446744073709551615 and pass for a huge
  // count. Only the sign is tested, so 0 goes on to the library whatever minimum the text names.
  if (value < 0) {
    reject(function, mnemonic,
           std::string(name) + " must be " + expected + "; got " + std::to_string(value) + ".");
  }
  return static_cast<uint64_t>(value);
}

// Flags default to all ones: every point takes part.
FloatVector flags_or_ones(const PythonFunction& function, const char* name, py::handle object,
                          int64_t length) {
  // Only None selects the default. Anything else, an empty array included, goes to float_vector
  // together with the required length.
  if (!object.is_none()) return float_vector(function, name, object, length);
  // The caller must keep the returned vector alive while it uses its data pointer, because the
  // ones are stored nowhere else.
  FloatVector ones = new_float_vector(length);
  std::fill_n(ones.mutable_data(), length, 1.0f);
  return ones;
}

// The matrix moved is input and output at once: it enters run_pose_fit holding the floating points
// and is returned as the result. The library therefore needs no separate output for the points,
// only one for the transformation.
py::tuple pose_fit(py::handle floating, py::handle corresponding, py::handle weights,
                   bool scaling) {
  const PythonFunction& f = pose_fit_function;
  // Conversions and computation both run inside guarded, so a RegistrationError from either
  // becomes a Python exception. What reject throws is already a Python error and passes through
  // untouched.
  return guarded(f, [&] {
    FloatMatrix moved = writable_float_matrix(f, "floating", floating, 6);
    // The rows of floating set the size for the other inputs: with a (50, 6) floating,
    // corresponding must be (50, 6) and weights must have 50 entries.
    const int64_t n = moved.shape(0);
    const FloatMatrix target = float_matrix(f, "corresponding", corresponding, 6, n);
    const FloatVector w = float_vector(f, "weights", weights, n);
    FloatMatrix transformation = new_float_matrix(4, 4);
    // The pointers to the outputs are fetched before compute, while the interpreter lock is held.
    // Inside the lambda the lock is released, so it must not create, change or release Python
    // objects; it works on plain memory that the local arrays keep alive.
    float* moved_data = moved.mutable_data();
    float* transformation_data = transformation.mutable_data();
    compute([&](MessageList& messages) {
      run_pose_fit(moved_data, n, target.data(), w.data(), transformation_data, scaling, &messages);
    });
    // The tuple is built after compute has taken the lock back. If compute throws, for example
    // because a warning filter turns a warning into an error, the results are dropped.
    return py::make_tuple(moved, transformation);
  });
}

// Two sizes are at work: n floating rows and t target rows, which need not be equal. The outputs
// follow n: 100 floating and 250 target points give a (100, 6) corresponding and 100 flags, while
// target_flags must have 250 entries.
py::tuple point_match(py::handle floating, py::handle target, py::handle floating_flags,
                      py::handle target_flags, bool symmetric, int64_t k, double flag_threshold,
                      bool normalise_before_fusion) {
  const PythonFunction& f = point_match_function;
  return guarded(f, [&] {
    const FloatMatrix source = float_matrix(f, "floating", floating, 6);
    const FloatMatrix destination = float_matrix(f, "target", target, 6);
    const int64_t n = source.shape(0);
    const int64_t t = destination.shape(0);
    const FloatVector source_flags = flags_or_ones(f, "floating_flags", floating_flags, n);
    const FloatVector destination_flags = flags_or_ones(f, "target_flags", target_flags, t);
    // With k = -1 the caller gets a ValueError reading "k must be a whole number of 1 or more; got
    // -1." and the identifier "point_match:neighbourCount".
    const uint64_t neighbours =
        count_argument(f, "k", k, "neighbourCount", "a whole number of 1 or more");
    FloatMatrix corresponding = new_float_matrix(n, 6);
    FloatVector corresponding_flags = new_float_vector(n);
    float* corresponding_data = corresponding.mutable_data();
    float* flag_data = corresponding_flags.mutable_data();
    compute([&](MessageList& messages) {
      // The threshold is narrowed from double to float, so the default 0.9 arrives as about
      // 0.89999998. A comparison against exactly 0.9 in Python can therefore differ from the
      // library's.
      run_point_match(source.data(), destination.data(), n, t, source_flags.data(),
                      destination_flags.data(), corresponding_data, flag_data, symmetric,
                      neighbours, static_cast<float>(flag_threshold), normalise_before_fusion,
                      &messages);
    });
    return py::make_tuple(corresponding, corresponding_flags);
  });
}

// Nothing is updated in place here, so floating is taken through float_matrix and not through the
// writable variant used by pose_fit and surface_warp. The weights go to an array of their own.
FloatVector match_trust(py::handle floating, py::handle corresponding, py::handle flags,
                        double kappa, bool use_normals) {
  const PythonFunction& f = match_trust_function;
  return guarded(f, [&] {
    const FloatMatrix source = float_matrix(f, "floating", floating, 6);
    const int64_t n = source.shape(0);
    const FloatMatrix target = float_matrix(f, "corresponding", corresponding, 6, n);
    // The starting weights stay separate from the output, so a flags array given by the caller is
    // not overwritten by the result.
    const FloatVector start = flags_or_ones(f, "flags", flags, n);
    FloatVector weights = new_float_vector(n);
    float* weight_data = weights.mutable_data();
    compute([&](MessageList& messages) {
      run_match_trust(source.data(), target.data(), n, start.data(), weight_data,
                      static_cast<float>(kappa), use_normals, &messages);
    });
    return weights;
  });
}

// As in pose_fit, the floating matrix is handed over as a writable array and returned. All arrays
// except faces have one row or entry per floating point; the number of faces is independent.
FloatMatrix surface_warp(py::handle floating, py::handle corresponding, py::handle faces,
                         py::handle influence, py::handle trust, int64_t k, double sigma,
                         int64_t viscous, int64_t elastic) {
  const PythonFunction& f = surface_warp_function;
  return guarded(f, [&] {
    FloatMatrix moved = writable_float_matrix(f, "floating", floating, 6);
    const int64_t n = moved.shape(0);
    const FloatMatrix target = float_matrix(f, "corresponding", corresponding, 6, n);
    // The point count goes along because the entries are rows of floating: with n = 4 the valid
    // indices are 0 to 3.
    const IndexMatrix triangles = face_matrix(f, "faces", faces, n);
    const FloatVector influence_weights = float_vector(f, "influence", influence, n);
    const FloatVector trust_weights = float_vector(f, "trust", trust, n);
    const uint64_t neighbours =
        count_argument(f, "k", k, "neighbourCount", "a whole number of 1 or more");
    // Both pass counts share the identifier "surface_warp:count"; only the name in the message
    // tells viscous from elastic. Here 0 is a valid value.
    const uint64_t viscous_passes =
        count_argument(f, "viscous", viscous, "count", "a whole number of 0 or more");
    const uint64_t elastic_passes =
        count_argument(f, "elastic", elastic, "count", "a whole number of 0 or more");
    float* moved_data = moved.mutable_data();
    compute([&](MessageList& messages) {
      run_surface_warp(moved_data, target.data(), n, triangles.data(), triangles.shape(0),
                       influence_weights.data(), trust_weights.data(), neighbours,
                       static_cast<float>(sigma), viscous_passes, elastic_passes, &messages);
    });
    return moved;
  });
}

}  // namespace

// The keywords given to def must match the PythonFunction tables above, which supply the names in
// error messages. Array parameters are py::handle, so pybind11 lets any object through and the
// functions check it themselves. Numbers and bools are converted by pybind11 before guarded is
// entered, so a failure there raises its own TypeError without an `identifier`.
void add_module_functions(py::module_& module) {
  module.def("pose_fit", &pose_fit, "floating"_a, "corresponding"_a, "weights"_a,
             "scaling"_a = true,
             R"(pose_fit(floating, corresponding, weights, scaling=True) -> (moved, transformation)

Fits the weighted rotation (with scaling=True also a uniform scale) and translation that maps the
floating positions onto the corresponding ones, and applies it.

floating       (N, 6) points: x y z nx ny nz
corresponding  (N, 6) their correspondences; positions read, normals ignored
weights        (N,) weight of each pair
scaling        also fit a uniform scale s

Returns moved (N, 6) float32: positions s*R*x + t, normals R*n; and transformation (4, 4) float32
[s*R t; 0 0 0 1] acting on column vectors. With fewer than 7 points, a weight sum of 0, or points
without spread when scaling, there is no fit: a RuntimeWarning says so, moved equals floating and
transformation is the identity.)");

  // The flags default to None because their length is known only once the points have been read;
  // flags_or_ones then fills in the ones.
  module.def(
      "point_match", &point_match, "floating"_a, "target"_a, "floating_flags"_a = py::none(),
      "target_flags"_a = py::none(), "symmetric"_a = true, "k"_a = 3, "flag_threshold"_a = 0.9,
      "normalise_before_fusion"_a = true,
      R"(point_match(floating, target, floating_flags=None, target_flags=None, symmetric=True, k=3, flag_threshold=0.9, normalise_before_fusion=True) -> (corresponding, flags)

For every floating point, the affinity-weighted average of the features of its k nearest target
points, sought in position and normal together; one-way, or fused with the target points' own
choices when symmetric.

floating        (N_f, 6) points: x y z nx ny nz
target          (N_t, 6) points
floating_flags  (N_f,) 1: the floating point is to be matched (default: all 1)
target_flags    (N_t,) 1: the target point may be matched (default: all 1)
symmetric       two-way correspondences
k               neighbours per point, 1 <= k <= N_t (symmetric: also k <= N_f)
flag_threshold  a floating point is flagged when its averaged target flags exceed it
normalise_before_fusion  symmetric only: normalise both directions before they are added

Returns corresponding (N_f, 6) float32 and flags (N_f,) float32 (1: a trustworthy
correspondence).)");

  // pybind11 pairs these names with the C++ parameters by position, so swapping two of them here
  // would silently swap the values passed by keyword.
  module.def(
      "match_trust", &match_trust, "floating"_a, "corresponding"_a, "flags"_a = py::none(),
      "kappa"_a = 3.0, "use_normals"_a = true,
      R"(match_trust(floating, corresponding, flags=None, kappa=3.0, use_normals=True) -> weights

Inlier weights between 0 and 1 for the correspondences (row j of corresponding belongs to row j of
floating): residuals over all six features are modelled as Gaussian inliers and uniform outliers.

floating       (N, 6) points
corresponding  (N, 6) their correspondences
flags          (N,) starting weights: 1 for a pair with a correspondence (default: all 1)
kappa          residual, in units of the estimated scale, at which a pair is half inlier
use_normals    also multiply each weight by (1 + n_f . n_c) / 2

Returns weights (N,) float32. When the normals point against each other on average, a
RuntimeWarning says so.)");

  // No argument has a default, so a call must supply all nine.
  module.def(
      "surface_warp", &surface_warp, "floating"_a, "corresponding"_a, "faces"_a, "influence"_a,
      "trust"_a, "k"_a, "sigma"_a, "viscous"_a, "elastic"_a,
      R"(surface_warp(floating, corresponding, faces, influence, trust, k, sigma, viscous, elastic) -> moved

One visco-elastic deformation step: every floating point is pulled towards its correspondence by
its trust weight, the pull (viscous passes) and the accumulated displacement (elastic passes) are
smoothed over each point's k nearest floating points with Gaussian weights of width sigma, and the
normals are recomputed from the triangles.

floating       (N, 6) points
corresponding  (N, 6) their correspondences; positions read
faces          (M, 3) zero-based rows of floating (int32 or int64)
influence      (N,) weight of each point as someone's neighbour
trust          (N,) pull of each point; 0.8 or less: the point takes on its neighbours' motion
k              neighbours per point, 1 .. N
sigma          Gaussian width in position units, finite and above 0
viscous, elastic  smoothing passes, 0 or more

Returns moved (N, 6) float32.)");
}

}  // namespace meshreg::python
