#include "mesh/surface_distance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mesh/mesh_decimation.h"

namespace registration {
namespace {

// A g x g grid over [0, 10]^2, lifted to a wave, two triangles per cell.
struct Grid {
  VertexMatrix vertices;
  TriangleIndices faces;
};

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
    EXPECT_TRUE(closest_point_on_triangle(c_.point, a, b, c).isApprox(c_.closest, 1e-12))
        << c_.point.transpose();
  }
  // A degenerate triangle acts as its longest segment.
  EXPECT_TRUE(
      closest_point_on_triangle({1, 1, 0}, a, b, {1, 0, 0}).isApprox(Eigen::Vector3d(1, 0, 0)));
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
    ASSERT_DOUBLE_EQ(distances(i), best) << "point " << i;
  }
}

TEST(SurfaceDistance, NoTrianglesMeansInfinitelyFar) {
  SurfaceDistance surface(VertexMatrix(0, 3), TriangleIndices(0, 3));
  const Eigen::VectorXd d = surface.distances(VertexMatrix::Zero(2, 3));
  EXPECT_TRUE(std::isinf(d(0)) && std::isinf(d(1)));
}

TEST(DecimateMesh, ReachesTheVertexCountAndStaysOnTheSurface) {
  const Grid grid = wave_grid(50);
  const DecimatedMesh coarse = decimate_mesh(grid.vertices, grid.faces, 600);
  EXPECT_LE(coarse.vertices.rows(), 600);
  EXPECT_GT(coarse.vertices.rows(), 500);
  EXPECT_GT(coarse.faces.rows(), 0);
  EXPECT_GE(coarse.faces.minCoeff(), 0);
  EXPECT_LT(coarse.faces.maxCoeff(), coarse.vertices.rows());
  SurfaceDistance fine(grid.vertices, grid.faces);
  EXPECT_LT(fine.distances(coarse.vertices).maxCoeff(), 0.05);
}

TEST(DecimateMesh, LeavesOutTrianglesThatNameAVertexTwice) {
  // Such triangles made OpenMesh abort the process; the others are decimated as usual.
  const Grid grid = wave_grid(10);
  const Eigen::Index m = grid.faces.rows();
  TriangleIndices faces(m + 3, 3);
  faces.topRows(m) = grid.faces;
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
}  // namespace registration
