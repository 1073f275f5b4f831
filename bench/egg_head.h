#pragma once

// A smooth, nearly symmetric head-like surface for the accuracy table: a geodesic sphere stretched
// into an egg (narrower at the top), with a low, broad nose and brow. Few features tell one pose
// from another, so a large bend can make a wrong rigid pose fit the surface best.

#include <Eigen/Geometry>
#include <cmath>

#include "bench_surfaces.h"
#include "registration_cases.h"

namespace meshreg::bench {

inline Mesh egg_head(int frequency = 40) {
  Surface sphere = geodesic_sphere(frequency, Eigen::Matrix3d::Identity());
  Mesh mesh;
  mesh.faces = sphere.faces;
  mesh.vertices.resize(sphere.features.rows(), 3);
  for (Eigen::Index i = 0; i < sphere.features.rows(); ++i) {
    const Eigen::Vector3d u = sphere.features.row(i).head<3>().transpose().cast<double>();
    // Egg: the radius across shrinks towards the top (z), the height is 1.3 times the width.
    const double across = 1.0 - 0.12 * u.z();
    Eigen::Vector3d p(0.8 * across * u.x(), 0.9 * across * u.y(), 1.3 * u.z());
    // Nose and brow: broad bumps on the front (+y).
    const double nose =
        std::exp(-((u - Eigen::Vector3d(0, 1, -0.05).normalized()).squaredNorm()) / 0.03);
    const double brow =
        std::exp(-((u - Eigen::Vector3d(0, 0.8, 0.45).normalized()).squaredNorm()) / 0.08);
    p += (0.25 * nose + 0.08 * brow) * u;
    mesh.vertices.row(i) = p.cast<float>().transpose();
  }
  return mesh;
}

}  // namespace meshreg::bench
