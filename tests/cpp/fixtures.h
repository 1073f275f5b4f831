#pragma once

// Small, deterministic data sets shared by the C++ tests.

#include <cmath>
#include <cstdint>
#include <random>

#include "meshreg/core/matrix_types.h"

namespace meshreg::testing {

// n points on an ellipsoid with semi-axes (3, 2, 1), unit outward normals; reproducible by seed.
inline PointFeatures ellipsoid_points(Eigen::Index n, uint32_t seed = 7) {
  std::mt19937 random(seed);
  std::normal_distribution<float> gaussian(0.0f, 1.0f);
  const Eigen::Array3f axes(3.0f, 2.0f, 1.0f);
  PointFeatures points(n, 6);
  for (Eigen::Index i = 0; i < n; ++i) {
    Eigen::Vector3f direction(gaussian(random), gaussian(random), gaussian(random));
    direction.normalize();
    const Eigen::Vector3f position = (direction.array() * axes).matrix();
    const Eigen::Vector3f normal = (position.array() / axes.square()).matrix().normalized();
    points.row(i) << position.transpose(), normal.transpose();
  }
  return points;
}

// Rotation by `angle` radians about a unit axis.
inline Eigen::Matrix3f rotation(float angle, const Eigen::Vector3f& axis) {
  return Eigen::AngleAxisf(angle, axis.normalized()).toRotationMatrix();
}

// Positions mapped by scale * r * x + t, normals by r.
inline PointFeatures transformed(const PointFeatures& points, const Eigen::Matrix3f& r, float scale,
                                 const Eigen::Vector3f& t) {
  PointFeatures out(points.rows(), 6);
  out.leftCols<3>() = ((scale * r * points.leftCols<3>().transpose()).colwise() + t).transpose();
  out.rightCols<3>() = (r * points.rightCols<3>().transpose()).transpose();
  return out;
}

// n flags, each 1 with probability share_of_ones and 0 otherwise; reproducible by seed.
inline WeightVector random_flags(Eigen::Index n, uint32_t seed, float share_of_ones = 0.7f) {
  std::mt19937 random(seed);
  std::bernoulli_distribution one(share_of_ones);
  WeightVector flags(n);
  for (Eigen::Index i = 0; i < n; ++i) flags[i] = one(random) ? 1.0f : 0.0f;
  return flags;
}

// The points with their positions multiplied by factor (normals kept).
inline PointFeatures scaled_positions(PointFeatures points, float factor) {
  points.leftCols<3>() *= factor;
  return points;
}

}  // namespace meshreg::testing
