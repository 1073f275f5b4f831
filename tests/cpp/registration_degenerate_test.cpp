// Registrations that cannot succeed must say so: degenerate or incompatible surfaces end both
// stages as 'failed' with the cause, never 'converged', and never hand back a non-finite value;
// surfaces that only look odd (duplicate faces, non-manifold fins, sizes the frame holds) still
// register, and correctly.

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "engine/global_start.h"
#include "engine/nonrigid_registration.h"
#include "engine/repeated_warnings.h"
#include "engine/rigid_registration.h"
#include "mesh_fixtures.h"
#include "modules/rigid_fitter.h"
#include "registration_fixtures.h"
#include "stream_capture.h"

namespace registration {
namespace {

using testing::diagonal;
using testing::has_warning;
using testing::mean_distance;
using testing::moved;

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
  const Eigen::RowVector3f centroid = mesh.vertices.colwise().mean();
  mesh.vertices.rowwise() -= centroid;
  return mesh;
}

// Every vertex on one line through the surface's extent, the triangles kept.
Mesh colinear(Mesh mesh) {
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
  for (Eigen::Index f = 0; f < mesh.faces.rows(); ++f) mesh.faces(f, 1) = mesh.faces(f, 0);
  return mesh;
}

Mesh duplicate_faces(Mesh mesh) {
  TriangleIndices twice(2 * mesh.faces.rows(), 3);
  twice << mesh.faces, mesh.faces;
  mesh.faces = twice;
  return mesh;
}

// A fin on every 10th triangle's first edge: a third triangle on that edge, to a new vertex off
// the surface (the new vertices come after the surface's, whose rows keep their places).
Mesh non_manifold(Mesh mesh) {
  const Eigen::Index n = mesh.vertices.rows();
  const Eigen::Index fins = (mesh.faces.rows() + 9) / 10;
  mesh.vertices.conservativeResize(n + fins, 3);
  mesh.faces.conservativeResize(mesh.faces.rows() + fins, 3);
  for (Eigen::Index k = 0; k < fins; ++k) {
    const int32_t a = mesh.faces(10 * k, 0), b = mesh.faces(10 * k, 1);
    mesh.vertices.row(n + k) = 0.5f * (mesh.vertices.row(a) + mesh.vertices.row(b)) * 1.15f;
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
  };
  for (const Case& c : cases) {
    testing::StreamCapture errors(std::cerr);
    testing::StreamCapture output(std::cout);
    const RegistrationResult rigid = register_rigid(
        c.floating.vertices, c.floating.faces, c.target.vertices, c.target.faces, rigid_options());
    const RegistrationResult nonrigid =
        register_nonrigid(c.floating.vertices, c.floating.faces, c.target.vertices, c.target.faces,
                          nonrigid_options());
    for (const RegistrationResult* result : {&rigid, &nonrigid}) {
      const std::string what = std::string(c.what) + (result == &rigid ? ", rigid" : ", nonrigid");
      EXPECT_EQ(result->stop_reason, StopReason::failed) << what;
      EXPECT_NE(result->failure.find(c.cause), std::string::npos)
          << what << ": " << result->failure;
      EXPECT_TRUE(has_warning(*result, result->failure)) << what;
      expect_finite(*result, what);
      EXPECT_EQ(result->vertices.rows(), c.floating.vertices.rows()) << what;
    }
    // Said on the error stream too, each line once.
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
    const double size = diagonal(c.truth);
    const RegistrationResult rigid = register_rigid(
        c.floating.vertices, c.floating.faces, c.target.vertices, c.target.faces, rigid_options());
    EXPECT_NE(rigid.stop_reason, StopReason::failed) << c.what << ": " << rigid.failure;
    EXPECT_LT(mean_distance(rigid.vertices.topRows(n), c.truth) / size, 0.01) << c.what;
    const RegistrationResult nonrigid = register_nonrigid(
        rigid.vertices, c.floating.faces, c.target.vertices, c.target.faces, nonrigid_options());
    EXPECT_NE(nonrigid.stop_reason, StopReason::failed) << c.what << ": " << nonrigid.failure;
    EXPECT_LT(mean_distance(nonrigid.vertices.topRows(n), c.truth) / size, 0.02) << c.what;
    expect_finite(nonrigid, c.what);
  }
}

}  // namespace
}  // namespace registration
