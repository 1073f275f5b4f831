#pragma once

// Seven coordinates of a similarity near the identity, p -> s R (p - c) + c + t, about a centre c
// of a point set of RMS radius r: (r w, t, r log s), where w is the rotation vector of R (axis
// times angle). Every coordinate is then a length comparable to how far it moves the points, so
// that a least-squares combination of coordinate vectors (Anderson acceleration) weighs turning,
// shifting and scaling alike. Rotations up to (not including) half a turn are represented. Without
// scaling the seventh coordinate is always 0 and every similarity made has scale 1.

#include <Eigen/Core>

#include "meshreg/core/matrix_types.h"

namespace meshreg {

class SimilarityCoordinates {
 public:
  using Vector = Eigen::Matrix<double, 7, 1>;

  SimilarityCoordinates(const Eigen::Vector3d& centre, double radius, bool scaling);

  // Coordinates of a 4 x 4 similarity (uniform positive scale times a rotation, and a shift).
  Vector of(const Eigen::Matrix4d& similarity) const;
  // The 4 x 4 similarity of coordinates.
  Eigen::Matrix4d similarity(const Vector& coordinates) const;

 private:
  Eigen::Vector3d centre_;
  double radius_;
  bool scaling_;
};

// The uniform scale of a similarity's linear part (a positive scale times a rotation): the cube
// root of its determinant.
double similarity_scale(const Eigen::Matrix3d& linear);

// Whether a fitted similarity may be applied: finite, neither reflected nor collapsed.
bool usable_similarity(const Eigen::Matrix4d& similarity);

// Positions moved by a similarity (computed in double), normals by its rotation.
void apply_similarity(PointFeatures& features, const Eigen::Matrix4d& similarity);
// The same, writing the moved features of `from` into `to` (resized to match).
void apply_similarity(const PointFeatures& from, const Eigen::Matrix4d& similarity,
                      PointFeatures& to);

}  // namespace meshreg
