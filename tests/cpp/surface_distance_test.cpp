/*
 * Checks closest-point queries on one triangle and on a whole mesh against hand-worked answers and
 * an exhaustive loop, then checks mesh decimation. wave_grid supplies the mesh wherever one with
 * triangles is needed, and brute_force supplies the expected triangle and distance. The main
 * brute-force comparisons ask for identical doubles, so the mesh search has to end at the very
 * value closest_point_on_triangle leads to, with ties going to the lowest face row. One decimation
 * test in turn uses the surface distance to measure how far the coarse vertices lie from the
 * original mesh.
 */
#include "meshreg/mesh/surface_distance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "meshreg/core/threads.h"
#include "meshreg/mesh/mesh_decimation.h"

namespace meshreg {
namespace {

// A g x g grid over [0, 10]^2, lifted to a wave, two triangles per cell.
struct Grid {
  VertexMatrix vertices;
  TriangleIndices faces;
};

// Vertex (i, j) gets row i * g + j, and g must be at least 2 because g - 1 divides the
// coordinates. The height follows the index i, not x, so a larger g puts more waves on the same
// square instead of refining one surface. With g = 25 there are 625 vertices and 1152 triangles.
Grid wave_grid(int g) {
  Grid grid;
  grid.vertices.resize(g * g, 3);
  grid.faces.resize(2 * (g - 1) * (g - 1), 3);
  for (int i = 0; i < g; ++i) {
    for (int j = 0; j < g; ++j) {
      grid.vertices.row(i * g + j) << i * 10.0f / (g - 1), j * 10.0f / (g - 1),
          0.5f * std::sin(i * 0.7f);
    }
  }
  int t = 0;
  for (int i = 0; i < g - 1; ++i) {
    for (int j = 0; j < g - 1; ++j) {
      // With g = 5, cell (1, 2) has a = 7 and yields triangles 7, 8, 12 and 8, 13, 12. The two run
      // along their shared edge in opposite directions, which keeps the winding consistent.
      const int a = i * g + j;
      grid.faces.row(t++) << a, a + 1, a + g;
      grid.faces.row(t++) << a + 1, a + g + 1, a + g;
    }
  }
  return grid;
}

TEST(ClosestPointOnTriangle, CoversEveryRegion) {
  const Eigen::Vector3d a(0, 0, 0), b(2, 0, 0), c(0, 2, 0);
  struct Case {
    Eigen::Vector3d point, closest;
  };
  const Case cases[] = {
      {{0.5, 0.5, 3}, {0.5, 0.5, 0}},  // face
      {{-1, -1, 1}, {0, 0, 0}},        // vertex a
      {{3, -1, 0}, {2, 0, 0}},         // vertex b
      {{-1, 3, 0}, {0, 2, 0}},         // vertex c
      {{1, -2, 0}, {1, 0, 0}},         // edge ab
      {{-2, 1, 0}, {0, 1, 0}},         // edge ac
      {{2, 2, 0}, {1, 1, 0}},          // edge bc
  };
  for (const Case& c_ : cases) {
    // isApprox scales its tolerance by the smaller norm, so the vertex a case, whose expected
    // point is the origin, passes only on an exact zero.
    EXPECT_TRUE(closest_point_on_triangle(c_.point, a, b, c).isApprox(c_.closest, 1e-12))
        << c_.point.transpose();
  }
  // A degenerate triangle acts as its longest segment.
  EXPECT_TRUE(
      closest_point_on_triangle({1, 1, 0}, a, b, {1, 0, 0}).isApprox(Eigen::Vector3d(1, 0, 0)));
}

TEST(ClosestPointOnTriangle, BarycentricWeightsNameTheRegionExactly) {
  const Eigen::Vector3d a(0, 0, 0), b(2, 0, 0), c(0, 2, 0);
  struct Case {
    Eigen::Vector3d point, weights;
  };
  // Weights are in the order a, b, c. For edge bc the point (2, 1) drops onto the line x + y = 2
  // at (1.5, 0.5), which is 0.75 b + 0.25 c.
  const Case cases[] = {
      {{0.5, 0.5, 3}, {0.5, 0.25, 0.25}},  // face
      {{-1, -1, 1}, {1, 0, 0}},            // corner a
      {{3, -1, 0}, {0, 1, 0}},             // corner b
      {{-1, 3, 0}, {0, 0, 1}},             // corner c
      {{1.5, -2, 0}, {0.25, 0.75, 0}},     // edge ab
      {{-2, 0.5, 0}, {0.75, 0, 0.25}},     // edge ac
      {{2, 1, 0}, {0, 0.75, 0.25}},        // edge bc
  };
  for (const Case& c_ : cases) {
    const TrianglePoint q = closest_point_with_barycentric(c_.point, a, b, c);
    EXPECT_TRUE(q.barycentric.isApprox(c_.weights, 1e-12)) << c_.point.transpose();
    // A weight must be exactly zero where its corner takes no part: a rounding leftover such as
    // 1e-17 would pass isApprox but name the wrong region.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(q.barycentric(k) == 0, c_.weights(k) == 0);
    const Eigen::Vector3d sum = q.barycentric(0) * a + q.barycentric(1) * b + q.barycentric(2) * c;
    EXPECT_TRUE(sum.isApprox(q.point, 1e-12));
  }
  // Collinear triangles: their weights still give the point.
  for (const Eigen::Vector3d& p : {Eigen::Vector3d(1.5, 1, 0), Eigen::Vector3d(-1, 1, 2)}) {
    // The first corner lies inside segment ab, the second coincides with a. Several sets of
    // weights can then express the same point, so the test checks what the weights add up to and
    // not their values.
    for (const Eigen::Vector3d& corner : {Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(0, 0, 0)}) {
      const TrianglePoint q = closest_point_with_barycentric(p, a, b, corner);
      const Eigen::Vector3d sum =
          q.barycentric(0) * a + q.barycentric(1) * b + q.barycentric(2) * corner;
      EXPECT_TRUE(sum.isApprox(q.point, 1e-12)) << p.transpose();
      EXPECT_NEAR(q.barycentric.sum(), 1.0, 1e-12);
      EXPECT_EQ(q.point.y(), 0.0);
    }
  }
}

// The brute-force answer: the smallest distance over all triangles, ties to the lowest row.
struct BruteForceHit {
  // Stays -1, with an infinite distance, when no triangle compares closer, as for an empty mesh or
  // a NaN point.
  Eigen::Index triangle = -1;
  double distance = std::numeric_limits<double>::infinity();
};

BruteForceHit brute_force(const Grid& grid, const Eigen::Vector3d& p) {
  BruteForceHit hit;
  for (Eigen::Index t = 0; t < grid.faces.rows(); ++t) {
    // Widens the float coordinates to double before any arithmetic, since the callers compare the
    // resulting distances for equality.
    const auto corner = [&](int c) {
      return Eigen::Vector3d(grid.vertices.row(grid.faces(t, c)).transpose().cast<double>());
    };
    const double d = (closest_point_on_triangle(p, corner(0), corner(1), corner(2)) - p).norm();
    // The strict comparison keeps the first of several equal distances, which is what sends ties
    // to the lowest row.
    if (d < hit.distance) hit = {t, d};
  }
  return hit;
}

TEST(SurfaceDistance, ClosestPointsAreTheBruteForceTrianglesAndWeights) {
  // Points on the surface (its vertices, edge midpoints), near it and far from it; a repeated
  // triangle and a degenerate one, so that ties and collinear corners occur.
  Grid grid = wave_grid(25);
  const Eigen::Index m = grid.faces.rows();
  // The conservative resize keeps the existing m rows while making room for two more.
  grid.faces.conservativeResize(m + 2, 3);
  // Row 1152 repeats row 576, so wherever this triangle is nearest the search must answer 576 or a
  // lower row, not the copy.
  grid.faces.row(m) = grid.faces.row(m / 2);
  // Vertices 0, 1 and 2 all have x = 0 and z = 0, so this triangle has no area.
  grid.faces.row(m + 1) << 0, 1, 2;
  std::mt19937 random(3);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  VertexMatrix points(900, 3);
  for (Eigen::Index i = 0; i < points.rows(); ++i) {
    // Heights cycle through three reaches, up to 0.3, 4 and 200, while x and y run from -1 to 11
    // and so also pass the grid's border.
    const float reach = i % 3 == 0 ? 0.3f : (i % 3 == 1 ? 4.0f : 200.0f);
    points.row(i) << 5 + 6 * uniform(random), 5 + 6 * uniform(random), reach * uniform(random);
  }
  // Points lying on vertices are at distance 0 from each triangle around them, so the row order
  // alone decides the answer.
  points.topRows(100) = grid.vertices.topRows(100);
  for (Eigen::Index i = 100; i < 200; ++i) {
    points.row(i) =
        0.5f * (grid.vertices.row(grid.faces(i, 0)) + grid.vertices.row(grid.faces(i, 1)));
  }

  const SurfaceDistance surface(grid.vertices, grid.faces);
  const ClosestSurfacePoints closest = surface.closest_points(points);
  const Eigen::VectorXd distances = surface.distances(points);
  for (Eigen::Index i = 0; i < points.rows(); ++i) {
    const Eigen::Vector3d p = points.row(i).transpose().cast<double>();
    const BruteForceHit expected = brute_force(grid, p);
    ASSERT_EQ(closest.triangles(i), expected.triangle) << "point " << i;
    ASSERT_EQ(closest.distances(i), expected.distance) << "point " << i;
    ASSERT_EQ(distances(i), expected.distance) << "point " << i;
    Eigen::Vector3d sampled = Eigen::Vector3d::Zero();
    for (int c = 0; c < 3; ++c) {
      // The weights must form a convex combination whose point on the expected triangle lies at
      // the expected distance. This last check has a tolerance because the point is rebuilt by a
      // different route.
      const double w = closest.barycentric(i, c);
      ASSERT_TRUE(w >= 0 && w <= 1) << "point " << i;
      sampled += w * grid.vertices.row(grid.faces(expected.triangle, c)).transpose().cast<double>();
    }
    ASSERT_NEAR(closest.barycentric.row(i).sum(), 1.0, 1e-12);
    ASSERT_NEAR((sampled - p).norm(), expected.distance, 1e-9) << "point " << i;
  }
}

TEST(SurfaceDistance, ResultsAreTheSameBitForBitOnAnyThreadCount) {
  // Enough triangles for the tree to be built in parallel tasks; the tree of every thread count
  // answers as the one-thread tree and as the brute force.
  const Grid grid = wave_grid(120);
  // Random gives values in [-1, 1], so after the shift the coordinates span -3 to 13, around and
  // beyond the grid.
  VertexMatrix points = VertexMatrix::Random(20000, 3) * 8.0f;
  points.array() += 5.0f;
  ClosestSurfacePoints one;
  {
    const ScopedThreadCount threads(1);
    // The tree is built and queried inside the scope, so both run under the one-thread setting.
    one = SurfaceDistance(grid.vertices, grid.faces).closest_points(points);
  }
  for (const int count : {2, 7, 16}) {
    const ScopedThreadCount threads(count);
    const ClosestSurfacePoints many =
        SurfaceDistance(grid.vertices, grid.faces).closest_points(points);
    EXPECT_EQ(many.triangles, one.triangles) << count << " threads";
    EXPECT_EQ(0, std::memcmp(many.barycentric.data(), one.barycentric.data(),
                             sizeof(double) * one.barycentric.size()));
    EXPECT_EQ(0, std::memcmp(many.distances.data(), one.distances.data(),
                             sizeof(double) * one.distances.size()));
  }
  // Every 97th point gives 207 checks, which keeps the loop over 28322 triangles per point
  // affordable.
  for (Eigen::Index i = 0; i < points.rows(); i += 97) {
    const BruteForceHit expected = brute_force(grid, points.row(i).transpose().cast<double>());
    ASSERT_EQ(one.triangles(i), expected.triangle) << "point " << i;
    ASSERT_EQ(one.distances(i), expected.distance) << "point " << i;
  }
}

TEST(SurfaceDistance, EqualsTheBruteForceMinimumOverAllTriangles) {
  const Grid grid = wave_grid(40);
  VertexMatrix points = VertexMatrix::Random(500, 3) * 7.0f;
  points.array() += 5.0f;
  SurfaceDistance surface(grid.vertices, grid.faces);
  const Eigen::VectorXd distances = surface.distances(points);
  for (Eigen::Index i = 0; i < points.rows(); ++i) {
    const Eigen::Vector3d p = points.row(i).transpose().cast<double>();
    double best = std::numeric_limits<double>::infinity();
    for (Eigen::Index t = 0; t < grid.faces.rows(); ++t) {
      const auto corner = [&](int c) {
        return Eigen::Vector3d(grid.vertices.row(grid.faces(t, c)).transpose().cast<double>());
      };
      best = std::min(best,
                      (closest_point_on_triangle(p, corner(0), corner(1), corner(2)) - p).norm());
    }
    // ASSERT_DOUBLE_EQ accepts a difference of up to 4 units in the last place.
    ASSERT_DOUBLE_EQ(distances(i), best) << "point " << i;
  }
}

TEST(SurfaceDistance, NoTrianglesMeansInfinitelyFar) {
  SurfaceDistance surface(VertexMatrix(0, 3), TriangleIndices(0, 3));
  const Eigen::VectorXd d = surface.distances(VertexMatrix::Zero(2, 3));
  EXPECT_TRUE(std::isinf(d(0)) && std::isinf(d(1)));
  const ClosestSurfacePoints closest = surface.closest_points(VertexMatrix::Zero(2, 3));
  // With nothing to hit, the triangle is -1, the distance infinite and the weights NaN.
  EXPECT_EQ(closest.triangles, Eigen::Vector2i::Constant(-1));
  EXPECT_TRUE(std::isinf(closest.distances(0)) && closest.barycentric.hasNaN());
}

TEST(SurfaceDistance, NonFinitePointsHaveNoClosestTriangle) {
  const Grid grid = wave_grid(5);
  const SurfaceDistance surface(grid.vertices, grid.faces);
  VertexMatrix points = VertexMatrix::Zero(3, 3);
  points(0, 1) = std::numeric_limits<float>::quiet_NaN();
  points(1, 2) = std::numeric_limits<float>::infinity();
  const ClosestSurfacePoints closest = surface.closest_points(points);
  EXPECT_EQ(closest.triangles(0), -1);
  EXPECT_EQ(closest.triangles(1), -1);
  // A non-finite point gives a NaN distance, unlike the infinite one of an empty mesh. Point 2 is
  // the origin, which is vertex 0 of the grid, so its distance is exactly 0 and its bad neighbours
  // have not affected it.
  EXPECT_TRUE(std::isnan(closest.distances(0)) && std::isnan(closest.distances(1)));
  EXPECT_EQ(closest.distances(2), 0.0);
}

TEST(DecimateMesh, ReachesTheVertexCountAndStaysOnTheSurface) {
  const Grid grid = wave_grid(50);
  const DecimatedMesh coarse = decimate_mesh(grid.vertices, grid.faces, 600);
  EXPECT_LE(coarse.vertices.rows(), 600);
  // The lower bound catches a decimation that overshoots its target of 600 from the 2500 vertices.
  EXPECT_GT(coarse.vertices.rows(), 500);
  EXPECT_GT(coarse.faces.rows(), 0);
  EXPECT_GE(coarse.faces.minCoeff(), 0);
  EXPECT_LT(coarse.faces.maxCoeff(), coarse.vertices.rows());
  SurfaceDistance fine(grid.vertices, grid.faces);
  // Measures one direction only, coarse vertices to fine surface; 0.05 is a tenth of the wave's
  // amplitude.
  EXPECT_LT(fine.distances(coarse.vertices).maxCoeff(), 0.05);
}

TEST(DecimateMesh, LeavesOutTrianglesThatNameAVertexTwice) {
  // Such triangles made OpenMesh abort the process; the others are decimated as usual.
  const Grid grid = wave_grid(10);
  const Eigen::Index m = grid.faces.rows();
  TriangleIndices faces(m + 3, 3);
  faces.topRows(m) = grid.faces;
  // The repeated vertex appears as all three corners, as the first two, and as the first and last.
  faces.bottomRows(3) << 0, 0, 0, 5, 5, 7, 3, 8, 3;
  const DecimatedMesh coarse = decimate_mesh(grid.vertices, faces, 60);
  EXPECT_LE(coarse.vertices.rows(), 60);
  EXPECT_GT(coarse.faces.rows(), 0);
  for (Eigen::Index t = 0; t < coarse.faces.rows(); ++t) {
    EXPECT_TRUE(coarse.faces(t, 0) != coarse.faces(t, 1) &&
                coarse.faces(t, 1) != coarse.faces(t, 2) &&
                coarse.faces(t, 0) != coarse.faces(t, 2));
  }
}

}  // namespace
}  // namespace meshreg
