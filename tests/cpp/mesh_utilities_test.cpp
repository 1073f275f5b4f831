// The mesh utilities the registration works with: rim vertices, mean edge length, vertex normals.

#include <gtest/gtest.h>

#include <vector>

#include "mesh_fixtures.h"
#include "meshreg/core/threads.h"
#include "meshreg/mesh/edge_length.h"
#include "meshreg/mesh/rim_vertices.h"
#include "meshreg/mesh/vertex_normals.h"

namespace meshreg {
namespace {

// Two triangles sharing the diagonal of the unit square (0, 1, 2, 3 counter-clockwise), and a
// vertex 4 that no triangle uses.
struct Square {
  VertexMatrix vertices =
      (VertexMatrix(5, 3) << 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 5, 5, 5).finished();
  TriangleIndices faces = (TriangleIndices(2, 3) << 0, 1, 2, 0, 2, 3).finished();
};

TEST(RimVertices, MarksVerticesOfEdgesThatOneTriangleUses) {
  const Square square;
  EXPECT_EQ(rim_vertices(square.faces, 5), std::vector<bool>({true, true, true, true, false}));
  const testing::Surface sphere = testing::icosphere(2);
  const std::vector<bool> closed = rim_vertices(sphere.faces, sphere.features.rows());
  EXPECT_EQ(std::count(closed.begin(), closed.end(), true), 0);
  // A cap cut from the sphere: its rim is the ring of vertices on the cut, nothing inside.
  const TriangleIndices cap = testing::faces_above(sphere, 0.5f);
  const std::vector<bool> rim = rim_vertices(cap, sphere.features.rows());
  for (Eigen::Index v = 0; v < sphere.features.rows(); ++v) {
    if (rim[static_cast<size_t>(v)]) {
      EXPECT_GT(sphere.features(v, 2), 0.5f);
    }
  }
  EXPECT_GT(std::count(rim.begin(), rim.end(), true), 0);
  // A non-manifold edge shared by three triangles is an inner edge.
  const TriangleIndices fan = (TriangleIndices(3, 3) << 0, 1, 2, 1, 0, 3, 0, 1, 4).finished();
  const std::vector<bool> fan_rim = rim_vertices(fan, 5);
  EXPECT_TRUE(fan_rim[2] && fan_rim[3] && fan_rim[4]);
}

TEST(MeanEdgeLength, CountsEveryTriangleEdge) {
  const Square square;
  EXPECT_DOUBLE_EQ(mean_edge_length(square.vertices, square.faces),
                   (4.0 + 2.0 * std::sqrt(2.0)) / 6.0);
  EXPECT_EQ(mean_edge_length(square.vertices, TriangleIndices(0, 3)), 0.0);
}

TEST(VertexNormals, SumUnitFaceNormalsWhateverTheTriangleSizes) {
  // A fold: a large triangle facing +z and a small one facing +x share vertex 0; area weighting
  // would tilt vertex 0 towards +z, unit face normals give the bisector.
  const VertexMatrix v =
      (VertexMatrix(5, 3) << 0, 0, 0, 10, 0, 0, 0, 10, 0, 0, 0.1f, 0, 0, 0, -0.1f).finished();
  const TriangleIndices f = (TriangleIndices(2, 3) << 0, 1, 2, 0, 3, 4).finished();
  const VertexMatrix n = vertex_normals(v, f);
  EXPECT_NEAR(n(0, 0), -std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(n(0, 2), std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(n(1, 2), 1.0f, 1e-6f);
  const Square square;
  const VertexMatrix flat = vertex_normals(square.vertices, square.faces);
  EXPECT_TRUE(flat.row(2).isApprox(Eigen::RowVector3f(0, 0, 1)));
  EXPECT_TRUE(flat.row(4).isZero());  // no triangle
  const testing::Surface sphere = testing::icosphere(3);
  const VertexMatrix positions = sphere.features.leftCols<3>();
  const VertexMatrix outward = vertex_normals(positions, sphere.faces);
  EXPECT_LT((outward - sphere.features.rightCols<3>()).cwiseAbs().maxCoeff(), 0.01f);
}

TEST(VertexNormals, AreTheSameBitsOnEveryThreadCount) {
  // Large enough to split into many chunks; one triangle without area among them.
  const testing::Surface sphere = testing::icosphere(6);
  TriangleIndices faces = sphere.faces;
  faces.row(5) << faces(5, 0), faces(5, 0), faces(5, 1);
  const VertexMatrix positions = sphere.features.leftCols<3>();
  std::vector<VertexMatrix> normals;
  for (const int count : {1, 3, 7, 0}) {
    const ScopedThreadCount threads(count);
    normals.push_back(vertex_normals(positions, faces));
  }
  for (size_t i = 1; i < normals.size(); ++i) EXPECT_TRUE(normals[i] == normals[0]) << i;
}

}  // namespace
}  // namespace meshreg
