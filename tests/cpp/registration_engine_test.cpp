// The registration engine on small closed and open surfaces, without a host.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "fixtures.h"
#include "mesh_fixtures.h"
#include "meshreg/core/registration_error.h"
#include "meshreg/engine/nonrigid/nonrigid_registration.h"
#include "meshreg/engine/registration_options.h"
#include "meshreg/engine/rigid/rigid_registration.h"
#include "registration_fixtures.h"

namespace meshreg {
namespace {

using testing::icosphere;

using testing::bumpy_surface;

// Takes the first three feature columns as the coordinates. The result is a copy, so a test can
// deform it without touching the surface it came from.
VertexMatrix positions(const testing::Surface& surface) {
  return surface.features.leftCols<3>();
}

// Applies scale and rotation first, then the shift, one vertex at a time. The arithmetic runs in
// double and is rounded to float once, when the row is stored, so the expected positions carry no
// further error of their own.
VertexMatrix moved(const VertexMatrix& v, const Eigen::Matrix3d& r, double scale,
                   const Eigen::Vector3d& t) {
  VertexMatrix out(v.rows(), 3);
  for (Eigen::Index i = 0; i < v.rows(); ++i) {
    out.row(i) = (scale * r * v.row(i).cast<double>().transpose() + t).cast<float>().transpose();
  }
  return out;
}

// Pairs the rows by index, so both sets need the same vertex count and order, and at least one row
// for the maximum to exist. Casting before the subtraction keeps small differences from being
// rounded in single precision.
double max_distance(const VertexMatrix& a, const VertexMatrix& b) {
  return (a.cast<double>() - b.cast<double>()).rowwise().norm().maxCoeff();
}

RigidOptions quiet_rigid() {
  RigidOptions options;
  options.verbose = false;
  return options;
}

// The floating surface is the target itself under a known similarity, so vertex i of one belongs
// to vertex i of the other and the engine has to find the inverse map.
TEST(RigidRegistration, RecoversAKnownSimilarityAndReportsItsRounds) {
  const testing::Surface target = bumpy_surface(3);
  const Eigen::Matrix3d r = testing::rotation(0.2f, Eigen::Vector3f(1, 2, -1)).cast<double>();
  const VertexMatrix floating = moved(positions(target), r, 1.1, Eigen::Vector3d(0.3, -0.2, 0.1));
  RigidOptions options = quiet_rigid();
  options.iterations = 60;
  const RegistrationResult result =
      register_rigid(floating, target.faces, positions(target), target.faces, options);

  // Distances by vertex index are stricter than distances to the surface: a result that slid along
  // the target would fail here.
  EXPECT_LT(max_distance(result.vertices, positions(target)), 0.01);
  // The floating vertices were made with the linear part 1.1 * r, so a correct result has its
  // inverse, the transpose of r divided by 1.1, in the upper left block. The product of the two is
  // then the identity, which checks rotation and scale together.
  const Eigen::Matrix3d recovered = result.transformation.topLeftCorner<3, 3>() * 1.1 * r;
  EXPECT_LT((recovered - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(), 0.01);
  // The transformation maps the caller's floating vertices onto the registered ones.
  const VertexMatrix mapped = moved(floating, result.transformation.topLeftCorner<3, 3>(), 1.0,
                                    result.transformation.topRightCorner<3, 1>());
  // The scale passed for the mapping is 1.0 because the block taken from the transformation
  // already contains the estimated scale; passing a scale again would apply it twice.
  EXPECT_LT(max_distance(mapped, result.vertices), 1e-4);
  // Fatal on purpose: front() and back() below are undefined on an empty list.
  ASSERT_FALSE(result.iterations.empty());
  // Stopping as converged also shows that the cap of 60 rounds was not what ended the run.
  EXPECT_EQ(result.stop_reason, StopReason::converged);
  EXPECT_LT(result.iterations.back().rms, result.iterations.front().rms);
  EXPECT_EQ(result.inlier_weights.size(), floating.rows());
}

TEST(RigidRegistration, CallbackSeesEveryRoundAndCanStopTheRun) {
  const testing::Surface target = bumpy_surface(2);
  const VertexMatrix floating =
      moved(positions(target), Eigen::Matrix3d::Identity(), 1.2, Eigen::Vector3d(0.1, 0, 0));
  RigidOptions options = quiet_rigid();
  // With a tolerance of zero the run is not meant to end by convergence before the third callback.
  options.tolerance = 0;
  int calls = 0;
  const RegistrationResult result =
      register_rigid(floating, target.faces, positions(target), target.faces, options,
                     [&](const IterationRecord& record, const VertexMatrix& vertices) {
                       ++calls;
                       // The counter is raised before the comparison, so the records must count
                       // from 1: the first call sees iteration 1.
                       EXPECT_EQ(record.iteration, calls);
                       EXPECT_EQ(vertices.rows(), floating.rows());
                       // Calls 1 and 2 return true and let the run go on; call 3 returns false.
                       // The round that was stopped still counts, hence three records below and
                       // not two.
                       return calls < 3;
                     });
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(result.iterations.size(), 3u);
  EXPECT_EQ(result.stop_reason, StopReason::stopped_by_caller);
}

// Two rounds from a start that is 20 % too large, with a zero tolerance, leave the cap as the
// reason to stop.
TEST(RigidRegistration, UsesEveryRoundWhenItDoesNotConverge) {
  const testing::Surface target = bumpy_surface(2);
  RigidOptions options = quiet_rigid();
  options.iterations = 2;
  options.tolerance = 0;
  const VertexMatrix floating =
      moved(positions(target), Eigen::Matrix3d::Identity(), 1.2, Eigen::Vector3d(0.1, 0, 0));
  const RegistrationResult result =
      register_rigid(floating, target.faces, positions(target), target.faces, options);
  EXPECT_EQ(result.iterations.size(), 2u);
  EXPECT_EQ(result.stop_reason, StopReason::iteration_cap);
}

TEST(NonrigidRegistration, ReducesAKnownSmoothDeformation) {
  const testing::Surface sphere = icosphere(3);
  VertexMatrix deformed = positions(sphere);
  for (Eigen::Index i = 0; i < deformed.rows(); ++i) {
    // Scales each vertex along its own radius by at most 15 %. At x = 0.785, y = 0 the sine is
    // about 1 and the cosine is 1, so the radius becomes about 1.15; at x = 0 the vertex stays
    // where it is.
    const double bump = 0.15 * std::sin(2.0 * deformed(i, 0)) * std::cos(deformed(i, 1));
    deformed.row(i) *= static_cast<float>(1.0 + bump);
  }
  // Mean deviation of the radius from 1, which works because the target is a unit sphere. Vertices
  // that slide along the sphere cost nothing, so this measures the fit to the surface and not the
  // vertex pairing.
  auto radial_error = [](const VertexMatrix& v) {
    return (v.cast<double>().rowwise().norm().array() - 1.0).abs().mean();
  };
  NonrigidOptions options;
  options.verbose = false;
  options.plateau = 0;  // the whole schedule
  const RegistrationResult result =
      register_nonrigid(deformed, sphere.faces, positions(sphere), sphere.faces, options);
  // Guards the test itself: the input must start clearly off the sphere, or the bound on the
  // result would prove little.
  EXPECT_GT(radial_error(deformed), 0.05);
  EXPECT_LT(radial_error(result.vertices), 0.01);
  // The affine rounds first, then the 40 steps of the schedule.
  std::vector<IterationRecord> steps;
  // Affine rounds and schedule steps share one list of records, so the steps are filtered out
  // before they are counted.
  for (const IterationRecord& record : result.iterations)
    if (!record.affine) steps.push_back(record);
  EXPECT_TRUE(result.iterations.front().affine);
  ASSERT_EQ(steps.size(), 40u);
  EXPECT_EQ(steps.front().viscous_passes, 50);
  EXPECT_EQ(steps.back().viscous_passes, 1);
  EXPECT_EQ(result.stop_reason, StopReason::completed);
  // The affine rounds move the vertices too, yet a non-rigid result reports the identity; its
  // motion has to be read from the vertices.
  EXPECT_TRUE(result.transformation.isIdentity());
}

TEST(Registration, GivesTheSameBitsOnEveryThreadCount) {
  // Large enough that every parallel pass splits into several chunks.
  const testing::Surface target = bumpy_surface(5);
  const Eigen::Matrix3d r = testing::rotation(0.1f, Eigen::Vector3f(0, 1, 1)).cast<double>();
  const VertexMatrix floating = moved(positions(target), r, 0.95, Eigen::Vector3d(0.05, 0, 0));
  RigidOptions rigid = quiet_rigid();
  rigid.iterations = 3;
  NonrigidOptions nonrigid;
  nonrigid.verbose = false;
  nonrigid.iterations = 2;
  for (const RigidObjective objective :
       {RigidObjective::point_to_point, RigidObjective::point_to_plane}) {
    rigid.objective = objective;
    std::vector<RegistrationResult> rigid_results, nonrigid_results;
    // The run on one thread comes first and so lands at index 0, the reference for all the others.
    for (const int threads : {1, 2, 3, 7, 0}) {
      rigid.threads = threads;
      nonrigid.threads = threads;
      rigid_results.push_back(
          register_rigid(floating, target.faces, positions(target), target.faces, rigid));
      // The non-rigid stage starts from the rigid result of the same thread count, so a single
      // differing bit in the rigid stage can carry over into this one.
      nonrigid_results.push_back(register_nonrigid(rigid_results.back().vertices, target.faces,
                                                   positions(target), target.faces, nonrigid));
    }
    const int o = static_cast<int>(objective);
    for (size_t i = 1; i < rigid_results.size(); ++i) {
      // Matrix equality compares each coefficient exactly. A tolerance would hide sums whose order
      // depends on how the work was split.
      EXPECT_TRUE(rigid_results[i].transformation == rigid_results[0].transformation) << o << i;
      EXPECT_TRUE(rigid_results[i].vertices == rigid_results[0].vertices) << o << i;
      EXPECT_TRUE(nonrigid_results[i].vertices == nonrigid_results[0].vertices) << o << i;
      EXPECT_TRUE(nonrigid_results[i].inlier_weights == nonrigid_results[0].inlier_weights)
          << o << i;
    }
  }
}

TEST(Registration, RecordsTheLargestShiftOfEveryRound) {
  // Large enough that the shift's pass splits into several chunks; in units far from the engine's
  // own frame, so a record left in the frame's units would show.
  const testing::Surface surface = bumpy_surface(4);
  const VertexMatrix target =
      moved(positions(surface), Eigen::Matrix3d::Identity(), 50.0, Eigen::Vector3d(10, 0, 0));
  const Eigen::Matrix3d r = testing::rotation(0.15f, Eigen::Vector3f(1, 0, 1)).cast<double>();
  const VertexMatrix start = moved(target, r, 0.97, Eigen::Vector3d(1.5, -1, 0));
  // No start pose: the vertices before the first round are the caller's.
  RigidOptions plain = quiet_rigid();
  plain.global_start = false;
  plain.align_centroids = false;
  plain.acceleration = false;
  plain.iterations = 8;
  RigidOptions accelerated = plain;
  accelerated.acceleration = true;
  RigidOptions to_planes = accelerated;
  to_planes.objective = RigidObjective::point_to_plane;
  NonrigidOptions nonrigid;
  nonrigid.verbose = false;
  nonrigid.affine_rounds = 3;
  nonrigid.iterations = 4;
  using Stage = std::function<RegistrationResult(int, const IterationCallback&)>;
  // The options are captured by value because the returned function outlives this parameter. The
  // meshes are captured by reference and must stay alive until the last case has run.
  auto rigid_stage = [&](RigidOptions options) -> Stage {
    return [&target, &start, &surface, options](int threads, const IterationCallback& callback) {
      // The captured options are const inside the lambda, so the thread count is set on a copy.
      RigidOptions with = options;
      with.threads = threads;
      return register_rigid(start, surface.faces, target, surface.faces, with, callback);
    };
  };
  const struct {
    const char* name;
    Stage run;
  } cases[] = {
      {"rigid, plain rounds", rigid_stage(plain)},
      {"rigid, accelerated rounds", rigid_stage(accelerated)},
      {"rigid, accelerated point to plane", rigid_stage(to_planes)},
      {"nonrigid, affine rounds and steps",
       [&](int threads, const IterationCallback& callback) {
         NonrigidOptions with = nonrigid;
         with.threads = threads;
         return register_nonrigid(start, surface.faces, target, surface.faces, with, callback);
       }},
  };
  // Positions are single precision: the shifts measured between two snapshots carry their
  // rounding, a few units in the last place of the coordinates.
  const double tolerance = 1e-5 * testing::diagonal(target);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeding the list with the start gives the first round something to be measured against.
    std::vector<VertexMatrix> snapshots = {start};
    const RegistrationResult one =
        c.run(1, [&](const IterationRecord&, const VertexMatrix& vertices) {
          snapshots.push_back(vertices);
          return true;
        });
    // One callback per recorded round plus the seeded start. With 8 rounds there are 9 snapshots,
    // and the loop below reads index i + 1, so a mismatch has to end the test here.
    ASSERT_EQ(snapshots.size(), one.iterations.size() + 1);
    for (size_t i = 0; i < one.iterations.size(); ++i) {
      const double measured = max_distance(snapshots[i + 1], snapshots[i]);
      EXPECT_NEAR(one.iterations[i].largest_shift, measured, tolerance) << "round " << i + 1;
    }
    // Ensures that the first shift is far above the tolerance; otherwise records that are all zero
    // could pass when the vertices hardly move.
    EXPECT_GT(one.iterations.front().largest_shift, 100 * tolerance);
    // Runs again on four threads and without a callback; the recorded shifts must then match
    // exactly, not just within the tolerance.
    const RegistrationResult several = c.run(4, nullptr);
    ASSERT_EQ(several.iterations.size(), one.iterations.size());
    for (size_t i = 0; i < one.iterations.size(); ++i)
      EXPECT_EQ(several.iterations[i].largest_shift, one.iterations[i].largest_shift) << i;
  }
}

TEST(AnnealedPasses, FallsGeometricallyFromFirstToLast) {
  // The third argument is the step, counted from 1, and the fourth the number of steps. The first
  // step gives the first value and the last step the last.
  EXPECT_EQ(annealed_passes(50, 1, 1, 40), 50);
  EXPECT_EQ(annealed_passes(50, 1, 40, 40), 1);
  EXPECT_EQ(annealed_passes(50, 2, 2, 3), 10);  // 50 * (2 / 50)^(1/2)
  // With a single step the exponent would divide by steps - 1 = 0, so the last value is returned.
  EXPECT_EQ(annealed_passes(50, 7, 1, 1), 7);
  // A first value of 0 leaves no ratio to scale by, and again the last value is returned.
  EXPECT_EQ(annealed_passes(0, 7, 1, 5), 7);
}

TEST(RegistrationOptions, SetByNameWithinTheirRanges) {
  RigidOptions rigid;
  set_option(rigid, "iterations", 12);
  // Values arrive as numbers even for switches, where 0 turns the option off.
  set_option(rigid, "scaling", 0);
  EXPECT_EQ(rigid.iterations, 12);
  EXPECT_FALSE(rigid.scaling);
  EXPECT_EQ(get_option(rigid, "neighbours"), 3.0);

  struct Case {
    const char* name;
    double value;
    const char* identifier;
  };
  // The first name is misspelled on purpose. The others are known names with a fraction for a
  // count, a value below the range, or a value that is not finite.
  const Case cases[] = {
      {"iteratons", 1, "rigid_registration:unknownOption"},
      {"iterations", 2.5, "rigid_registration:optionValue"},
      {"iterations", -1, "rigid_registration:optionValue"},
      {"neighbours", 0, "rigid_registration:optionValue"},
      {"flag_threshold", NAN, "rigid_registration:optionValue"},
      {"inlier_kappa", INFINITY, "rigid_registration:optionValue"},
      {"scaling", NAN, "rigid_registration:optionValue"},
  };
  for (const Case& c : cases) {
    RigidOptions options;
    try {
      set_option(options, c.name, c.value);
      ADD_FAILURE() << c.name << " = " << c.value << " was accepted";
    } catch (const RegistrationError& error) {
      EXPECT_EQ(error.identifier(), c.identifier) << c.name;
      // The message must repeat the option name, so that a caller who sets several can tell which
      // one failed.
      EXPECT_NE(std::string(error.what()).find(c.name), std::string::npos) << error.what();
    }
  }
  NonrigidOptions nonrigid;
  // Writing the field directly bypasses the checks by name, so validate_options has to catch it.
  nonrigid.smoothing_sigma = 0;
  EXPECT_THROW(validate_options(nonrigid), RegistrationError);
}

TEST(RegistrationOptions, AChoiceTakesOneOfItsNamesOnly) {
  RigidOptions rigid;
  EXPECT_EQ(option_choice(rigid, "objective"), "point_to_point");
  set_option_choice(rigid, "objective", "point_to_plane");
  EXPECT_EQ(rigid.objective, RigidObjective::point_to_plane);
  EXPECT_EQ(option_choice(rigid, "objective"), "point_to_plane");

  struct Case {
    const char* what;
    std::function<void(RigidOptions&)> set;
    const char* identifier;
    const char* message;
  };
  // Each message is searched for as a part of the error text: the first case pins the whole
  // sentence, the others only the part that tells them apart.
  const Case cases[] = {
      {"unknown name", [](RigidOptions& o) { set_option_choice(o, "objective", "plane"); },
       "rigid_registration:optionValue",
       "Option 'objective' must be one of 'point_to_point', 'point_to_plane'; got 'plane'."},
      {"case matters", [](RigidOptions& o) { set_option_choice(o, "objective", "Point_To_Plane"); },
       "rigid_registration:optionValue", "got 'Point_To_Plane'"},
      {"a number", [](RigidOptions& o) { set_option(o, "objective", 1); },
       "rigid_registration:optionValue", "got the number 1"},
      {"a name for a number", [](RigidOptions& o) { set_option_choice(o, "iterations", "ten"); },
       "rigid_registration:optionValue", "takes a number"},
      {"out of range",
       [](RigidOptions& o) {
         // The cast makes a value that no enumerator has, which the setters by name cannot
         // produce; only the validation call sees it.
         o.objective = static_cast<RigidObjective>(5);
         validate_options(o);
       },
       "rigid_registration:optionValue", "must be one of"},
  };
  for (const Case& c : cases) {
    RigidOptions options;
    try {
      c.set(options);
      ADD_FAILURE() << c.what << " was accepted";
    } catch (const RegistrationError& error) {
      EXPECT_EQ(error.identifier(), c.identifier) << c.what;
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

TEST(RegistrationInput, UnusableMeshesAreRejectedWithTheirReason) {
  const testing::Surface target = icosphere(1);
  const VertexMatrix v = positions(target);
  VertexMatrix with_nan = v;
  with_nan(3, 1) = NAN;
  TriangleIndices outside = target.faces;
  // Indices count from 0, so the vertex count itself is the smallest index that is too large.
  outside(2, 1) = static_cast<int32_t>(v.rows());
  struct Case {
    VertexMatrix vertices;
    TriangleIndices faces;
    const char* identifier;
  };
  const Case cases[] = {
      {with_nan, target.faces, "rigid_registration:nonFinite"},
      {v, outside, "rigid_registration:faceIndex"},
      {v, TriangleIndices(0, 3), "rigid_registration:emptyMesh"},
  };
  for (const Case& c : cases) {
    // Each bad mesh is tried as the floating and as the target surface, with a good mesh on the
    // other side. The identifier is the same for both.
    for (const bool as_target : {false, true}) {
      try {
        if (as_target) {
          register_rigid(v, target.faces, c.vertices, c.faces, quiet_rigid());
        } else {
          register_rigid(c.vertices, c.faces, v, target.faces, quiet_rigid());
        }
        ADD_FAILURE() << c.identifier << " not raised";
      } catch (const RegistrationError& error) {
        EXPECT_EQ(error.identifier(), c.identifier);
      }
    }
  }
}

}  // namespace
}  // namespace meshreg
