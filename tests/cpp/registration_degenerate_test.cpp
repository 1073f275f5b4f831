// Registrations that cannot succeed must say so: degenerate or incompatible surfaces end both
// stages as 'failed' with the cause, never 'converged', and never hand back a non-finite value;
// surfaces that only look odd (duplicate faces, non-manifold fins, sizes the frame holds) still
// register, and correctly.

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "mesh_fixtures.h"
#include "meshreg/engine/global_start/global_start.h"
#include "meshreg/engine/nonrigid/nonrigid_registration.h"
#include "meshreg/engine/repeated_warnings.h"
#include "meshreg/engine/rigid/rigid_registration.h"
#include "meshreg/engine/stage_outcome.h"
#include "meshreg/modules/pose_fit/rigid_fitter.h"
#include "message_capture.h"
#include "registration_fixtures.h"
#include "stream_capture.h"

namespace meshreg {
namespace {

using testing::diagonal;
using testing::has_warning;
using testing::mean_distance;
using testing::moved;

// The helpers below take a mesh by value and return the changed copy, so they can be nested and
// one source surface can serve every case.
struct Mesh {
  VertexMatrix vertices;
  TriangleIndices faces;
};

Mesh lopsided() {
  const testing::Surface sphere = testing::icosphere(3);
  return {testing::lopsided(sphere), sphere.faces};
}

Mesh scaled(Mesh mesh, float factor) {
  mesh.vertices *= factor;
  return mesh;
}

// The same vertex rows, moved: the registration's truth is the unmoved mesh.
Mesh turned(Mesh mesh) {
  mesh.vertices = moved(mesh.vertices, testing::similarity(12, Eigen::Vector3d(1, -2, 1.5), 1.1,
                                                           Eigen::Vector3d(0.2, -0.1, 0.15)));
  return mesh;
}

// Moved so that the centroid is the origin: scaled about it, a mesh keeps its centre.
Mesh centred(Mesh mesh) {
  // The plain mean of the vertices, not weighted by area. It is stored before the subtraction
  // starts, so it does not change while the rows are being shifted.
  const Eigen::RowVector3f centroid = mesh.vertices.colwise().mean();
  mesh.vertices.rowwise() -= centroid;
  return mesh;
}

// Every vertex on one line through the surface's extent, the triangles kept.
Mesh colinear(Mesh mesh) {
  // Vertex v lands at 0.004 * v along one direction, for example vertex 100 at (0.4, 0.8, -0.2).
  // The points stay distinct, so this differs from the case of identical points.
  for (Eigen::Index v = 0; v < mesh.vertices.rows(); ++v)
    mesh.vertices.row(v) = (0.004f * static_cast<float>(v)) * Eigen::RowVector3f(1, 2, -0.5);
  return mesh;
}

Mesh identical_points(Mesh mesh) {
  mesh.vertices.rowwise() = Eigen::RowVector3f(0.5f, -1.0f, 2.0f);
  return mesh;
}

Mesh single_triangle() {
  Mesh mesh;
  mesh.vertices.resize(3, 3);
  mesh.vertices << 0, 0, 0, 2, 0, 0, 0, 2, 0;
  mesh.faces.resize(1, 3);
  mesh.faces << 0, 1, 2;
  return mesh;
}

// Every triangle with two equal corners: the positions are a surface's, the triangles have no
// area.
Mesh zero_area_faces(Mesh mesh) {
  // A triangle 5, 8, 9 becomes 5, 5, 9: the indices stay valid but the area is exactly zero.
  for (Eigen::Index f = 0; f < mesh.faces.rows(); ++f) mesh.faces(f, 1) = mesh.faces(f, 0);
  return mesh;
}

// Every triangle wound the other way round: the surface inside out, every normal flipped.
Mesh inside_out(Mesh mesh) {
  // Swapping two corners reverses the winding, so 5, 8, 9 becomes 5, 9, 8, while the vertices do
  // not move.
  mesh.faces.col(1).swap(mesh.faces.col(2));
  return mesh;
}

Mesh duplicate_faces(Mesh mesh) {
  // The doubled list is built in a matrix of its own because the original faces are read twice
  // while it is filled.
  TriangleIndices twice(2 * mesh.faces.rows(), 3);
  twice << mesh.faces, mesh.faces;
  mesh.faces = twice;
  return mesh;
}

// A fin on every 10th triangle's first edge: a third triangle on that edge, to a new vertex off
// the surface (the new vertices come after the surface's, whose rows keep their places).
Mesh non_manifold(Mesh mesh) {
  const Eigen::Index n = mesh.vertices.rows();
  // Rounds up so that a last, incomplete group of ten also gets a fin: 25 triangles give 3 fins,
  // on triangles 0, 10 and 20. Index 10 * k therefore never passes the original faces.
  const Eigen::Index fins = (mesh.faces.rows() + 9) / 10;
  // conservativeResize keeps the existing rows; a plain resize would not preserve them. The new
  // rows are uninitialised until the loop writes them.
  mesh.vertices.conservativeResize(n + fins, 3);
  mesh.faces.conservativeResize(mesh.faces.rows() + fins, 3);
  for (Eigen::Index k = 0; k < fins; ++k) {
    const int32_t a = mesh.faces(10 * k, 0), b = mesh.faces(10 * k, 1);
    // The new corner is the midpoint of the edge, moved 15 % further from the origin.
    mesh.vertices.row(n + k) = 0.5f * (mesh.vertices.row(a) + mesh.vertices.row(b)) * 1.15f;
    // The row count already includes the fins here, so subtracting them gives the first new row:
    // with 25 triangles and 3 fins, 28 - 3 + 0 = 25.
    mesh.faces.row(mesh.faces.rows() - fins + k) << a, b, static_cast<int32_t>(n + k);
  }
  return mesh;
}

RigidOptions rigid_options() {
  RigidOptions options = testing::quiet_rigid();
  options.iterations = 60;
  return options;
}

NonrigidOptions nonrigid_options() {
  NonrigidOptions options = testing::quiet_nonrigid();
  options.iterations = 8;
  return options;
}

// Checks the vertices and the transformation separately, as either could hold a NaN or an infinity
// alone.
void expect_finite(const RegistrationResult& result, const std::string& what) {
  EXPECT_TRUE(result.vertices.allFinite()) << what;
  EXPECT_TRUE(result.transformation.allFinite()) << what;
}

TEST(DegenerateRegistration, FailsByNameAndNeverConverges) {
  const Mesh surface = lopsided();
  struct Case {
    const char* what;
    Mesh floating;
    Mesh target;
    // An empty text is found in every string, so the single-triangle floating case requires a
    // failure but accepts any cause.
    const char* cause;  // words of the failure
  };
  const Case cases[] = {
      {"colinear target", turned(surface), colinear(surface), "no surface"},
      {"colinear floating", colinear(surface), surface, "no surface"},
      {"identical target points", turned(surface), identical_points(surface), "no surface"},
      {"identical floating points", identical_points(surface), surface, "no surface"},
      {"single-triangle target", turned(surface), single_triangle(), "trusted correspondence"},
      {"single-triangle floating", single_triangle(), surface, ""},
      {"target 1e30 times the floating", turned(surface), scaled(surface, 1e30f), "collapses"},
      {"floating 1e-30 times the target", scaled(turned(surface), 1e-30f), surface, "collapses"},
      {"target 1e30 times the floating, about its centre", centred(turned(surface)),
       scaled(centred(surface), 1e30f), "collapses"},
      {"zero-area target faces", turned(surface), zero_area_faces(surface), "no surface"},
      {"zero-area floating faces", zero_area_faces(turned(surface)), surface, "no surface"},
      {"inside-out target", turned(surface), inside_out(surface), "matched almost nothing"},
  };
  for (const Case& c : cases) {
    testing::MessageCapture errors;
    testing::StreamCapture output(std::cout);
    const RegistrationResult rigid =
        register_rigid(c.floating.vertices, c.floating.faces, c.target.vertices, c.target.faces,
                       rigid_options(), {}, nullptr, &errors);
    // Starts from the same unregistered floating mesh as the rigid stage, not from its result, so
    // each stage has to detect the problem by itself.
    const RegistrationResult nonrigid =
        register_nonrigid(c.floating.vertices, c.floating.faces, c.target.vertices, c.target.faces,
                          nonrigid_options(), {}, nullptr, &errors);
    // Pointers avoid copying the results, and comparing the address tells which stage a message
    // belongs to.
    for (const RegistrationResult* result : {&rigid, &nonrigid}) {
      const std::string what = std::string(c.what) + (result == &rigid ? ", rigid" : ", nonrigid");
      EXPECT_EQ(result->stop_reason, StopReason::failed) << what;
      EXPECT_NE(result->failure.find(c.cause), std::string::npos)
          << what << ": " << result->failure;
      // The cause has to be listed among the warnings as well as in the failure field, so a caller
      // who reads only the warnings still sees it.
      EXPECT_TRUE(has_warning(*result, result->failure)) << what;
      expect_finite(*result, what);
      // A failed stage still returns one row per floating vertex.
      EXPECT_EQ(result->vertices.rows(), c.floating.vertices.rows()) << what;
    }
    // Said to the sink too, each line once.
    EXPECT_EQ(errors.count("rigid_registration: warning: " + rigid.failure), 1) << c.what;
    EXPECT_EQ(errors.count("nonrigid_registration: warning: " + nonrigid.failure), 1) << c.what;
  }
}

TEST(DegenerateRegistration, OddButSoundSurfacesStillRegisterCorrectly) {
  const Mesh surface = lopsided();
  struct Case {
    const char* what;
    Mesh floating;
    Mesh target;
    // Has the row count of the surface without fins. Meshes with fins carry extra vertices at the
    // end, which is why only the top rows are compared.
    VertexMatrix truth;  // where the floating mesh's first rows belong
  };
  const Case cases[] = {
      {"duplicate target faces", turned(surface), duplicate_faces(surface), surface.vertices},
      {"duplicate floating faces", duplicate_faces(turned(surface)), surface, surface.vertices},
      {"non-manifold target", turned(surface), non_manifold(surface), surface.vertices},
      {"non-manifold floating", non_manifold(turned(surface)), surface, surface.vertices},
      {"target 1e-30 times the floating", turned(surface), scaled(surface, 1e-30f),
       scaled(surface, 1e-30f).vertices},
      {"floating 1e30 times the target", scaled(turned(surface), 1e30f), surface, surface.vertices},
  };
  for (const Case& c : cases) {
    testing::StreamCapture errors(std::cerr);
    const Eigen::Index n = c.truth.rows();
    // Errors are divided by the size of the truth. An absolute bound would pass for any result
    // when the target is 1e-30 times its usual size.
    const double size = diagonal(c.truth);
    const RegistrationResult rigid = register_rigid(
        c.floating.vertices, c.floating.faces, c.target.vertices, c.target.faces, rigid_options());
    // Any ending other than a failure is accepted, so a run that used up its iterations passes if
    // the distance below is small enough.
    EXPECT_NE(rigid.stop_reason, StopReason::failed) << c.what << ": " << rigid.failure;
    EXPECT_LT(mean_distance(rigid.vertices.topRows(n), c.truth) / size, 0.01) << c.what;
    // Here the nonrigid stage continues from the rigid result, unlike in the failing cases above,
    // and both are measured against the same truth.
    const RegistrationResult nonrigid = register_nonrigid(
        rigid.vertices, c.floating.faces, c.target.vertices, c.target.faces, nonrigid_options());
    EXPECT_NE(nonrigid.stop_reason, StopReason::failed) << c.what << ": " << nonrigid.failure;
    EXPECT_LT(mean_distance(nonrigid.vertices.topRows(n), c.truth) / size, 0.02) << c.what;
    expect_finite(nonrigid, c.what);
  }
}

TEST(DegenerateRegistration, SaysAWarningOfEveryRoundOnceWithItsCount) {
  const Mesh surface = lopsided();
  testing::MessageCapture errors;
  testing::StreamCapture output(std::cout);
  // Only the target's winding is reversed; its vertices are the true ones. The surfaces can
  // therefore meet while their normals point opposite ways in every round.
  const RegistrationResult result =
      register_rigid(turned(surface).vertices, surface.faces, surface.vertices,
                     inside_out(surface).faces, rigid_options(), {}, nullptr, &errors);
  const std::string text = errors.text();
  const std::string normals = "very low inlier weights due to surface normals";
  // The messages must go to the sink that was passed in, and nothing to standard output.
  EXPECT_EQ(output.text(), "");
  // Has to come before the next check: if the words were missing, find and rfind would both return
  // npos and compare as equal.
  ASSERT_NE(text.find(normals), std::string::npos) << text;
  // The first and last positions agree only when the words occur exactly once.
  EXPECT_EQ(text.find(normals), text.rfind(normals)) << text;
  // The count must equal the number of recorded iterations, which means that the warning arose in
  // every round and was merged into one line.
  const std::string count = " (" + std::to_string(result.iterations.size()) + " rounds)";
  EXPECT_TRUE(has_warning(result, normals + ": the normals of one surface may be flipped" + count))
      << text;
}

TEST(DegenerateRegistration, TheStartSearchCountsTheFitsItSkips) {
  // Floating samples that all coincide: no scale can be fitted to them, round after round.
  PointFeatures floating(40, 6);
  // All 40 rows get the position (0.3, 0.1, 0.2) and the normal (0, 0, 1). With no spread among
  // the points there is no ratio of sizes to estimate.
  floating.rowwise() = (Eigen::RowVectorXf(6) << 0.3f, 0.1f, 0.2f, 0, 0, 1).finished();
  const testing::Surface sphere = testing::icosphere(2);
  // Small round counts keep the search short while still repeating the skipped fit, which is what
  // the merged line has to count.
  GlobalStartSettings few;
  few.coarse_rounds = 2;
  few.fine_rounds = 2;
  few.finalists = 1;
  few.polish_rounds = 2;
  few.partial_scale_steps = 0;
  testing::StreamCapture errors(std::cerr);
  const GlobalStartResult start = find_global_start(
      floating, sphere.features, WeightVector::Ones(sphere.features.rows()), 1.0, few);
  // The search must not print the skipped fits itself; it returns them in its result.
  EXPECT_EQ(errors.text(), "");
  const std::vector<std::string> lines = start.skipped_fits.lines();
  // An assertion rather than an expectation, because the checks below read the first line.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("the scale cannot be estimated"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(" rounds)"), std::string::npos) << lines[0];
}

TEST(DegenerateRegistration, CollapsedOrUnmatchedResultsFail) {
  // In the frame of a registration: the target's mean edge length is 1.
  const testing::Surface sphere = testing::icosphere(2, 10.0f);
  const PointFeatures& start = sphere.features;
  // Scales the positions about the origin, one factor per axis, and leaves the normal columns as
  // they are.
  auto squeezed = [&](float x, float y, float z) {
    PointFeatures f = start;
    f.col(0) *= x;
    f.col(1) *= y;
    f.col(2) *= z;
    return f;
  };
  struct Case {
    const char* what;
    PointFeatures registered;
    double inlier_share;
    StopReason stop;
    const char* words;  // of the failure, or of the warning when the stage did not fail
  };
  // The shares cover three outcomes: 0.005 fails, 0.3 passes with a warning that quotes it as 30.0
  // %, and 0.9 gives no message. A plane is allowed because two extents remain; with only one
  // left, the result counts as a line.
  const Case cases[] = {
      {"shrunk to a point", squeezed(1e-4f, 1e-4f, 1e-4f), 0.9, StopReason::failed,
       "collapsed to a point"},
      {"squeezed onto a line", squeezed(1, 1e-5f, 1e-5f), 0.9, StopReason::failed,
       "collapsed onto a line"},
      {"nothing matched", start, 0.005, StopReason::failed, "matched almost nothing"},
      {"flattened onto a plane", squeezed(1, 1, 0), 0.9, StopReason::converged, ""},
      {"a third matched", start, 0.3, StopReason::converged, "only 30.0 %"},
  };
  for (const Case& c : cases) {
    testing::StreamCapture errors(std::cerr);
    RegistrationResult result;
    result.iterations.resize(1);
    result.inlier_share = c.inlier_share;
    // The result goes in as converged, so a failure found afterwards can only come from the
    // judgement, which changes the result in place.
    result.stop_reason = StopReason::converged;
    judge_outcome(StageMessages(nullptr, "test", "test"), result, &start, c.registered);
    EXPECT_EQ(result.stop_reason, c.stop) << c.what;
    if (c.stop == StopReason::failed) {
      EXPECT_NE(result.failure.find(c.words), std::string::npos)
          << c.what << ": " << result.failure;
    } else {
      EXPECT_EQ(result.failure, "") << c.what;
      // Empty words stand for no warning at all, so both sides must be empty or neither.
      EXPECT_EQ(result.warnings.empty(), std::string(c.words).empty()) << c.what;
      if (!result.warnings.empty()) {
        EXPECT_NE(result.warnings[0].find(c.words), std::string::npos) << result.warnings[0];
      }
    }
  }
}

}  // namespace
}  // namespace meshreg
