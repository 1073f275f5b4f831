/*
 * Converts 4 x 4 similarities to seven length-like coordinates about a fixed centre and back, and
 * moves oriented points by a similarity. The two conversions undo each other only for the same
 * centre, radius and scaling flag. Scale comes from the determinant and is divided out to leave
 * the rotation, so matrices need a positive determinant, which usable_similarity tests.
 */
#include "meshreg/modules/pose_fit/similarity_coordinates.h"

#include <Eigen/Geometry>
#include <cmath>

#include "meshreg/core/parallel_chunks.h"
#include "meshreg/core/threads.h"

namespace meshreg {

// A zero, negative or non-finite radius becomes 1, because similarity() divides by it.
SimilarityCoordinates::SimilarityCoordinates(const Eigen::Vector3d& centre, double radius,
                                             bool scaling)
    : centre_(centre),
      radius_(radius > 0.0 && std::isfinite(radius) ? radius : 1.0),
      scaling_(scaling) {}

SimilarityCoordinates::Vector SimilarityCoordinates::of(const Eigen::Matrix4d& similarity) const {
  const Eigen::Matrix3d linear = similarity.topLeftCorner<3, 3>();
  const double scale = scaling_ ? similarity_scale(linear) : 1.0;
  const Eigen::Matrix3d rotation = linear / scale;
  // The nearest rotation's angle-axis form (the fitted matrices are orthogonal to rounding).
  const Eigen::AngleAxisd turn(Eigen::Quaterniond(rotation).normalized());
  Vector coordinates;
  coordinates.head<3>() = radius_ * turn.angle() * turn.axis();
  // This is how far the centre moves, not the matrix's last column: a quarter turn about z with
  // centre (10, 0, 0) and a zero column gives (-10, 10, 0).
  coordinates.segment<3>(3) = linear * centre_ + similarity.topRightCorner<3, 1>() - centre_;
  coordinates(6) = scaling_ ? radius_ * std::log(scale) : 0.0;
  return coordinates;
}

Eigen::Matrix4d SimilarityCoordinates::similarity(const Vector& coordinates) const {
  const Eigen::Vector3d w = coordinates.head<3>() / radius_;
  const double angle = w.norm();
  // A zero turn has no axis, and w / angle would be 0 / 0.
  const Eigen::Matrix3d rotation = angle > 0.0
                                       ? Eigen::AngleAxisd(angle, w / angle).toRotationMatrix()
                                       : Eigen::Matrix3d::Identity();
  const double scale = scaling_ ? std::exp(coordinates(6) / radius_) : 1.0;
  Eigen::Matrix4d result = Eigen::Matrix4d::Identity();
  result.topLeftCorner<3, 3>() = scale * rotation;
  // Solves the shift in of() for the last column, so the centre lands on centre_ + t.
  result.topRightCorner<3, 1>() = centre_ + coordinates.segment<3>(3) - scale * rotation * centre_;
  return result;
}

double similarity_scale(const Eigen::Matrix3d& linear) {
  // A scale of 2 has determinant 8; a reflection gives a negative result.
  return std::cbrt(linear.determinant());
}

bool usable_similarity(const Eigen::Matrix4d& s) {
  return s.allFinite() && s.topLeftCorner<3, 3>().determinant() > 0.0;
}

void apply_similarity(const PointFeatures& from, const Eigen::Matrix4d& s, PointFeatures& to) {
  const Eigen::Matrix3d linear = s.topLeftCorner<3, 3>();
  const Eigen::Matrix3d rotation = linear / similarity_scale(linear);
  const Eigen::Vector3d shift = s.topRightCorner<3, 1>();
  if (&to != &from) resize_or_empty(to, from.rows(), 6);
  const ScopedThreadCount threads(light_pass_threads(from.rows()));
  for_each_chunk(from.rows(), default_chunk_size, [&](int64_t begin, int64_t end) {
    for (Eigen::Index r = begin; r < end; ++r) {
      // Both halves of the row are copied before either is written, so `to` may be `from`.
      const Eigen::Vector3d p = from.row(r).head<3>().cast<double>().transpose();
      const Eigen::Vector3d n = from.row(r).tail<3>().cast<double>().transpose();
      to.row(r).head<3>() = (linear * p + shift).cast<float>().transpose();
      to.row(r).tail<3>() = (rotation * n).cast<float>().transpose();
    }
  });
}

void apply_similarity(PointFeatures& features, const Eigen::Matrix4d& s) {
  apply_similarity(features, s, features);
}

}  // namespace meshreg
