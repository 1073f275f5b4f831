#pragma once

// Closed triangle meshes for the tests of the non-rigid module.

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "meshreg/core/matrix_types.h"
#include "stream_capture.h"

namespace meshreg::testing {

struct Surface {
  PointFeatures features;  // positions on the sphere, unit outward normals
  TriangleIndices faces;   // wound counter-clockwise seen from outside
};

// A subdivided icosahedron of the given radius: 12 points and 20 faces, each subdivision splits
// every face into four (42, 162, 642, 2562 ... points).
inline Surface icosphere(int subdivisions, float radius = 1.0f) {
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  std::vector<std::array<double, 3>> points = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0},
                                               {0, -1, t}, {0, 1, t}, {0, -1, -t}, {0, 1, -t},
                                               {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  std::vector<std::array<int32_t, 3>> faces = {
      {0, 11, 5},  {0, 5, 1},  {0, 1, 7},  {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
      {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
      {3, 8, 9},   {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
  for (auto& p : points) {
    const double length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    for (double& c : p) c /= length;
  }
  for (int s = 0; s < subdivisions; ++s) {
    std::map<std::pair<int32_t, int32_t>, int32_t> midpoints;
    auto midpoint = [&](int32_t a, int32_t b) {
      const auto key = std::minmax(a, b);
      const auto found = midpoints.find(key);
      if (found != midpoints.end()) return found->second;
      std::array<double, 3> m;
      for (int c = 0; c < 3; ++c) m[c] = points[a][c] + points[b][c];
      const double length = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
      for (double& c : m) c /= length;
      points.push_back(m);
      const int32_t index = static_cast<int32_t>(points.size() - 1);
      midpoints.emplace(key, index);
      return index;
    };
    std::vector<std::array<int32_t, 3>> finer;
    for (const auto& f : faces) {
      const int32_t ab = midpoint(f[0], f[1]), bc = midpoint(f[1], f[2]), ca = midpoint(f[2], f[0]);
      finer.push_back({f[0], ab, ca});
      finer.push_back({f[1], bc, ab});
      finer.push_back({f[2], ca, bc});
      finer.push_back({ab, bc, ca});
    }
    faces = std::move(finer);
  }
  Surface surface;
  surface.features.resize(static_cast<Eigen::Index>(points.size()), 6);
  for (size_t i = 0; i < points.size(); ++i) {
    for (int c = 0; c < 3; ++c) {
      surface.features(i, c) = static_cast<float>(radius * points[i][c]);
      surface.features(i, 3 + c) = static_cast<float>(points[i][c]);
    }
  }
  surface.faces.resize(static_cast<Eigen::Index>(faces.size()), 3);
  for (size_t t = 0; t < faces.size(); ++t) {
    for (int c = 0; c < 3; ++c) surface.faces(t, c) = faces[t][c];
  }
  return surface;
}

// The faces of the surface whose three corners all lie above the plane z = height: an open cap.
// A bumpy closed surface (a smooth sphere lets point-to-point fits slide and leaves a turn
// unseen by point-to-plane fits). The normals stay the sphere's.
inline Surface bumpy_surface(int subdivisions) {
  Surface surface = icosphere(subdivisions);
  for (Eigen::Index i = 0; i < surface.features.rows(); ++i) {
    const Eigen::Vector3d p = surface.features.row(i).head<3>().cast<double>().transpose();
    const double bump =
        1.0 + 0.25 * std::sin(3.0 * p.x()) * std::cos(2.0 * p.y()) + 0.2 * p.z() * p.z();
    const Eigen::Vector3d q = (p * bump).cwiseProduct(Eigen::Vector3d(1.4, 1.0, 0.8));
    surface.features.row(i).head<3>() = q.cast<float>().transpose();
  }
  return surface;
}

inline TriangleIndices faces_above(const Surface& surface, float height) {
  std::vector<Eigen::Index> kept;
  for (Eigen::Index t = 0; t < surface.faces.rows(); ++t) {
    bool above = true;
    for (int c = 0; c < 3; ++c) above = above && surface.features(surface.faces(t, c), 2) > height;
    if (above) kept.push_back(t);
  }
  TriangleIndices faces(static_cast<Eigen::Index>(kept.size()), 3);
  for (size_t t = 0; t < kept.size(); ++t) faces.row(t) = surface.faces.row(kept[t]);
  return faces;
}

// The positions of a closed surface with no symmetry (bumps with odd and even terms, stretched
// unequally) made from a sphere's.
inline VertexMatrix lopsided(const Surface& sphere) {
  VertexMatrix v(sphere.features.rows(), 3);
  for (Eigen::Index i = 0; i < v.rows(); ++i) {
    const Eigen::Vector3d p = sphere.features.row(i).head<3>().cast<double>().transpose();
    const double bump = 1.0 + 0.25 * std::sin(3.0 * p.x() + 0.4) * std::cos(2.0 * p.y() - 0.3) +
                        0.2 * p.z() * p.z() + 0.3 * std::max(0.0, p.x() + p.y() + p.z() - 0.8);
    v.row(i) = (p * bump).cwiseProduct(Eigen::Vector3d(1.4, 1.0, 0.8)).cast<float>().transpose();
  }
  return v;
}

// A flat side x side grid of points 0.1 apart in the plane z = 0, normals +z, and a copy of it
// lifted by 0.05 and slid by 0.03 along x: sliding along it or turning about its normal changes
// no plane distance, so point-to-plane fits leave those motions undetermined.
struct FlatGrid {
  PointFeatures grid;
  PointFeatures floating;
};
inline FlatGrid flat_grid(int side = 20) {
  FlatGrid g{PointFeatures(side * side, 6), PointFeatures()};
  for (int i = 0; i < side; ++i) {
    for (int j = 0; j < side; ++j) g.grid.row(i * side + j) << i * 0.1f, j * 0.1f, 0, 0, 0, 1;
  }
  g.floating = g.grid;
  g.floating.col(2).array() += 0.05f;
  g.floating.col(0).array() += 0.03f;
  return g;
}

}  // namespace meshreg::testing
