#include "meshreg/modules/surface_warp/mesh_bridge.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "mesh_fixtures.h"
#include "message_capture.h"

namespace meshreg {
namespace {

using testing::icosphere;
using testing::StreamCapture;

const char* const mismatch_message =
    "Number of rows does not correspond with number of vertices when calling "
    "eigen_features_to_openmesh()";

// Rows of `features` at the given positions, every normal set to `normal`.
PointFeatures features_at(const Eigen::MatrixX3f& positions, const Eigen::Vector3f& normal) {
  PointFeatures features(positions.rows(), 6);
  features.leftCols<3>() = positions;
  features.rightCols<3>() = normal.transpose().replicate(positions.rows(), 1);
  return features;
}

Eigen::MatrixX3f unit_triangle() {
  Eigen::MatrixX3f p(3, 3);
  p << 0, 0, 0, 1, 0, 0, 0, 1, 0;
  return p;
}

TriangleIndices faces_of(std::initializer_list<std::array<int32_t, 3>> rows) {
  TriangleIndices faces(static_cast<Eigen::Index>(rows.size()), 3);
  Eigen::Index t = 0;
  for (const auto& r : rows) faces.row(t++) << r[0], r[1], r[2];
  return faces;
}

struct WindingCase {
  const char* name;
  std::array<int32_t, 3> face;
  Eigen::Vector3f reference;
  Eigen::Vector3f expected;
};

TEST(MeshBridge, OneTriangleTakesTheSideOfItsReferenceWhateverItsWinding) {
  const WindingCase cases[] = {
      {"counter-clockwise, reference up", {0, 1, 2}, {0, 0, 1}, {0, 0, 1}},
      {"counter-clockwise, reference down", {0, 1, 2}, {0, 0, -1}, {0, 0, -1}},
      {"clockwise, reference up", {0, 2, 1}, {0, 0, 1}, {0, 0, 1}},
      {"clockwise, reference down", {0, 2, 1}, {0, 0, -1}, {0, 0, -1}},
      {"counter-clockwise, no reference", {0, 1, 2}, {0, 0, 0}, {0, 0, 1}},
      {"clockwise, no reference", {0, 2, 1}, {0, 0, 0}, {0, 0, -1}},
  };
  for (const WindingCase& c : cases) {
    const TriangleIndices faces = faces_of({c.face});
    PointFeatures features = features_at(unit_triangle(), c.reference);
    testing::MessageCapture errors;
    TriangleMesh mesh;
    convert_eigen_to_openmesh(features, faces, mesh, &errors);
    ASSERT_EQ(mesh.n_vertices(), 3u) << c.name;
    ASSERT_EQ(mesh.n_faces(), 1u) << c.name;
    eigen_features_to_openmesh(mesh, features, &errors);

    EXPECT_EQ(errors.text(), "") << c.name;
    EXPECT_EQ(Eigen::MatrixX3f(features.leftCols<3>()), unit_triangle()) << c.name;
    for (Eigen::Index i = 0; i < 3; ++i) {
      // -0 and +0 compare equal: a flipped zero component is still zero.
      EXPECT_EQ(Eigen::Vector3f(features.row(i).tail<3>().transpose()), c.expected)
          << c.name << ", row " << i;
    }
  }
}

TEST(MeshBridge, NormalsFollowTheMovedPositions) {
  const TriangleIndices faces = faces_of({{0, 1, 2}});
  PointFeatures features = features_at(unit_triangle(), {0, 0, 1});
  TriangleMesh mesh;
  convert_eigen_to_openmesh(features, faces, mesh);
  // Turned into the x-z plane: the counter-clockwise triangle now faces -y, and since the
  // incoming normals still say +z (dot product 0) nothing is flipped.
  Eigen::MatrixX3f turned(3, 3);
  turned << 0, 0, 0, 1, 0, 0, 0, 0, 1;
  features.leftCols<3>() = turned;
  eigen_features_to_openmesh(mesh, features);
  for (Eigen::Index i = 0; i < 3; ++i) {
    EXPECT_EQ(Eigen::Vector3f(features.row(i).tail<3>().transpose()), Eigen::Vector3f(0, -1, 0));
    EXPECT_EQ(mesh.point(TriangleMesh::VertexHandle(static_cast<int>(i))),
              TriangleMesh::Point(turned(i, 0), turned(i, 1), turned(i, 2)));
  }
}

TEST(MeshBridge, ARowNoFaceNamesGetsTheZeroNormal) {
  Eigen::MatrixX3f positions(4, 3);
  positions << 0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5;
  PointFeatures features = features_at(positions, {0.6f, 0, 0.8f});
  TriangleMesh mesh;
  convert_eigen_to_openmesh(features, faces_of({{0, 1, 2}}), mesh);
  eigen_features_to_openmesh(mesh, features);
  EXPECT_EQ(Eigen::Vector3f(features.row(3).tail<3>().transpose()), Eigen::Vector3f::Zero());
  EXPECT_EQ(Eigen::Vector3f(features.row(0).tail<3>().transpose()), Eigen::Vector3f(0, 0, 1));
}

TEST(MeshBridge, SurfaceNormalsAreRadialOnTheSideOfTheirReferenceClosedOrOpen) {
  const testing::Surface sphere = icosphere(3, 2.0f);
  struct Case {
    const char* name;
    TriangleIndices faces;
    float side;  // of the incoming normals
  };
  const Case cases[] = {{"closed, outward", sphere.faces, 1.0f},
                        {"closed, inward", sphere.faces, -1.0f},
                        {"cap, outward", testing::faces_above(sphere, 0.5f), 1.0f},
                        {"cap, inward", testing::faces_above(sphere, 0.5f), -1.0f}};
  for (const Case& c : cases) {
    PointFeatures features = sphere.features;
    features.rightCols<3>() *= c.side;
    const bool closed = c.faces.rows() == sphere.faces.rows();
    // Off the cap the rows carry no normal: over the whole sphere the normals would average out.
    for (Eigen::Index i = 0; i < features.rows(); ++i) {
      if (!closed && sphere.features(i, 2) <= 1.0f) features.row(i).tail<3>().setZero();
    }
    TriangleMesh mesh;
    convert_eigen_to_openmesh(features, c.faces, mesh);
    EXPECT_EQ(mesh.n_faces(), static_cast<size_t>(c.faces.rows())) << c.name;
    eigen_features_to_openmesh(mesh, features);
    EXPECT_EQ(features.leftCols<3>(), sphere.features.leftCols<3>()) << c.name;
    // Vertex normals of a fine icosphere lie close to the radial direction, on the side of the
    // incoming normals, closed or open (the mean normal of a closed surface is about 0, so only a
    // vertex-by-vertex comparison tells its side).
    const float side = c.side;
    for (Eigen::Index i = 0; i < features.rows(); ++i) {
      if (sphere.features(i, 2) < 1.5f && !closed) continue;  // the rim and below
      const Eigen::Vector3f normal = features.row(i).tail<3>().transpose();
      const Eigen::Vector3f radial = side * sphere.features.row(i).tail<3>().transpose();
      EXPECT_LT((normal - radial).norm(), 0.02f) << c.name << ", row " << i;
    }
  }
}

TEST(MeshBridge, TwoPatchesWoundAgainstEachOtherFlipTogether) {
  // Patch A (rows 0-3): a unit square of two triangles wound to face +z. Patch B (rows 4-6): one
  // triangle far away wound to face -z. Reference: every row says -z. The mesh sum is 4 (+z) +
  // 3 (-z) = +z, against the reference, so every normal flips, and B ends up facing +z, against
  // its own incoming normals.
  Eigen::MatrixX3f positions(7, 3);
  positions << 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0,  //
      10, 0, 0, 11, 0, 0, 10, 1, 0;
  PointFeatures features = features_at(positions, {0, 0, -1});
  TriangleMesh mesh;
  convert_eigen_to_openmesh(features, faces_of({{0, 1, 2}, {0, 2, 3}, {4, 6, 5}}), mesh);
  eigen_features_to_openmesh(mesh, features);
  for (Eigen::Index i = 0; i < 4; ++i) {
    EXPECT_EQ(Eigen::Vector3f(features.row(i).tail<3>().transpose()), Eigen::Vector3f(0, 0, -1))
        << "row " << i;
  }
  for (Eigen::Index i = 4; i < 7; ++i) {
    EXPECT_EQ(Eigen::Vector3f(features.row(i).tail<3>().transpose()), Eigen::Vector3f(0, 0, 1))
        << "row " << i;
  }
}

TEST(MeshBridge, SkipsFacesOutsideTheRowsOrNamingARowTwiceWithOneLineEach) {
  Eigen::MatrixX3f positions(4, 3);
  positions << 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0;
  PointFeatures features = features_at(positions, {0, 0, 1});
  const TriangleIndices faces = faces_of({{0, 1, 2},
                                          {1, 3, 4},
                                          {-1, 1, 3},
                                          {std::numeric_limits<int32_t>::max(), 0, 1},
                                          {1, 1, 3},
                                          {3, 2, 3},
                                          {1, 3, 2}});
  testing::MessageCapture errors;
  TriangleMesh mesh;
  convert_eigen_to_openmesh(features, faces, mesh, &errors);
  EXPECT_EQ(mesh.n_faces(), 2u);
  EXPECT_EQ(errors.count("convert_eigen_to_openmesh skips face 1: vertex index 4 lies outside 0 .. "
                         "3."),
            1);
  EXPECT_EQ(
      errors.count("convert_eigen_to_openmesh skips face 2: vertex index -1 lies outside 0 .. "
                   "3."),
      1);
  EXPECT_EQ(errors.count("convert_eigen_to_openmesh skips face 3: vertex index 2147483647 lies "
                         "outside 0 .. 3."),
            1);
  EXPECT_EQ(
      errors.count("convert_eigen_to_openmesh skips face 4: it names a vertex more than once."), 1);
  EXPECT_EQ(
      errors.count("convert_eigen_to_openmesh skips face 5: it names a vertex more than once."), 1);
  EXPECT_EQ(errors.count(""), 0);
  eigen_features_to_openmesh(mesh, features, &errors);
  for (Eigen::Index i = 0; i < 4; ++i) {
    EXPECT_EQ(Eigen::Vector3f(features.row(i).tail<3>().transpose()), Eigen::Vector3f(0, 0, 1));
  }
}

TEST(MeshBridge, FacesOpenMeshRefusesAreLeftOutWithItsOwnReportAsAWarning) {
  // Face 1 repeats edge 0 -> 1 of face 0 in the same direction: a complex edge.
  Eigen::MatrixX3f positions(4, 3);
  positions << 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -1, 0;
  PointFeatures features = features_at(positions, {0, 0, 1});
  testing::MessageCapture errors;
  StreamCapture printed(std::cerr);
  TriangleMesh mesh;
  convert_eigen_to_openmesh(features, faces_of({{0, 1, 2}, {0, 1, 3}}), mesh, &errors);
  EXPECT_EQ(mesh.n_faces(), 1u);
  EXPECT_EQ(errors.text(), "PolyMeshT::add_face: complex edge\n");
  EXPECT_EQ(errors.messages()[0].source, "surface_warp");
  EXPECT_EQ(printed.text(), "");
  eigen_features_to_openmesh(mesh, features, &errors);
  EXPECT_EQ(Eigen::Vector3f(features.row(3).tail<3>().transpose()), Eigen::Vector3f::Zero());
  EXPECT_EQ(Eigen::Vector3f(features.row(1).tail<3>().transpose()), Eigen::Vector3f(0, 0, 1));
}

TEST(MeshBridge, NoRowsAddNothingAndSayNothing) {
  PointFeatures features(0, 6);
  testing::MessageCapture errors;
  TriangleMesh mesh;
  convert_eigen_to_openmesh(features, TriangleIndices(0, 3), mesh, &errors);
  eigen_features_to_openmesh(mesh, features, &errors);
  EXPECT_EQ(mesh.n_vertices(), 0u);
  EXPECT_EQ(mesh.n_faces(), 0u);
  EXPECT_EQ(errors.text(), "");
}

TEST(MeshBridge, AMeshThatIsNotEmptyIsReportedAndTheNewRowsAppended) {
  const TriangleIndices faces = faces_of({{0, 1, 2}});
  const PointFeatures features = features_at(unit_triangle(), {0, 0, 1});
  TriangleMesh mesh;
  convert_eigen_to_openmesh(features, faces, mesh);
  testing::MessageCapture errors;
  convert_eigen_to_openmesh(features, faces, mesh, &errors);
  EXPECT_EQ(errors.text(), "convert_eigen_to_openmesh expects an empty mesh as input!\n");
  EXPECT_EQ(mesh.n_vertices(), 6u);
  EXPECT_EQ(mesh.n_faces(), 2u);  // the second face joins rows 3, 4, 5
}

TEST(MeshBridge, ARowCountMismatchIsReportedAndOnlyTheCommonRowsArePaired) {
  Eigen::MatrixX3f positions(4, 3);
  positions << 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0;
  const PointFeatures four = features_at(positions, {0, 0, 1});
  const TriangleIndices faces = faces_of({{0, 1, 2}, {1, 3, 2}});

  {  // fewer rows than vertices: the last vertex keeps its point
    TriangleMesh mesh;
    convert_eigen_to_openmesh(four, faces, mesh);
    PointFeatures three = four.topRows(3);
    three(0, 0) = -1.0f;  // moved within the plane: every normal stays +z
    testing::MessageCapture errors;
    eigen_features_to_openmesh(mesh, three, &errors);
    EXPECT_EQ(errors.text(), std::string(mismatch_message) + "\n");
    EXPECT_EQ(mesh.point(TriangleMesh::VertexHandle(0)), TriangleMesh::Point(-1, 0, 0));
    EXPECT_EQ(mesh.point(TriangleMesh::VertexHandle(3)), TriangleMesh::Point(1, 1, 0));
    for (Eigen::Index i = 0; i < 3; ++i) {
      EXPECT_EQ(Eigen::Vector3f(three.row(i).tail<3>().transpose()), Eigen::Vector3f(0, 0, 1));
    }
  }
  {  // more rows than vertices: the extra row is neither read into the mesh nor written
    TriangleMesh mesh;
    convert_eigen_to_openmesh(PointFeatures(four.topRows(3)), faces_of({{0, 1, 2}}), mesh);
    PointFeatures five(5, 6);
    five.topRows(4) = four;
    five.row(4) << 9, 9, 9, 0.25f, 0.5f, 0.75f;
    testing::MessageCapture errors;
    eigen_features_to_openmesh(mesh, five, &errors);
    EXPECT_EQ(errors.text(), std::string(mismatch_message) + "\n");
    EXPECT_EQ(mesh.n_vertices(), 3u);
    EXPECT_EQ(five.row(3), four.row(3));
    EXPECT_EQ(five.row(4),
              (Eigen::Matrix<float, 1, 6>() << 9, 9, 9, 0.25f, 0.5f, 0.75f).finished());
  }
}

}  // namespace
}  // namespace meshreg
