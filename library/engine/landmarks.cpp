/*
 * Validates landmark pairs, moves their targets into the unit frame and fits a similarity to them.
 * The checks come first, because the fit indexes the floating points with the landmark vertices
 * without testing them again. Row i of the targets belongs to entry i of the vertices throughout.
 */
#include "engine/landmarks.h"

#include <Eigen/Geometry>
#include <Eigen/SVD>
#include <string>

#include "core/registration_error.h"

namespace registration {
namespace {

// Points whose second principal spread is below this share of the first lie on a line as far as
// single precision positions can tell.
constexpr double collinear_tolerance = 1e-5;

// Centring makes the singular values measure spread about the mean, largest first. The points
// (0,0,0), (1,0,0) and (2,0,0) give sqrt(2), 0 and 0, so they count as collinear. At least three
// rows are needed, or there are fewer than the three values the vector holds.
bool collinear(const Eigen::Matrix<double, Eigen::Dynamic, 3>& points) {
  const Eigen::RowVector3d centre = points.colwise().mean();
  const Eigen::Matrix<double, Eigen::Dynamic, 3> centred = points.rowwise() - centre;
  const Eigen::Vector3d spread = Eigen::JacobiSVD<Eigen::MatrixXd>(centred).singularValues();
  return !(spread(0) > 0.0) || spread(1) <= collinear_tolerance * spread(0);
}

}  // namespace

// The order of the checks matters: equal counts and valid indices come before any template row is
// read, and the minimum of three pairs and finite targets before the collinearity tests.
void check_landmarks(const char* owner, const Landmarks& landmarks,
                     const VertexMatrix& template_vertices) {
  const std::string prefix = std::string(owner) + ":";
  const Eigen::Index count = landmarks.vertices.size();
  if (count != landmarks.targets.rows()) {
    throw RegistrationError(prefix + "landmarkCount",
                            "Landmarks need one target position per template vertex; got " +
                                std::to_string(count) + " vertices and " +
                                std::to_string(landmarks.targets.rows()) + " positions.");
  }
  if (count < 3) {
    throw RegistrationError(prefix + "landmarkCount",
                            "Landmarks need at least three pairs to determine a similarity; got " +
                                std::to_string(count) + ".");
  }
  const Eigen::Index n = template_vertices.rows();
  for (Eigen::Index i = 0; i < count; ++i) {
    const int32_t v = landmarks.vertices(i);
    // An empty template has n = 0 and rejects every index. The message counts landmarks from one
    // but gives the vertex index as stored, zero-based.
    if (v < 0 || v >= n) {
      throw RegistrationError(prefix + "landmarkIndex",
                              "Landmark " + std::to_string(i + 1) + " names template vertex " +
                                  std::to_string(v) + "; zero-based indices must lie in 0 .. " +
                                  std::to_string(n - 1) + ".");
    }
  }
  if (!landmarks.targets.allFinite()) {
    throw RegistrationError(prefix + "nonFinite",
                            "Landmark target positions must be finite; got a NaN or Inf.");
  }
  Eigen::Matrix<double, Eigen::Dynamic, 3> points(count, 3);
  for (Eigen::Index i = 0; i < count; ++i)
    points.row(i) = template_vertices.row(landmarks.vertices(i)).cast<double>();
  if (collinear(points)) {
    throw RegistrationError(prefix + "landmarkCollinear",
                            "The template's landmark points lie on one line (or coincide): they "
                            "determine no rotation. Give at least three points off one line.");
  }
  // The targets need their own test, as well-spread template points can still be paired with
  // positions on one line.
  if (collinear(landmarks.targets)) {
    throw RegistrationError(prefix + "landmarkCollinear",
                            "The landmark target positions lie on one line (or coincide): they "
                            "determine no rotation. Give at least three points off one line.");
  }
}

PointFeatures landmark_targets_in_frame(const Landmarks& landmarks, const UnitFrame& frame) {
  PointFeatures targets = PointFeatures::Zero(landmarks.targets.rows(), 6);
  for (Eigen::Index i = 0; i < targets.rows(); ++i) {
    // The origin is subtracted in double before rounding to float, which keeps the detail of
    // positions far from zero. With origin (10, 0, 0) and scale 0.5, the target (14, 2, 0) becomes
    // (2, 1, 0).
    const Eigen::RowVector3d p =
        (landmarks.targets.row(i) - frame.origin().transpose()) * frame.scale();
    targets.row(i).head<3>() = p.cast<float>();
  }
  return targets;
}

// Maps floating landmarks onto targets as a 4 x 4 matrix for column vectors. Both must be in the
// same frame, or the fit mixes the frame change into the pose.
Eigen::Matrix4d landmark_similarity(const PointFeatures& floating, const Landmarks& landmarks,
                                    const PointFeatures& targets, bool scaling) {
  const Eigen::Index count = landmarks.vertices.size();
  // Eigen's umeyama takes one point per column, hence the transposes while filling.
  Eigen::Matrix3Xd from(3, count);
  Eigen::Matrix3Xd to(3, count);
  for (Eigen::Index i = 0; i < count; ++i) {
    from.col(i) = floating.row(landmarks.vertices(i)).head<3>().cast<double>().transpose();
    to.col(i) = targets.row(i).head<3>().cast<double>().transpose();
  }
  // Umeyama's solution already takes the best proper rotation when the pairs would fit a
  // reflection better; the check below only guards against a degenerate answer.
  Eigen::Matrix4d similarity = Eigen::umeyama(from, to, scaling);
  // The determinant of a scaled rotation is the cube of its scale, so scale 2 gives 8 and a
  // collapsed scale gives 0. The identity fallback leaves the floating points where they are.
  if (!similarity.allFinite() || !(similarity.topLeftCorner<3, 3>().determinant() > 0.0))
    similarity.setIdentity();
  return similarity;
}

}  // namespace registration
