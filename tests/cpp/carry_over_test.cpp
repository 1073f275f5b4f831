// Carrying a registration over to other points of the template.

#include "meshreg/engine/carry_over.h"

#include <gtest/gtest.h>

#include <cmath>

#include "mesh_fixtures.h"
#include "meshreg/core/registration_error.h"
#include "meshreg/engine/nonrigid/nonrigid_registration.h"
#include "meshreg/engine/rigid/rigid_registration.h"

namespace meshreg {
namespace {

// Keeps the template beside the results of both stages, because carry_over needs the positions
// before, between and after them.
struct Registered {
  VertexMatrix template_vertices;
  TriangleIndices faces;
  RegistrationResult rigid;
  RegistrationResult nonrigid;
};

// A sphere template registered rigidly, then non-rigidly, onto a shifted, bumpy copy of itself.
Registered registered_sphere() {
  const testing::Surface sphere = testing::icosphere(3);
  Registered r;
  r.template_vertices = sphere.features.leftCols<3>();
  r.faces = sphere.faces;
  VertexMatrix target = r.template_vertices;
  for (Eigen::Index i = 0; i < target.rows(); ++i) {
    // The factor stays within 0.9 and 1.1, and both coordinates are read before the row is
    // overwritten on the next line.
    const double bump = 0.1 * std::sin(2.0 * target(i, 0)) * std::cos(target(i, 1));
    target.row(i) = target.row(i) * static_cast<float>(1.0 + bump) + Eigen::RowVector3f(2, 0, 1);
  }
  RigidOptions rigid;
  rigid.verbose = false;
  NonrigidOptions nonrigid;
  nonrigid.verbose = false;
  nonrigid.iterations = 10;
  r.rigid = register_rigid(r.template_vertices, r.faces, target, r.faces, rigid);
  // Starts from the vertices the rigid stage produced, so both results share the template's vertex
  // order and faces.
  r.nonrigid = register_nonrigid(r.rigid.vertices, r.faces, target, r.faces, nonrigid);
  return r;
}

TEST(CarryOver, TemplateVerticesLandExactlyWhereTheyLanded) {
  const Registered r = registered_sphere();
  const VertexMatrix landed = carry_over(r.template_vertices, r.rigid.transformation,
                                         r.rigid.vertices, r.nonrigid.vertices, r.faces);
  // Compared without a tolerance: a point that coincides with a template vertex must get exactly
  // that vertex's registered position, not an interpolated value close to it.
  EXPECT_TRUE(landed == r.nonrigid.vertices);
  // Without a non-rigid stage the points follow the rigid transformation alone.
  const VertexMatrix rigid_only = carry_over(r.template_vertices, r.rigid.transformation,
                                             r.rigid.vertices, r.rigid.vertices, r.faces);
  // Passing the rigid vertices as both start and end makes the non-rigid displacement zero.
  EXPECT_TRUE(rigid_only == r.rigid.vertices);
}

TEST(CarryOver, PointsBetweenVerticesFollowTheirNeighbours) {
  const Registered r = registered_sphere();
  // Edge midpoints of the template land near the midpoints of where the edge's ends landed.
  VertexMatrix midpoints(r.faces.rows(), 3);
  VertexMatrix landed_midpoints(r.faces.rows(), 3);
  for (Eigen::Index f = 0; f < r.faces.rows(); ++f) {
    // Takes one edge per face, between its first two corners; an edge shared by two faces may
    // appear twice, which does no harm.
    midpoints.row(f) =
        0.5f * (r.template_vertices.row(r.faces(f, 0)) + r.template_vertices.row(r.faces(f, 1)));
    landed_midpoints.row(f) =
        0.5f * (r.nonrigid.vertices.row(r.faces(f, 0)) + r.nonrigid.vertices.row(r.faces(f, 1)));
  }
  const VertexMatrix landed =
      carry_over(midpoints, r.rigid.transformation, r.rigid.vertices, r.nonrigid.vertices, r.faces);
  // The error is the largest over the points and the movement is the smallest, so a single bad
  // point is enough to fail either bound.
  const double error = (landed - landed_midpoints).cast<double>().rowwise().norm().maxCoeff();
  const double moved = (landed - midpoints).cast<double>().rowwise().norm().minCoeff();
  EXPECT_LT(error, 0.02);  // edges are about 0.1 long
  // The target was shifted by (2, 0, 1), a length of about 2.24, which leaves ample room above 1.
  EXPECT_GT(moved, 1.0);   // they did move with the registration
}

TEST(CarryOver, RejectsMismatchedOrNonFiniteInput) {
  const testing::Surface sphere = testing::icosphere(1);
  const VertexMatrix v = sphere.features.leftCols<3>();
  VertexMatrix with_nan = v;
  // A single NaN coordinate must be enough for rejection.
  with_nan(0, 0) = NAN;
  const Eigen::Matrix4d identity = Eigen::Matrix4d::Identity();
  struct Case {
    // In the order carry_over takes them, with the identity transformation between points and
    // rigid.
    VertexMatrix points, rigid, registered;
    const char* identifier;
  };
  // Each case spoils one argument and keeps the others valid, so the identifier can be traced to
  // it. In the third, registered has only 3 rows and no longer matches rigid.
  const Case cases[] = {
      {with_nan, v, v, "carry_over:nonFinite"},
      {v, v, with_nan, "carry_over:nonFinite"},
      {v, v, v.topRows(3), "carry_over:argumentSize"},
      {v, with_nan, v, "carry_over:nonFinite"},
  };
  for (const Case& c : cases) {
    try {
      carry_over(c.points, identity, c.rigid, c.registered, sphere.faces);
      // Reached only when nothing was thrown; without it a missing error would pass unnoticed.
      // ADD_FAILURE does not stop the loop, so the remaining cases still run.
      ADD_FAILURE() << c.identifier << " not raised";
    } catch (const RegistrationError& error) {
      EXPECT_EQ(error.identifier(), c.identifier);
    }
  }
}

}  // namespace
}  // namespace meshreg
