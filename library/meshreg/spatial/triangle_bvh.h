#pragma once

// A bounding-volume hierarchy over the triangles of a mesh for exact closest-point queries.
//
// Built top-down: every node splits its triangles at the median of their centroids along the
// longest side of the centroids' bounding box, so the tree is balanced (depth about
// log2(triangles / leaf size)) whatever the input. Each node holds the boxes of both children, so
// one node read gives both distances the search orders its descent by. The search goes to the
// nearer child first and drops every box farther than the best triangle found so far; every
// triangle is tested with the exact double-precision closest point, so the answer is the same as
// testing all triangles: the smallest distance, ties going to the lowest triangle index.

#include <cstdint>
#include <vector>

#include "meshreg/core/matrix_types.h"
#include "meshreg/spatial/triangle_closest_point.h"

namespace meshreg {

class TriangleBvh {
 public:
  // The closest surface point of a query.
  struct Hit {
    int32_t triangle = -1;  // row of the faces; -1 when there are no triangles
    double squared_distance = 0;
    TrianglePoint closest;  // the point and its weights on the triangle's corners, in face order
  };

  TriangleBvh() = default;
  // The surface is copied; face indices must lie in 0 .. rows(vertices) - 1.
  TriangleBvh(const VertexMatrix& vertices, const TriangleIndices& faces);

  Eigen::Index triangle_count() const { return static_cast<Eigen::Index>(triangle_of_.size()); }

  // Never throws and allocates nothing, so it may run in parallel regions. squared_distance is
  // infinity when there are no triangles.
  Hit closest_point(const Eigen::Vector3d& p) const;

 private:
  // A child of a node: an inner node (count 0, first = node index) or a leaf of `count`
  // consecutive triangles starting at `first`.
  struct Child {
    int32_t first = 0;
    int32_t count = 0;
  };
  struct alignas(64) Node {
    float lower[2][3];
    float upper[2][3];
    Child child[2];
  };
  struct Box {
    float lower[3];
    float upper[3];
  };
  struct Builder;

  Eigen::Vector3d corner(int32_t slot, int c) const {
    const float* f = &corners_[9 * static_cast<size_t>(slot) + 3 * c];
    return Eigen::Vector3d(f[0], f[1], f[2]);
  }

  std::vector<Node> nodes_;
  Box root_box_{};
  Child root_{};
  // The triangles in leaf order: nine coordinates each (corners in face order), and their rows.
  std::vector<float> corners_;
  std::vector<int32_t> triangle_of_;
};

}  // namespace meshreg
