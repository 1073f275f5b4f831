#pragma once

// Optimal-step non-rigid ICP (Amberg, Romdhani and Vetter, CVPR 2007), written for the accuracy
// table as a peer of the engine's non-rigid stage: every template vertex carries its own affine
// map (a 4 x 3 block of the unknown X), and each step minimises in closed form
//
//   || alpha (M kron G) X ||^2 + || W (D X - U) ||^2
//
// where M is the template's edge-vertex incidence matrix (the affine maps of neighbours should
// agree), G = diag(1, 1, 1, gamma) weighs the translation against the linear part, D holds the
// template's positions in homogeneous coordinates (D X is the deformed template), U the closest
// target points and W their trust (0 on the target's rim or where the normals disagree). For every
// stiffness alpha of a falling schedule the steps repeat until X settles, so the template first
// moves nearly as a whole and then follows ever finer detail. The normal equations are one sparse
// symmetric system whose pattern never changes: it is analysed once and factorised per step.

#include <vector>

#include "meshreg/core/matrix_types.h"

namespace meshreg::bench {

struct NicpOptions {
  std::vector<double> stiffness = {100, 65, 40, 25, 16, 10, 6.5, 4, 2.5, 1.6, 1};
  double gamma = 1.0;                  // weight of the translation column in the stiffness term
  int steps_per_stiffness = 20;        // at most, for one alpha ...
  double tolerance = 1e-4;             // ... until no vertex moves by this share of the diagonal
  double normal_angle_degrees = 60.0;  // pairs whose normals disagree by more carry no weight
};

// The template (vertices, faces) deformed onto the target surface. The template must have
// triangles; positions are in the target's units.
VertexMatrix optimal_step_nicp(const VertexMatrix& template_vertices,
                               const TriangleIndices& template_faces,
                               const VertexMatrix& target_vertices,
                               const TriangleIndices& target_faces,
                               const NicpOptions& options = NicpOptions());

}  // namespace meshreg::bench
