#pragma once

// Closest point of a triangle to a point, in double precision, with its barycentric coordinates.
// Inline so that the tree search, which calls it in its innermost loop, can have it inlined.

#include <Eigen/Core>
#include <algorithm>

namespace meshreg {

struct TrianglePoint {
  Eigen::Vector3d point;
  // Weights of the corners a, b, c: point = wa a + wb b + wc c (up to rounding), each in [0, 1].
  // A weight is exactly 0 when the point lies on the edge opposite that corner, and two are
  // exactly 0 when it is a corner, so the region the point lies in can be read from them.
  Eigen::Vector3d barycentric;
};

// Closest point of triangle (a, b, c) to p, following the Voronoi regions of its corners, edges
// and face; a degenerate (collinear) triangle acts as the nearest of its three edges.
inline TrianglePoint closest_point_with_barycentric(const Eigen::Vector3d& p,
                                                    const Eigen::Vector3d& a,
                                                    const Eigen::Vector3d& b,
                                                    const Eigen::Vector3d& c) {
  using Vector = Eigen::Vector3d;
  const Vector ab = b - a, ac = c - a, ap = p - a;
  const double d1 = ab.dot(ap), d2 = ac.dot(ap);
  if (d1 <= 0 && d2 <= 0) return {a, Vector(1, 0, 0)};
  const Vector bp = p - b;
  const double d3 = ab.dot(bp), d4 = ac.dot(bp);
  if (d3 >= 0 && d4 <= d3) return {b, Vector(0, 1, 0)};
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) {
    const double denominator = d1 - d3;
    if (!(denominator > 0)) return {a, Vector(1, 0, 0)};
    const double t = d1 / denominator;
    return {a + t * ab, Vector(1 - t, t, 0)};
  }
  const Vector cp = p - c;
  const double d5 = ab.dot(cp), d6 = ac.dot(cp);
  if (d6 >= 0 && d5 <= d6) return {c, Vector(0, 0, 1)};
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) {
    const double denominator = d2 - d6;
    if (!(denominator > 0)) return {a, Vector(1, 0, 0)};
    const double t = d2 / denominator;
    return {a + t * ac, Vector(1 - t, 0, t)};
  }
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
    const double denominator = (d4 - d3) + (d5 - d6);
    if (!(denominator > 0)) return {b, Vector(0, 1, 0)};
    const double t = (d4 - d3) / denominator;
    return {b + t * (c - b), Vector(0, 1 - t, t)};
  }
  const double sum = va + vb + vc;
  if (!(sum > 0)) {
    // Degenerate (collinear) triangle: the nearest of its three edges. Edge e runs from corner
    // e to corner (e + 1) % 3.
    const Vector* corners[3] = {&a, &b, &c};
    TrianglePoint best;
    double best_squared = 0;
    for (int e = 0; e < 3; ++e) {
      const Vector& s = *corners[e];
      const Vector d = *corners[(e + 1) % 3] - s;
      const double length = d.squaredNorm();
      const double t = length > 0 ? std::clamp((p - s).dot(d) / length, 0.0, 1.0) : 0.0;
      const Vector q = s + t * d;
      const double squared = (q - p).squaredNorm();
      if (e == 0 || squared < best_squared) {
        best.point = q;
        best.barycentric.setZero();
        best.barycentric(e) = 1 - t;
        best.barycentric((e + 1) % 3) += t;
        best_squared = squared;
      }
    }
    return best;
  }
  const double v = vb / sum, w = vc / sum;
  // Rounding can leave a weight a hair outside [0, 1] on a nearly flat triangle; the weights
  // reported are kept inside.
  const double vw = std::clamp(v, 0.0, 1.0), ww = std::clamp(w, 0.0, 1.0);
  return {a + ab * v + ac * w, Vector(std::max(0.0, 1 - vw - ww), vw, ww)};
}

// The point alone; degenerate triangles are handled.
inline Eigen::Vector3d closest_point_on_triangle(const Eigen::Vector3d& p, const Eigen::Vector3d& a,
                                                 const Eigen::Vector3d& b,
                                                 const Eigen::Vector3d& c) {
  return closest_point_with_barycentric(p, a, b, c).point;
}

}  // namespace meshreg
