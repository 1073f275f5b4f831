#include "meshreg/engine/stage_outcome.h"

#include <Eigen/Eigenvalues>
#include <cmath>
#include <cstdio>

#include "meshreg/engine/run_warnings.h"
#include "meshreg/mesh/surface_area.h"

namespace meshreg {
namespace {

// A floating mesh whose RMS radius in the target's frame is below this many target edge lengths
// is out of reach of single precision: squared distances between its points underflow.
constexpr double smallest_radius = 1e-6;

// A mesh whose area is below this share of its squared diagonal has none: its triangles lie on a
// line or in a point (within the rounding of its positions).
constexpr double no_area_share = 1e-6;

template <class Positions>
double diagonal_of(const Positions& positions) {
  if (positions.rows() == 0) return 0.0;
  return (positions.colwise().maxCoeff() - positions.colwise().minCoeff())
      .template cast<double>()
      .norm();
}

// Principal spreads of positions (square roots of their covariance's eigenvalues), largest first.
// Summed row by row in double, without a copy of the positions.
template <class Positions>
Eigen::Vector3d principal_spreads(const Positions& positions) {
  const Eigen::Index n = positions.rows();
  if (n == 0) return Eigen::Vector3d::Zero();
  Eigen::Vector3d mean = Eigen::Vector3d::Zero();
  for (Eigen::Index r = 0; r < n; ++r) mean += positions.row(r).template cast<double>().transpose();
  mean /= static_cast<double>(n);
  Eigen::Matrix3d covariance = Eigen::Matrix3d::Zero();
  for (Eigen::Index r = 0; r < n; ++r) {
    const Eigen::Vector3d d = positions.row(r).template cast<double>().transpose() - mean;
    covariance += d * d.transpose();
  }
  covariance /= static_cast<double>(n);
  const Eigen::Vector3d values =
      Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(covariance, Eigen::EigenvaluesOnly)
          .eigenvalues()
          .cwiseMax(0.0)
          .cwiseSqrt();
  return values.reverse();
}

// Whether a mesh is a surface: its vertices neither coincide nor lie on one line, and its
// triangles have area.
bool is_surface(const VertexMatrix& positions, double area) {
  const Eigen::Vector3d spreads = principal_spreads(positions);
  const double diagonal = diagonal_of(positions);
  return spreads(1) >= collapsed_flatness * spreads(0) && spreads(0) > 0.0 &&
         area > no_area_share * diagonal * diagonal;
}

bool is_surface(const VertexMatrix& positions, const TriangleIndices& faces) {
  return is_surface(positions, surface_area(positions, faces));
}

// Why the features collapsed from `start`; empty when they did not.
std::string collapse_cause(const PointFeatures* start, const PointFeatures& floating) {
  const Eigen::Vector3d now = principal_spreads(floating.leftCols<3>());
  const double radius = now.norm();
  char text[240];
  if (!(radius >= collapsed_radius)) {
    std::snprintf(text, sizeof text,
                  "the registered floating mesh collapsed to a point (RMS radius %.3g target edge "
                  "lengths)",
                  radius);
    return text;
  }
  if (!start) return "";
  const Eigen::Vector3d before = principal_spreads(start->leftCols<3>());
  if (now(1) < collapsed_flatness * now(0) && before(1) >= collapsed_flatness * before(0)) {
    std::snprintf(text, sizeof text,
                  "the registered floating mesh collapsed onto a line (spreads %.3g and %.3g "
                  "target edge lengths)",
                  now(0), now(1));
    return text;
  }
  return "";
}

}  // namespace

std::string unregistrable_cause(const VertexMatrix& floating_vertices,
                                const TriangleIndices& floating_faces,
                                const PointFeatures& floating_in_frame,
                                const PreparedTarget& target) {
  const VertexMatrix target_positions = target.features().leftCols<3>();
  if (!is_surface(target_positions, target.area()))
    return "the target mesh is no surface (its vertices coincide or lie on one line, or every "
           "triangle is degenerate); nothing was registered";
  if (!is_surface(floating_vertices, floating_faces))
    return "the floating mesh is no surface (its vertices coincide or lie on one line, or every "
           "triangle is degenerate); nothing was registered";
  const VertexMatrix frame_positions = floating_in_frame.leftCols<3>();
  if (!is_surface(frame_positions, floating_faces) ||
      principal_spreads(frame_positions).norm() < smallest_radius) {
    char text[320];
    std::snprintf(
        text, sizeof text,
        "the floating mesh collapses in the target's frame: it is %.3g times the "
        "target's size, beyond what single precision can hold side by side; scale one "
        "of the meshes first. Nothing was registered",
        diagonal_of(floating_vertices) * target.frame().scale() / diagonal_of(target_positions));
    return text;
  }
  return "";
}

void judge_outcome(const StageMessages& stage, RegistrationResult& result,
                   const PointFeatures* start, const PointFeatures& floating) {
  if (result.stop_reason == StopReason::failed ||
      result.stop_reason == StopReason::stopped_by_caller) {
    check_final_inlier_share(stage, result);
    return;
  }
  const std::string collapsed = collapse_cause(start, floating);
  if (!collapsed.empty()) {
    fail_stage(stage, result, collapsed + "; the registration failed");
    return;
  }
  if (!result.iterations.empty() && result.inlier_share < no_match_share) {
    char text[240];
    std::snprintf(text, sizeof text,
                  "only %.1f %% of the floating points are inliers after the last round: the "
                  "surfaces matched almost nothing and the registration failed (no overlap, "
                  "degenerate triangles, or a wrong start pose)",
                  100.0 * result.inlier_share);
    fail_stage(stage, result, text);
    return;
  }
  check_final_inlier_share(stage, result);
}

void keep_result_finite(const StageMessages& stage, RegistrationResult& result,
                        const VertexMatrix& floating_vertices) {
  if (result.vertices.allFinite() && result.transformation.allFinite()) return;
  result.vertices = floating_vertices;
  result.transformation = Eigen::Matrix4d::Identity();
  fail_stage(stage, result,
             "the registered positions overflow single precision in the caller's units; the "
             "result is the floating mesh as given");
}

}  // namespace meshreg
