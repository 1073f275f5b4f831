#pragma once

// Realistic registration inputs for the benchmarks: closed, smooth, blobby triangle surfaces with
// unit vertex normals, and the data a registration step sees between two such surfaces. Every
// surface is a geodesic sphere (an icosahedron whose faces are split into f x f triangles and
// projected onto the sphere, 10 f^2 + 2 vertices) deformed radially into the same blob, so point
// spacing is nearly uniform and every size describes the same physical object. Everything is
// deterministic: no random numbers.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "meshreg/core/matrix_types.h"

namespace meshreg::bench {

// The sizes the benchmarks run at; each surface has the nearest geodesic vertex count.
inline constexpr int64_t nominal_sizes[] = {1000, 10000, 100000, 1000000};

struct Surface {
  PointFeatures features;  // positions and unit vertex normals
  TriangleIndices faces;   // wound outward
};

// Frequency of the geodesic sphere whose vertex count is nearest to n.
inline int frequency_for(int64_t n) {
  const double f = std::sqrt(std::max<double>(1.0, static_cast<double>(n - 2) / 10.0));
  return std::max(1, static_cast<int>(std::lround(f)));
}

inline int64_t vertex_count_for_frequency(int frequency) {
  return 10 * static_cast<int64_t>(frequency) * frequency + 2;
}

// Area-weighted vertex normals from the faces, scaled to unit length.
inline void update_vertex_normals(Surface& surface) {
  PointFeatures& v = surface.features;
  const Eigen::Index n = v.rows();
  std::vector<Eigen::Vector3d> sums(static_cast<size_t>(n), Eigen::Vector3d::Zero());
  for (Eigen::Index t = 0; t < surface.faces.rows(); ++t) {
    const int32_t a = surface.faces(t, 0), b = surface.faces(t, 1), c = surface.faces(t, 2);
    const Eigen::Vector3d pa = v.row(a).head<3>().transpose().cast<double>();
    const Eigen::Vector3d pb = v.row(b).head<3>().transpose().cast<double>();
    const Eigen::Vector3d pc = v.row(c).head<3>().transpose().cast<double>();
    const Eigen::Vector3d area_normal = (pb - pa).cross(pc - pa);
    sums[a] += area_normal;
    sums[b] += area_normal;
    sums[c] += area_normal;
  }
  for (Eigen::Index i = 0; i < n; ++i) {
    v.row(i).tail<3>() = sums[i].normalized().cast<float>().transpose();
  }
}

// Unit geodesic sphere of the given frequency; `orientation` turns the base icosahedron, so two
// orientations sample the same sphere at different points.
inline Surface geodesic_sphere(int frequency, const Eigen::Matrix3d& orientation) {
  const double phi = (1.0 + std::sqrt(5.0)) / 2.0;
  std::vector<Eigen::Vector3d> corners;
  for (double s : {-1.0, 1.0}) {
    for (double t : {-1.0, 1.0}) {
      corners.emplace_back(0.0, s, t * phi);
      corners.emplace_back(s, t * phi, 0.0);
      corners.emplace_back(t * phi, 0.0, s);
    }
  }
  // The 20 faces are the corner triples at mutual distance 2, wound outward.
  std::vector<std::array<int, 3>> base_faces;
  const auto adjacent = [&](int a, int b) {
    return std::abs((corners[a] - corners[b]).norm() - 2.0) < 1e-9;
  };
  for (int a = 0; a < 12; ++a) {
    for (int b = a + 1; b < 12; ++b) {
      for (int c = b + 1; c < 12; ++c) {
        if (!(adjacent(a, b) && adjacent(b, c) && adjacent(a, c))) continue;
        const Eigen::Vector3d normal = (corners[b] - corners[a]).cross(corners[c] - corners[a]);
        if (normal.dot(corners[a] + corners[b] + corners[c]) > 0.0) {
          base_faces.push_back({a, b, c});
        } else {
          base_faces.push_back({a, c, b});
        }
      }
    }
  }
  for (auto& corner : corners) corner = orientation * corner.normalized();

  const int f = frequency;
  std::vector<Eigen::Vector3d> positions;
  positions.reserve(static_cast<size_t>(vertex_count_for_frequency(f)));
  std::unordered_map<uint64_t, int32_t> vertex_of;
  vertex_of.reserve(static_cast<size_t>(vertex_count_for_frequency(f)) * 2);
  std::vector<std::array<int32_t, 3>> faces;
  faces.reserve(static_cast<size_t>(20) * f * f);

  // A grid point is named by its nonzero barycentric weights on the icosahedron corners, sorted by
  // corner, so points on shared edges and corners get one vertex whichever face reaches them.
  const auto vertex = [&](const std::array<int, 3>& face, int i, int j) {
    std::array<std::pair<int, int>, 3> weights = {
        {{face[0], f - i - j}, {face[1], i}, {face[2], j}}};
    for (auto& [corner, weight] : weights) {
      if (weight == 0) corner = 15;  // absent corners sort last and read alike from every face
    }
    std::sort(weights.begin(), weights.end());
    uint64_t key = 0;
    for (const auto& [corner, weight] : weights) {
      key = (key << 16) | static_cast<uint64_t>(corner) << 11 | static_cast<uint64_t>(weight);
    }
    const auto [found, inserted] =
        vertex_of.try_emplace(key, static_cast<int32_t>(positions.size()));
    if (inserted) {
      const Eigen::Vector3d point =
          (f - i - j) * corners[face[0]] + i * corners[face[1]] + j * corners[face[2]];
      positions.push_back(point.normalized());
    }
    return found->second;
  };
  for (const auto& face : base_faces) {
    for (int i = 0; i < f; ++i) {
      for (int j = 0; j + i < f; ++j) {
        faces.push_back({vertex(face, i, j), vertex(face, i + 1, j), vertex(face, i, j + 1)});
        if (j + i + 1 < f) {
          faces.push_back(
              {vertex(face, i + 1, j), vertex(face, i + 1, j + 1), vertex(face, i, j + 1)});
        }
      }
    }
  }

  Surface surface;
  surface.features.resize(static_cast<Eigen::Index>(positions.size()), 6);
  for (size_t i = 0; i < positions.size(); ++i) {
    const auto row = static_cast<Eigen::Index>(i);
    surface.features.row(row).head<3>() = positions[i].cast<float>().transpose();
    surface.features.row(row).tail<3>() = positions[i].cast<float>().transpose();
  }
  surface.faces.resize(static_cast<Eigen::Index>(faces.size()), 3);
  for (size_t t = 0; t < faces.size(); ++t) {
    for (int c = 0; c < 3; ++c) surface.faces(static_cast<Eigen::Index>(t), c) = faces[t][c];
  }
  return surface;
}

// Radius of the blob in direction u (a unit vector), relative to its mean size.
inline double blob_radius(const Eigen::Vector3d& u) {
  return 1.0 + 0.18 * std::sin(3.0 * u.x() + 0.5) * std::sin(2.0 * u.y() + 1.1) +
         0.12 * std::cos(4.0 * u.z() - 0.3) * u.x() + 0.2 * u.z() * u.z();
}

// Moves every vertex of a unit sphere radially onto the blob of the given size; normals follow.
inline void deform_to_blob(Surface& surface, double size) {
  for (Eigen::Index i = 0; i < surface.features.rows(); ++i) {
    const Eigen::Vector3d u = surface.features.row(i).head<3>().transpose().cast<double>();
    surface.features.row(i).head<3>() = (size * blob_radius(u) * u).cast<float>().transpose();
  }
  update_vertex_normals(surface);
}

// Moves every vertex along its normal by a smooth field of the given amplitude and wavelength;
// normals follow.
inline void displace_along_normals(Surface& surface, double amplitude, double wavelength,
                                   double phase) {
  PointFeatures& v = surface.features;
  for (Eigen::Index i = 0; i < v.rows(); ++i) {
    const Eigen::Vector3d p = v.row(i).head<3>().transpose().cast<double>();
    const double h = amplitude * std::sin(p.x() / wavelength + phase) *
                     std::cos(p.y() / wavelength - 0.7 * phase) *
                     std::cos(p.z() / (1.3 * wavelength) + 0.2);
    const Eigen::Vector3d n = v.row(i).tail<3>().transpose().cast<double>();
    v.row(i).head<3>() = (p + h * n).cast<float>().transpose();
  }
  update_vertex_normals(surface);
}

// Positions p -> r p + t, normals n -> r n.
inline void move_rigidly(PointFeatures& v, const Eigen::Matrix3d& r, const Eigen::Vector3d& t) {
  for (Eigen::Index i = 0; i < v.rows(); ++i) {
    const Eigen::Vector3d p = v.row(i).head<3>().transpose().cast<double>();
    const Eigen::Vector3d n = v.row(i).tail<3>().transpose().cast<double>();
    v.row(i).head<3>() = (r * p + t).cast<float>().transpose();
    v.row(i).tail<3>() = (r * n).cast<float>().transpose();
  }
}

// Mean length of the mesh edges (each interior edge counted once per face that has it).
inline double mean_edge_length(const Surface& surface) {
  double sum = 0.0;
  const PointFeatures& v = surface.features;
  for (Eigen::Index t = 0; t < surface.faces.rows(); ++t) {
    for (int c = 0; c < 3; ++c) {
      const int32_t a = surface.faces(t, c), b = surface.faces(t, (c + 1) % 3);
      sum += (v.row(a).head<3>() - v.row(b).head<3>()).cast<double>().norm();
    }
  }
  return surface.faces.rows() > 0 ? sum / (3.0 * static_cast<double>(surface.faces.rows())) : 0.0;
}

// What one step of a registration between two scans of about the same object sees.
struct Scene {
  // The floating surface: a blob of size 100 (think millimetres).
  Surface floating;
  // The target: the same blob sampled at other points (another orientation of the base
  // icosahedron), with a smooth bump field of amplitude 2 along its normals, turned by 3 degrees
  // and shifted by about 2.
  Surface target;
  // Row-by-row correspondences of the floating points, as point_match would give them: the
  // floating surface with another bump field along its normals, turned and shifted like the target.
  PointFeatures corresponding;
  WeightVector floating_flags;       // all 1
  WeightVector target_flags;         // 0 on a band of the target (a hole in the scan), 1 elsewhere
  WeightVector corresponding_flags;  // 0 on the floating points facing that band, 1 elsewhere
  WeightVector weights;              // smooth, in (0.2, 1]
  WeightVector trust;                // smooth, in [0.5, 1]: part of the surface is diffused
  WeightVector influence;            // all 1
  double spacing = 0.0;              // mean edge length of the floating mesh
};

inline Eigen::Matrix3d small_rotation() {
  return Eigen::AngleAxisd(3.0 * M_PI / 180.0, Eigen::Vector3d(1.0, 2.0, 3.0).normalized())
      .toRotationMatrix();
}

inline std::unique_ptr<Scene> make_scene(int frequency) {
  auto scene = std::make_unique<Scene>();
  const double size = 100.0;
  const Eigen::Vector3d shift(1.5, -1.0, 2.0);

  scene->floating = geodesic_sphere(frequency, Eigen::Matrix3d::Identity());
  deform_to_blob(scene->floating, size);
  scene->spacing = mean_edge_length(scene->floating);

  const Eigen::Matrix3d resampling =
      Eigen::AngleAxisd(0.4, Eigen::Vector3d(0.3, -0.5, 0.8).normalized()).toRotationMatrix();
  scene->target = geodesic_sphere(frequency, resampling);
  deform_to_blob(scene->target, size);
  displace_along_normals(scene->target, 2.0, 30.0, 0.3);
  move_rigidly(scene->target.features, small_rotation(), shift);

  Surface corresponding = scene->floating;
  displace_along_normals(corresponding, 1.5, 25.0, 1.1);
  move_rigidly(corresponding.features, small_rotation(), shift);
  scene->corresponding = corresponding.features;

  const Eigen::Index n = scene->floating.features.rows();
  const Eigen::Index n_target = scene->target.features.rows();
  scene->floating_flags = WeightVector::Ones(n);
  scene->influence = WeightVector::Ones(n);
  scene->weights.resize(n);
  scene->trust.resize(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    const Eigen::Vector3f p = scene->floating.features.row(i).head<3>().transpose();
    const float wave = std::sin(p.x() / 20.0f) * std::cos(p.z() / 17.0f);  // in [-1, 1]
    scene->weights(i) = 0.6f + 0.4f * wave;
    scene->trust(i) = 0.75f + 0.25f * wave;
  }
  scene->corresponding_flags.resize(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    const float z = scene->floating.features(i, 2);
    scene->corresponding_flags(i) = (z > 20.0f && z < 30.0f) ? 0.0f : 1.0f;
  }
  scene->target_flags.resize(n_target);
  for (Eigen::Index i = 0; i < n_target; ++i) {
    const float z = scene->target.features(i, 2);
    scene->target_flags(i) = (z > 20.0f && z < 30.0f) ? 0.0f : 1.0f;
  }
  return scene;
}

// The scene for about n floating points, built once per process and size.
inline const Scene& scene_for(int64_t n) {
  static std::map<int, std::unique_ptr<Scene>> scenes;
  const int frequency = frequency_for(n);
  auto& scene = scenes[frequency];
  if (!scene) scene = make_scene(frequency);
  return *scene;
}

}  // namespace meshreg::bench
