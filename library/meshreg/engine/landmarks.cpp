/*
 * Turns landmark pairs into weighted triangle corners on the template and evaluates those anchors
 * later. anchor_landmarks checks the pairs and returns corner indices and weights without
 * positions, so the same anchors can be applied again after the template's vertices have moved.
 * anchored_features evaluates them as points, and landmark_similarity fits such points to targets
 * that landmark_targets_in_frame has already brought into the frame. Unusable input is reported by
 * throwing RegistrationError, whereas a fit that degenerates falls back to the identity.
 */
#include "meshreg/engine/landmarks.h"

#include <Eigen/Geometry>
#include <Eigen/SVD>
#include <cmath>
#include <cstdio>
#include <string>

#include "meshreg/core/registration_error.h"
#include "meshreg/mesh/edge_length.h"
#include "meshreg/spatial/triangle_bvh.h"

namespace meshreg {
namespace {

// Points whose second principal spread is below this share of the first lie on a line as far as
// single precision positions can tell.
constexpr double collinear_tolerance = 1e-5;

// Needs at least three rows, since fewer would not yield the three singular values stored below;
// anchor_landmarks checks the count first. Centring lets the line pass anywhere, not just through
// the origin.
bool collinear(const Eigen::Matrix<double, Eigen::Dynamic, 3>& points) {
  const Eigen::RowVector3d centre = points.colwise().mean();
  const Eigen::Matrix<double, Eigen::Dynamic, 3> centred = points.rowwise() - centre;
  const Eigen::Vector3d spread = Eigen::JacobiSVD<Eigen::MatrixXd>(centred).singularValues();
  // Singular values come in decreasing order, so spread(1) tells how far the points reach off
  // their best line. With spread(0) = 10, a spread(1) up to 1e-4 still counts as a line. The
  // negated test also catches coinciding points, where spread(0) is 0, and NaN.
  return !(spread(0) > 0.0) || spread(1) <= collinear_tolerance * spread(0);
}

ErrorFields landmark_field(Eigen::Index landmark, bool point) {
  ErrorFields fields;
  fields.landmark = landmark;
  fields.landmark_point = point;
  return fields;
}

// Positions with zero normals, so anchored_features serves the template's own vertices too.
PointFeatures features_of(const VertexMatrix& vertices) {
  PointFeatures features = PointFeatures::Zero(vertices.rows(), 6);
  features.leftCols<3>() = vertices;
  return features;
}

// Each point's closest surface point, as its triangle's corners and their weights.
void anchor_points(const std::string& prefix,
                   const Eigen::Matrix<double, Eigen::Dynamic, 3>& points,
                   const VertexMatrix& vertices, const TriangleIndices& faces,
                   LandmarkAnchors& anchors) {
  // Tested before the search, so that a bad coordinate is reported as such and not as a point off
  // the surface.
  if (!points.allFinite()) {
    throw RegistrationError(prefix + "nonFinite",
                            "Landmark points must be finite; got a NaN or Inf.");
  }
  const TriangleBvh surface(vertices, faces);
  // Scaling by the mean edge keeps the limit independent of the caller's units: a mean edge of 2
  // allows a distance of 6.
  const double tolerance = landmark_surface_tolerance * mean_edge_length(vertices, faces);
  for (Eigen::Index i = 0; i < points.rows(); ++i) {
    const TriangleBvh::Hit hit = surface.closest_point(points.row(i).transpose());
    const double distance = std::sqrt(hit.squared_distance);
    // A negative triangle could not index the faces below, and the negated comparison refuses a
    // NaN distance as well.
    if (hit.triangle < 0 || !(distance <= tolerance)) {
      char text[300];
      std::snprintf(text, sizeof text,
                    " lies %.6g from the template's surface, farther than %g mean edge lengths "
                    "(%.6g): give points on the template, in its units.",
                    distance, landmark_surface_tolerance, tolerance);
      throw RegistrationError(prefix + "landmarkOffSurface", landmark_field(i, true),
                              {ErrorSlot::landmark, text});
    }
    // Vertex indices are stored instead of the triangle's number, so evaluating an anchor later
    // needs no face list. Column k of the corners and of the weights must keep describing the same
    // vertex.
    anchors.corners.row(i) = faces.row(hit.triangle);
    anchors.weights.row(i) = hit.closest.barycentric.transpose();
  }
}

}  // namespace

LandmarkAnchors anchor_landmarks(const char* owner, const Landmarks& landmarks,
                                 const VertexMatrix& template_vertices,
                                 const TriangleIndices& template_faces) {
  const std::string prefix = std::string(owner) + ":";
  // When neither form is given, the vertex branch is taken with a count of 0, which one of the two
  // count checks below refuses.
  const bool as_points = landmarks.points.rows() > 0;
  if (as_points && landmarks.vertices.size() > 0) {
    throw RegistrationError(prefix + "landmarkCount",
                            "Landmarks are template vertices or points on the template, not "
                            "both; got " +
                                std::to_string(landmarks.vertices.size()) + " vertices and " +
                                std::to_string(landmarks.points.rows()) + " points.");
  }
  const Eigen::Index count = as_points ? landmarks.points.rows() : landmarks.vertices.size();
  const char* kind = as_points ? " points" : " vertices";
  // Later code reads targets by landmark row, so the two counts must agree before anything is
  // anchored.
  if (count != landmarks.targets.rows()) {
    throw RegistrationError(prefix + "landmarkCount",
                            std::string("Landmarks need one target position per template ") +
                                (as_points ? "point" : "vertex") + "; got " +
                                std::to_string(count) + kind + " and " +
                                std::to_string(landmarks.targets.rows()) + " positions.");
  }
  if (count < 3) {
    throw RegistrationError(prefix + "landmarkCount",
                            "Landmarks need at least three pairs to determine a similarity; got " +
                                std::to_string(count) + ".");
  }
  LandmarkAnchors anchors;
  anchors.corners.resize(count, 3);
  // The weights start as (1, 0, 0), which is already right for vertex landmarks; anchor_points
  // overwrites whole rows for points.
  anchors.weights = Eigen::Matrix<double, Eigen::Dynamic, 3>::Zero(count, 3);
  anchors.weights.col(0).setOnes();
  if (as_points) {
    anchor_points(prefix, landmarks.points, template_vertices, template_faces, anchors);
  } else {
    const Eigen::Index n = template_vertices.rows();
    for (Eigen::Index i = 0; i < count; ++i) {
      const int32_t v = landmarks.vertices(i);
      // Must precede the evaluation of the anchors, which uses these values as row numbers. With
      // 100 vertices, 99 is the last index accepted.
      if (v < 0 || v >= n) {
        throw RegistrationError(
            prefix + "landmarkIndex", landmark_field(i, false),
            {ErrorSlot::landmark, " names template vertex " + std::to_string(v) +
                                      "; zero-based indices must lie in 0 .. " +
                                      std::to_string(n - 1) + "."});
      }
      // The two corners of weight 0 still need a valid index, because the evaluation reads the
      // rows of all three.
      anchors.corners.row(i).setConstant(v);
    }
  }
  // Comes before the collinearity tests, which have no meaningful answer for NaN or Inf.
  if (!landmarks.targets.allFinite()) {
    throw RegistrationError(prefix + "nonFinite",
                            "Landmark target positions must be finite; got a NaN or Inf.");
  }
  // The anchored positions are tested, not the points as given, since moving points onto the
  // surface can change their layout. This also catches repeated vertices: 4, 4 and 9 pass the
  // count check but are only two distinct points.
  const PointFeatures anchored = anchored_features(features_of(template_vertices), anchors);
  if (collinear(anchored.leftCols<3>().cast<double>())) {
    throw RegistrationError(prefix + "landmarkCollinear",
                            "The template's landmark points lie on one line (or coincide): they "
                            "determine no rotation. Give at least three points off one line.");
  }
  if (collinear(landmarks.targets)) {
    throw RegistrationError(prefix + "landmarkCollinear",
                            "The landmark target positions lie on one line (or coincide): they "
                            "determine no rotation. Give at least three points off one line.");
  }
  return anchors;
}

void check_landmarks(const char* owner, const Landmarks& landmarks,
                     const VertexMatrix& template_vertices, const TriangleIndices& template_faces) {
  // The anchors are dropped and only a possible throw matters. For point landmarks this still
  // builds the search structure, so it costs as much as anchoring them.
  anchor_landmarks(owner, landmarks, template_vertices, template_faces);
}

PointFeatures landmark_targets_in_frame(const Landmarks& landmarks, const UnitFrame& frame) {
  PointFeatures targets = PointFeatures::Zero(landmarks.targets.rows(), 6);
  for (Eigen::Index i = 0; i < targets.rows(); ++i) {
    // Shift first, then scale, both in double, so a large origin does not eat up the float's
    // digits. With origin 10 and scale 0.5, a coordinate of 14 becomes 2.
    const Eigen::RowVector3d p =
        (landmarks.targets.row(i) - frame.origin().transpose()) * frame.scale();
    targets.row(i).head<3>() = p.cast<float>();
  }
  return targets;
}

PointFeatures anchored_features(const PointFeatures& features, const LandmarkAnchors& anchors) {
  PointFeatures anchored(anchors.size(), 6);
  for (Eigen::Index i = 0; i < anchors.size(); ++i) {
    Eigen::Matrix<double, 1, 6> sum = Eigen::Matrix<double, 1, 6>::Zero();
    // Weights (0.5, 0.25, 0.25) on corner values 0, 4 and 8 give 3. Normals are blended the same
    // way and not normalised again, so differing unit normals give a shorter one.
    for (int k = 0; k < 3; ++k)
      sum += anchors.weights(i, k) * features.row(anchors.corners(i, k)).cast<double>();
    anchored.row(i) = sum.cast<float>();
  }
  return anchored;
}

Eigen::Matrix4d landmark_similarity(const PointFeatures& floating, const LandmarkAnchors& anchors,
                                    const PointFeatures& targets, bool scaling) {
  const Eigen::Index count = anchors.size();
  Eigen::Matrix3Xd from = Eigen::Matrix3Xd::Zero(3, count);
  Eigen::Matrix3Xd to(3, count);
  for (Eigen::Index i = 0; i < count; ++i) {
    // Sums the corners here instead of calling anchored_features, which would round the points to
    // float before the fit.
    for (int k = 0; k < 3; ++k) {
      from.col(i) += anchors.weights(i, k) *
                     floating.row(anchors.corners(i, k)).head<3>().cast<double>().transpose();
    }
    to.col(i) = targets.row(i).head<3>().cast<double>().transpose();
  }
  // Umeyama's solution already takes the best proper rotation when the pairs would fit a
  // reflection better; the check below only guards against a degenerate answer.
  Eigen::Matrix4d similarity = Eigen::umeyama(from, to, scaling);
  // With scaling, the determinant is the cube of the scale, so a fit that shrinks everything to a
  // point fails this test too. The caller then gets the identity without an error.
  if (!similarity.allFinite() || !(similarity.topLeftCorner<3, 3>().determinant() > 0.0))
    similarity.setIdentity();
  return similarity;
}

}  // namespace meshreg
