#include "meshreg/modules/pose_fit/plane_fit.h"

#include <Eigen/Eigenvalues>
#include <cmath>

#include "meshreg/core/parallel_chunks.h"
#include "meshreg/modules/pose_fit/similarity_coordinates.h"

namespace meshreg {
namespace {

// Rows per chunk of the sums: a few hundred operations each.
constexpr int64_t chunk_size = 4096;

// Below this share of the largest eigenvalue of the normal equations (with every coordinate a
// length), a direction counts as undetermined: the planes' normals barely see it, and what they
// do see there is the noise of the normals.
constexpr double determined_share = 1e-3;

using Vector7 = Eigen::Matrix<double, 7, 1>;
using Matrix7 = Eigen::Matrix<double, 7, 7>;

struct CentroidSums {
  double weight = 0.0;
  Eigen::Vector3d position = Eigen::Vector3d::Zero();
};

// The normal equations about the centre, in the raw coordinates (w, t, s) of the linearised step.
struct NormalSums {
  Matrix7 matrix = Matrix7::Zero();
  Vector7 gradient = Vector7::Zero();
  Vector7 point_gradient = Vector7::Zero();  // sum w J^T (q - p) over whole gaps
  double weight = 0.0;
  double squares = 0.0;  // sum w r^2 at the step's start
  double spread = 0.0;   // sum w |p - c|^2
};

Eigen::Vector3d position(const PointFeatures& features, Eigen::Index row) {
  return features.row(row).head<3>().cast<double>().transpose();
}

// One plane (unit normal n) through q, seen from p (offset a from the centre), into the sums.
void add_plane(NormalSums& sums, double w, const Eigen::Vector3d& a, const Eigen::Vector3d& n,
               double distance) {
  Vector7 j;
  j.head<3>() = a.cross(n);
  j.segment<3>(3) = n;
  j(6) = n.dot(a);
  sums.matrix.selfadjointView<Eigen::Upper>().rankUpdate(j, w);
  sums.gradient += w * distance * j;
  sums.squares += w * distance * distance;
}

}  // namespace

PlaneFit fit_to_planes(const PointFeatures& floating, const PointFeatures& corresponding,
                       const WeightVector& weights, Eigen::Index point_pairs, bool scaling) {
  PlaneFit fit;
  const Eigen::Index rows = floating.rows();
  const Eigen::Index planes = rows - point_pairs;
  const auto usable = [&](Eigen::Index i) {
    const float w = weights[i];
    return w > 0.0f && std::isfinite(w);
  };

  const CentroidSums centroid = reduce_chunks(
      rows, chunk_size, CentroidSums(),
      [&](int64_t begin, int64_t end) {
        CentroidSums sums;
        for (Eigen::Index i = begin; i < end; ++i) {
          if (!usable(i)) continue;
          sums.weight += weights[i];
          sums.position += weights[i] * position(floating, i);
        }
        return sums;
      },
      [](CentroidSums total, const CentroidSums& chunk) {
        total.weight += chunk.weight;
        total.position += chunk.position;
        return total;
      });
  if (!(centroid.weight > 0.0 && std::isfinite(centroid.weight))) return fit;
  const Eigen::Vector3d centre = centroid.position / centroid.weight;

  const NormalSums sums = reduce_chunks(
      rows, chunk_size, NormalSums(),
      [&](int64_t begin, int64_t end) {
        NormalSums chunk;
        for (Eigen::Index i = begin; i < end; ++i) {
          if (!usable(i)) continue;
          const double w = weights[i];
          const Eigen::Vector3d p = position(floating, i);
          const Eigen::Vector3d a = p - centre;
          const Eigen::Vector3d gap = position(corresponding, i) - p;
          if (i < planes) {
            const Eigen::Vector3d normal =
                corresponding.row(i).tail<3>().cast<double>().transpose();
            const double length = normal.norm();
            if (!(length > 0.0 && std::isfinite(length))) continue;
            const Eigen::Vector3d n = normal / length;
            add_plane(chunk, w, a, n, n.dot(gap));
          } else {
            for (int axis = 0; axis < 3; ++axis)
              add_plane(chunk, w, a, Eigen::Vector3d::Unit(axis), gap(axis));
          }
          chunk.point_gradient.head<3>() += w * a.cross(gap);
          chunk.point_gradient.segment<3>(3) += w * gap;
          chunk.point_gradient(6) += w * a.dot(gap);
          chunk.weight += w;
          chunk.spread += w * a.squaredNorm();
        }
        return chunk;
      },
      [](NormalSums total, const NormalSums& chunk) {
        total.matrix += chunk.matrix;
        total.gradient += chunk.gradient;
        total.point_gradient += chunk.point_gradient;
        total.weight += chunk.weight;
        total.squares += chunk.squares;
        total.spread += chunk.spread;
        return total;
      });
  if (!(sums.weight > 0.0)) return fit;
  fit.residual = sums.squares / sums.weight;

  // Rotation and log-scale in units of the RMS radius: every coordinate a length, so that the
  // eigenvalues compare like with like.
  const double radius = std::sqrt(sums.spread / sums.weight);
  if (!(radius > 0.0 && std::isfinite(radius))) return fit;
  const int size = scaling ? 7 : 6;
  Vector7 unit = Vector7::Ones();
  unit.head<3>().setConstant(1.0 / radius);
  unit(6) = 1.0 / radius;
  const Matrix7 full = sums.matrix.selfadjointView<Eigen::Upper>();
  const Eigen::MatrixXd matrix =
      (unit.asDiagonal() * full * unit.asDiagonal()).topLeftCorner(size, size) / sums.weight;
  const Eigen::VectorXd gradient = unit.cwiseProduct(sums.gradient).head(size) / sums.weight;
  const Eigen::VectorXd point_gradient =
      unit.cwiseProduct(sums.point_gradient).head(size) / sums.weight;
  if (!(matrix.allFinite() && gradient.allFinite() && point_gradient.allFinite())) return fit;

  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(matrix);
  if (solver.info() != Eigen::Success) return fit;
  const Eigen::VectorXd& values = solver.eigenvalues();  // ascending
  if (!(values(size - 1) > 0.0 && values(0) > determined_share * values(size - 1))) return fit;
  const auto solve = [&](const Eigen::VectorXd& right) {
    Vector7 coordinates = Vector7::Zero();
    coordinates.head(size) =
        solver.eigenvectors() * (solver.eigenvectors().transpose() * right).cwiseQuotient(values);
    return coordinates;
  };

  // The solutions hold the coordinates (r w, t, r log s) of the steps about the centre: made
  // exact there.
  const SimilarityCoordinates frame(centre, radius, scaling);
  const Vector7 coordinates = solve(gradient);
  const Vector7 point_coordinates = solve(point_gradient);
  const Eigen::Matrix4d step = frame.similarity(coordinates);
  const Eigen::Matrix4d point_step = frame.similarity(point_coordinates);
  if (!(step.allFinite() && point_step.allFinite())) return fit;
  fit.solved = true;
  fit.step = step;
  fit.coordinates = coordinates;
  fit.point_step = point_step;
  fit.point_coordinates = point_coordinates;
  fit.centre = centre;
  fit.radius = radius;
  return fit;
}

Eigen::Matrix4d PlaneStepDamping::step(const PlaneFit& fit, bool scaling) {
  const PlaneFit::Vector& x = fit.coordinates;
  const bool turns_back = x.dot(last_) < -0.5 * x.norm() * last_.norm();
  share_ = turns_back ? 0.5 * share_ : 1.0;
  last_ = share_ * x;
  if (share_ == 1.0) return fit.step;
  return SimilarityCoordinates(fit.centre, fit.radius, scaling).similarity(last_);
}

}  // namespace meshreg
