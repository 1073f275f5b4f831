/*
 * Checks the search that projects each registered vertex onto a target triangle mesh and reports
 * the triangle, the barycentric weights, the distance and whether the vertex counts as matched. A
 * vertex is matched when its closest point lies off the open boundary of the target and its
 * weight, if weights are given, is at least one half. The tests use a cap cut from a sphere or a
 * flat square as the target. The last one goes through run_dense_correspondences, which takes raw
 * pointers with row counts and refuses unusable values before searching.
 */
#include "meshreg/mesh/dense_correspondences.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "common/dense_correspondences/run_dense_correspondences.h"
#include "mesh_fixtures.h"
#include "meshreg/core/registration_error.h"
#include "meshreg/core/threads.h"
#include "meshreg/mesh/surface_distance.h"

namespace meshreg {
namespace {

// An open cap of the unit sphere (the triangles above z = 0.3) as the target.
struct Cap {
  VertexMatrix vertices;
  TriangleIndices faces;
};

// All vertices of the sphere are kept and only the triangles are filtered, so the face indices
// stay valid without renumbering.
Cap unit_cap() {
  const testing::Surface sphere = testing::icosphere(3);
  return {sphere.features.leftCols<3>(), testing::faces_above(sphere, 0.3f)};
}

// The radius is measured from the origin, the centre of the unit sphere: above 1 lies outside the
// surface, below 1 inside.
VertexMatrix at(const Eigen::Vector3f& direction, float radius) {
  return (radius * direction.normalized()).transpose();
}

TEST(DenseCorrespondences, PointsAboveTheCapAreMatchedAndPointsPastItsRimAreNot) {
  const Cap cap = unit_cap();
  struct Case {
    const char* name;
    VertexMatrix point;
    bool matched;
  };
  // Points on both sides of the surface may match. The last two project onto the rim of the cap
  // and are therefore not matched, whatever their distance.
  const Case cases[] = {
      {"outside, over the middle", at({0.1f, 0.2f, 1}, 1.2f), true},
      {"inside, over the middle", at({-0.3f, 0.1f, 1}, 0.7f), true},
      {"on a vertex inside the cap", cap.vertices.row(5), true},  // z = 0.85
      {"far out beside the cap", at({1, 0.2f, -0.2f}, 3.0f), false},
      {"below the cap, past its rim", at({0.2f, 0.1f, -1}, 1.0f), false},
  };
  for (const Case& c : cases) {
    const DenseCorrespondences result = dense_correspondences(c.point, cap.vertices, cap.faces);
    EXPECT_EQ(result.matched(0), c.matched) << c.name;
    // The weights place the closest point at the reported distance.
    const int32_t t = result.triangles(0);
    // Unmatched points must still name a triangle here, and the index is used to read a row of
    // faces next, so a negative one has to stop the test.
    ASSERT_GE(t, 0) << c.name;
    Eigen::Vector3d sampled = Eigen::Vector3d::Zero();
    for (int k = 0; k < 3; ++k) {
      // The sum is done in double precision, since single precision could not meet the tolerance
      // of 1e-9 below.
      sampled +=
          result.barycentric(0, k) * cap.vertices.row(cap.faces(t, k)).transpose().cast<double>();
    }
    const Eigen::Vector3d p = c.point.row(0).transpose().cast<double>();
    EXPECT_NEAR((sampled - p).norm(), result.distances(0), 1e-9) << c.name;
    // Compared exactly: both routes must arrive at the same double, not merely a close one.
    EXPECT_EQ(result.distances(0), SurfaceDistance(cap.vertices, cap.faces).distances(c.point)(0));
  }
}

TEST(DenseCorrespondences, RimMeansTheClosestPointIsOnABoundaryEdge) {
  // A square of two triangles in z = 0: only points over its inside are matched; a point over a
  // side or a corner, or beyond, projects onto the rim.
  VertexMatrix square(4, 3);
  square << 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0;
  TriangleIndices faces(2, 3);
  // The diagonal 0-2 belongs to both triangles and so is not part of the rim; the other four edges
  // each belong to one triangle.
  faces << 0, 1, 2, 0, 2, 3;
  VertexMatrix points(6, 3);
  // The second point lies 2 below the diagonal and is matched at distance 2. The third projects
  // from (0.5, -1, 0) to (0.5, 0, 0) on a side, at distance 1. The corner point is unmatched even
  // though its distance is 0.
  points << 0.3f, 0.6f, 1,  // over the inside
      0.5f, 0.5f, -2,       // over the inner diagonal
      0.5f, -1, 0,          // beyond a side
      0.5f, 0, 1,           // over a side
      2, 2, 0.5f,           // beyond a corner
      0, 0, 0;              // on a corner
  const DenseCorrespondences result = dense_correspondences(points, square, faces);
  const Eigen::Matrix<bool, 6, 1> expected =
      (Eigen::Matrix<bool, 6, 1>() << true, true, false, false, false, false).finished();
  EXPECT_EQ(result.matched, expected);
  EXPECT_EQ(result.distances(1), 2.0);
  EXPECT_EQ(result.distances(2), 1.0);
}

TEST(DenseCorrespondences, InlierWeightsOfAtLeastOneHalfCount) {
  const Cap cap = unit_cap();
  const VertexMatrix point = at({0, 0, 1}, 1.1f);
  VertexMatrix points(5, 3);
  // Five copies of one point over the middle of the cap leave the weight as the only thing that
  // can change the outcome.
  points.rowwise() = point.row(0);
  WeightVector weights(5);
  // nextafter gives the largest float below 0.5, which pins the limit to exactly one half. NaN
  // fails every ordered comparison and so must count as not matched.
  weights << 1.0f, 0.5f, std::nextafter(0.5f, 0.0f), 0.0f, std::numeric_limits<float>::quiet_NaN();
  const DenseCorrespondences result =
      dense_correspondences(points, cap.vertices, cap.faces, &weights);
  const Eigen::Matrix<bool, 5, 1> expected =
      (Eigen::Matrix<bool, 5, 1>() << true, true, false, false, false).finished();
  EXPECT_EQ(result.matched, expected);
  // Without weights all five copies match, which shows that the weights alone caused the
  // rejections above.
  EXPECT_TRUE(dense_correspondences(points, cap.vertices, cap.faces).matched.all());

  const WeightVector short_weights = WeightVector::Ones(4);
  try {
    dense_correspondences(points, cap.vertices, cap.faces, &short_weights);
    FAIL() << "four weights for five vertices were accepted";
  } catch (const RegistrationError& error) {
    EXPECT_EQ(error.identifier(), "dense_correspondences:weightCount");
  }
}

TEST(DenseCorrespondences, AnEmptyTargetMatchesNothing) {
  // With no triangles to search, the triangle index is -1 and the distance infinite, so callers
  // have to look at matched before they use the index.
  const DenseCorrespondences result = dense_correspondences(
      VertexMatrix::Zero(2, 3), VertexMatrix::Zero(3, 3), TriangleIndices(0, 3));
  EXPECT_EQ(result.triangles, Eigen::Vector2i::Constant(-1));
  EXPECT_TRUE(std::isinf(result.distances(0)));
  EXPECT_FALSE(result.matched.any());
  const DenseCorrespondences none =
      dense_correspondences(VertexMatrix(0, 3), unit_cap().vertices, unit_cap().faces);
  EXPECT_EQ(none.triangles.size(), 0);
}

TEST(DenseCorrespondences, ResultsAreTheSameBitForBitOnAnyThreadCount) {
  const testing::Surface sphere = testing::icosphere(5);
  const Cap cap = unit_cap();
  const VertexMatrix registered = 1.05f * sphere.features.leftCols<3>();  // 10242 vertices
  // The weights are 1 where x is positive and 0 elsewhere, so the comparison covers vertices
  // rejected by weight as well as by the rim.
  const WeightVector weights = (registered.col(0).array() > 0).cast<float>().matrix();
  DenseCorrespondences one;
  {
    // The inner block ends this one-thread setting before the loop below applies its own counts.
    const ScopedThreadCount threads(1);
    one = dense_correspondences(registered, cap.vertices, cap.faces, &weights);
  }
  // These bounds make sure the comparison sees plenty of both outcomes: more than 1000 matched
  // vertices, yet fewer than half of the 10242.
  EXPECT_GT(one.matched.count(), 1000);
  EXPECT_LT(one.matched.count(), registered.rows() / 2);
  for (const int count : {3, 12}) {
    const ScopedThreadCount threads(count);
    const DenseCorrespondences many =
        dense_correspondences(registered, cap.vertices, cap.faces, &weights);
    EXPECT_EQ(many.triangles, one.triangles);
    EXPECT_EQ(many.matched, one.matched);
    // Comparing bytes is stricter than comparing values, as it also tells 0.0 from -0.0.
    EXPECT_EQ(0, std::memcmp(many.barycentric.data(), one.barycentric.data(),
                             sizeof(double) * one.barycentric.size()));
    EXPECT_EQ(0, std::memcmp(many.distances.data(), one.distances.data(),
                             sizeof(double) * one.distances.size()));
  }
}

TEST(RunDenseCorrespondences, RejectsWhatTheSearchCannotUse) {
  const Cap cap = unit_cap();
  const VertexMatrix points = VertexMatrix::Ones(2, 3);
  TriangleIndices bad_faces = cap.faces;
  // The vertex count itself is the smallest index past the end, because indices start at zero.
  bad_faces(3, 1) = static_cast<int32_t>(cap.vertices.rows());
  VertexMatrix nan_points = points;
  nan_points(1, 2) = std::numeric_limits<float>::quiet_NaN();
  VertexMatrix inf_target = cap.vertices;
  inf_target(5, 0) = std::numeric_limits<float>::infinity();
  // dense_correspondences treats a NaN weight as not matched, whereas this entry point has to
  // refuse it.
  const WeightVector nan_weights =
      (WeightVector(2) << 1, std::numeric_limits<float>::quiet_NaN()).finished();
  const WeightVector weights = WeightVector::Ones(2);
  // The cases hold references and pointers to the matrices above, so those must be named variables
  // that outlive the table.
  struct Case {
    const char* name;
    const VertexMatrix& points;
    const VertexMatrix& target;
    const TriangleIndices& faces;
    const WeightVector* weights;
    const char* identifier;
  };
  const Case cases[] = {
      {"face index past the vertices", points, cap.vertices, bad_faces, &weights,
       "dense_correspondences:faceIndex"},
      {"NaN registered vertex", nan_points, cap.vertices, cap.faces, nullptr,
       "dense_correspondences:nonFinite"},
      {"infinite target vertex", points, inf_target, cap.faces, nullptr,
       "dense_correspondences:nonFinite"},
      {"NaN weight", points, cap.vertices, cap.faces, &nan_weights,
       "dense_correspondences:nonFinite"},
  };
  for (const Case& c : cases) {
    try {
      run_dense_correspondences(c.points.data(), c.points.rows(), c.target.data(), c.target.rows(),
                                c.faces.data(), c.faces.rows(),
                                c.weights != nullptr ? c.weights->data() : nullptr);
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const RegistrationError& error) {
      EXPECT_EQ(error.identifier(), c.identifier) << c.name;
    }
  }
  // The points (1, 1, 1) project onto the unit sphere near z = 0.58, well above the cut at 0.3, so
  // valid input is accepted and matched.
  const DenseCorrespondences accepted =
      run_dense_correspondences(points.data(), 2, cap.vertices.data(), cap.vertices.rows(),
                                cap.faces.data(), cap.faces.rows(), weights.data());
  EXPECT_TRUE(accepted.matched.all());
}

}  // namespace
}  // namespace meshreg
