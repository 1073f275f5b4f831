#pragma once

// What the registration tests share: known similarities applied to vertices, distances between
// vertex sets, quiet options and warning lookups.

#include <Eigen/Geometry>
#include <cmath>
#include <string>

#include "meshreg/core/matrix_types.h"
#include "meshreg/engine/registration_options.h"
#include "meshreg/engine/registration_result.h"

namespace meshreg::testing {

// scale * R(degrees about axis), then the shift.
inline Eigen::Matrix4d similarity(double degrees, const Eigen::Vector3d& axis, double scale,
                                  const Eigen::Vector3d& shift) {
  Eigen::Matrix4d s = Eigen::Matrix4d::Identity();
  s.topLeftCorner<3, 3>() =
      scale * Eigen::AngleAxisd(degrees * M_PI / 180.0, axis.normalized()).toRotationMatrix();
  s.topRightCorner<3, 1>() = shift;
  return s;
}

// The vertices mapped by s, in double.
inline VertexMatrix moved(const VertexMatrix& v, const Eigen::Matrix4d& s) {
  VertexMatrix out(v.rows(), 3);
  for (Eigen::Index i = 0; i < v.rows(); ++i) {
    const Eigen::Vector3d p = v.row(i).cast<double>().transpose();
    out.row(i) = (s.topLeftCorner<3, 3>() * p + s.topRightCorner<3, 1>()).cast<float>().transpose();
  }
  return out;
}

inline double diagonal(const VertexMatrix& v) {
  return (v.colwise().maxCoeff() - v.colwise().minCoeff()).cast<double>().norm();
}

inline double mean_distance(const VertexMatrix& a, const VertexMatrix& b) {
  return (a.cast<double>() - b.cast<double>()).rowwise().norm().mean();
}

inline bool has_warning(const RegistrationResult& result, const std::string& text) {
  for (const std::string& w : result.warnings)
    if (w.find(text) != std::string::npos) return true;
  return false;
}

inline RigidOptions quiet_rigid() {
  RigidOptions options;
  options.verbose = false;
  return options;
}

inline NonrigidOptions quiet_nonrigid() {
  NonrigidOptions options;
  options.verbose = false;
  return options;
}

}  // namespace meshreg::testing
