/*
 * Checks the search for open edges in a triangle mesh: an edge used by exactly one triangle is a
 * boundary, and its two ends are rim vertices. Small hand-made meshes pin down the rule and the
 * layout of the edge flags, and a cap cut from a sphere tries it at a larger size. The remaining
 * tests cover face indices outside the vertex range and the independence of the result from the
 * number of threads.
 */
#include "meshreg/mesh/rim_vertices.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "mesh_fixtures.h"
#include "meshreg/core/registration_error.h"
#include "meshreg/core/threads.h"

namespace meshreg {
namespace {

// An empty list gives a matrix of 0 rows and 3 columns, which the case without triangles relies
// on.
TriangleIndices faces_of(const std::vector<std::array<int32_t, 3>>& rows) {
  TriangleIndices faces(static_cast<Eigen::Index>(rows.size()), 3);
  for (size_t t = 0; t < rows.size(); ++t) {
    for (int c = 0; c < 3; ++c) faces(static_cast<Eigen::Index>(t), c) = rows[t][c];
  }
  return faces;
}

TEST(RimVertices, MarkTheVerticesOfEdgesThatOneTriangleUses) {
  // rim has one flag for each of the vertex_count vertices, so a vertex that no triangle uses
  // still needs its entry, and that entry is false.
  struct Case {
    std::string name;
    std::vector<std::array<int32_t, 3>> faces;
    Eigen::Index vertex_count;
    std::vector<bool> rim;
  };
  const std::vector<Case> cases = {
      {"no triangles", {}, 2, {false, false}},
      {"one triangle, an unused vertex", {{0, 1, 2}}, 4, {true, true, true, false}},
      {"closed tetrahedron",
       {{0, 1, 2}, {0, 3, 1}, {1, 3, 2}, {2, 3, 0}},
       4,
       {false, false, false, false}},
      {"closed fan around vertex 0",
       {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}},
       5,
       {false, true, true, true, true}},
      {"open fan: the centre is on the rim", {{0, 1, 2}, {0, 2, 3}}, 4, {true, true, true, true}},
      {"shared edge wound the same way both times",
       {{0, 1, 2}, {0, 1, 3}},
       4,
       {true, true, true, true}},
      // Edge 0-1 is used three times: non-manifold, not a boundary; every other edge is.
      {"non-manifold edge", {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}, 5, {true, true, true, true, true}},
      {"a closed bipyramid and a lone triangle",
       {{0, 1, 2}, {1, 0, 3}, {0, 2, 4}, {0, 4, 3}, {1, 3, 4}, {1, 4, 2}, {5, 6, 7}},
       8,
       {false, false, false, false, false, true, true, true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rim_vertices(faces_of(c.faces), c.vertex_count), c.rim) << c.name;
  }
}

TEST(RimVertices, BoundaryEdgesAreNamedByTheOppositeCorner) {
  // A square of two triangles: the diagonal 0-2 is inner, the four sides are the rim.
  const TriangleEdgeFlags boundary = boundary_edges(faces_of({{0, 1, 2}, {0, 2, 3}}), 4);
  // Column c stands for the edge that does not touch corner c. In triangle {0, 2, 3} column 2 lies
  // opposite vertex 3, which is the diagonal 0-2, used by both triangles and so false.
  TriangleEdgeFlags expected(2, 3);
  expected << true, false, true,  // edges 1-2, 2-0, 0-1 of the first triangle
      true, true, false;          // edges 2-3, 3-0, 0-2 of the second
  EXPECT_EQ(boundary, expected);
}

TEST(RimVertices, AnOpenCapHasItsCutAsTheRim) {
  const testing::Surface sphere = testing::icosphere(3);
  // The cap's faces still index the whole sphere's vertices, so the vertex count passed on is the
  // sphere's, and the vertices below the cut are simply unused.
  const TriangleIndices cap = testing::faces_above(sphere, 0.3f);
  const std::vector<bool> rim = rim_vertices(cap, sphere.features.rows());
  // Vertices inside the cap are used by triangles all round; the cut runs just above z = 0.3.
  int on_rim = 0;
  for (Eigen::Index v = 0; v < sphere.features.rows(); ++v) {
    const float z = sphere.features(v, 2);
    if (z > 0.6f || z <= 0.3f) {
      EXPECT_FALSE(rim[v]) << v;
    }
    on_rim += rim[v];
  }
  // The loop makes no claim about single vertices between 0.3 and 0.6, so this count is what fails
  // if no rim is found at all.
  EXPECT_GT(on_rim, 10);
  EXPECT_FALSE(rim_vertices(sphere.faces, sphere.features.rows())[0]);
}

TEST(RimVertices, RejectFaceIndicesOutsideTheVertices) {
  // With 3 vertices the valid indices are 0 to 2, so these are the nearest bad values on either
  // side.
  for (const int32_t bad : {-1, 3}) {
    try {
      rim_vertices(faces_of({{0, 1, bad}}), 3);
      FAIL() << bad << " was accepted";
    } catch (const RegistrationError& error) {
      EXPECT_EQ(error.identifier(), "rim_vertices:faceIndex");
    }
  }
}

TEST(RimVertices, NameTheFirstBadFaceAmongMany) {
  // Bad indices in two chunks of a long face list: the message names the first.
  const testing::Surface sphere = testing::icosphere(5);
  TriangleIndices faces = sphere.faces;
  faces(9000, 1) = -4;
  // One past the last vertex. The message counts from 1, so row 3000, column 2 is reported as
  // element (3001, 3), and the bad index in row 9000 must not be named instead.
  faces(3000, 2) = static_cast<int32_t>(sphere.features.rows());
  const ScopedThreadCount threads(7);
  try {
    rim_vertices(faces, sphere.features.rows());
    FAIL() << "accepted";
  } catch (const RegistrationError& error) {
    const std::string named =
        "element (3001, 3) is " + std::to_string(sphere.features.rows()) + ".";
    EXPECT_NE(std::string(error.what()).find(named), std::string::npos) << error.what();
  }
}

TEST(RimVertices, AreTheSameOnEveryThreadCount) {
  const testing::Surface sphere = testing::icosphere(6);
  const TriangleIndices cap = testing::faces_above(sphere, -0.2f);
  std::vector<TriangleEdgeFlags> edges;
  for (const int count : {1, 3, 7, 0}) {
    const ScopedThreadCount threads(count);
    edges.push_back(boundary_edges(cap, sphere.features.rows()));
  }
  // Without this, flags that are all false would agree on every thread count and the comparison
  // would prove nothing.
  EXPECT_GT(edges[0].count(), 100);
  for (size_t i = 1; i < edges.size(); ++i) EXPECT_EQ(edges[i], edges[0]) << i;
}

}  // namespace
}  // namespace meshreg
