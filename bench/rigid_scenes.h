#pragma once

// Rigid registration scenes with a known answer at any size: the target is the benchmark blob
// (bench_surfaces.h) with Gaussian noise on its positions; the template is the same blob sampled
// at other points (another orientation of the geodesic sphere), turned by 15 degrees about a skew
// axis and shifted. The template's vertices before that move lie on the clean blob: they are its
// true positions on the target.

#include <Eigen/Geometry>
#include <cmath>

#include "bench_surfaces.h"
#include "registration_cases.h"

namespace meshreg::bench {

struct RigidScene {
  VertexMatrix target_vertices;
  TriangleIndices target_faces;
  PointFeatures target_features;  // noisy positions with their vertex normals
  VertexMatrix floating_vertices;
  TriangleIndices floating_faces;
  VertexMatrix truth;       // true positions of the floating vertices on the target
  Eigen::Matrix4d applied;  // the rigid motion that moved the template off its truth
  double spacing = 0.0;     // mean edge length of the target
};

struct RigidSceneSettings {
  double rotation_degrees = 15.0;
  double noise = 0.2;   // standard deviation per axis, in mean edge lengths
  double shift = 0.03;  // share of the blob's size (100)
};

inline RigidScene make_rigid_scene(int64_t size, const RigidSceneSettings& settings = {}) {
  const int frequency = frequency_for(size);
  RigidScene scene;
  Surface target = geodesic_sphere(frequency, Eigen::Matrix3d::Identity());
  deform_to_blob(target, 100.0);
  scene.spacing = mean_edge_length(target);
  Gaussian random(5);
  for (Eigen::Index v = 0; v < target.features.rows(); ++v)
    for (int a = 0; a < 3; ++a)
      target.features(v, a) =
          static_cast<float>(target.features(v, a) + settings.noise * scene.spacing * random());
  update_vertex_normals(target);
  scene.target_features = target.features;
  scene.target_vertices = target.features.leftCols<3>();
  scene.target_faces = target.faces;

  const Eigen::Matrix3d resampling =
      Eigen::AngleAxisd(0.4, Eigen::Vector3d(0.3, -0.5, 0.8).normalized()).toRotationMatrix();
  Surface floating = geodesic_sphere(frequency, resampling);
  deform_to_blob(floating, 100.0);
  scene.truth = floating.features.leftCols<3>();
  scene.floating_faces = floating.faces;

  const Eigen::Matrix3d rotation = skew_rotation(settings.rotation_degrees);
  const Eigen::Vector3d shift = settings.shift * 100.0 * Eigen::Vector3d(0.6, -0.5, 0.62);
  scene.applied.setIdentity();
  scene.applied.topLeftCorner<3, 3>() = rotation;
  scene.applied.topRightCorner<3, 1>() = shift;
  scene.floating_vertices.resize(scene.truth.rows(), 3);
  for (Eigen::Index i = 0; i < scene.truth.rows(); ++i) {
    const Eigen::Vector3d p = scene.truth.row(i).cast<double>().transpose();
    scene.floating_vertices.row(i) = (rotation * p + shift).cast<float>().transpose();
  }
  return scene;
}

// RMS distance of registered vertices from their true positions.
inline double rms_error(const VertexMatrix& registered, const VertexMatrix& truth) {
  double sum = 0.0;
  for (Eigen::Index i = 0; i < truth.rows(); ++i)
    sum += (registered.row(i) - truth.row(i)).cast<double>().squaredNorm();
  return truth.rows() > 0 ? std::sqrt(sum / static_cast<double>(truth.rows())) : 0.0;
}

// The vertices moved by a 4 x 4 transformation.
inline VertexMatrix transformed(const VertexMatrix& vertices, const Eigen::Matrix4d& t) {
  VertexMatrix result(vertices.rows(), 3);
  for (Eigen::Index i = 0; i < vertices.rows(); ++i) {
    const Eigen::Vector3d p = vertices.row(i).cast<double>().transpose();
    result.row(i) =
        (t.topLeftCorner<3, 3>() * p + t.topRightCorner<3, 1>()).cast<float>().transpose();
  }
  return result;
}

}  // namespace meshreg::bench
