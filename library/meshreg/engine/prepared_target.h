#pragma once

// The target of a registration, prepared once and reused by every round and both stages: its
// frame, its features (positions in the frame, unit vertex normals), its rim flags and the k-d
// tree of its features that every round's correspondences search.

#include <memory>

#include "meshreg/core/matrix_types.h"
#include "meshreg/engine/unit_frame.h"
#include "meshreg/spatial/nearest_neighbour_index.h"

namespace meshreg {

struct Landmarks;
struct LandmarkAnchors;

class PreparedTarget {
 public:
  // Checks the mesh (finite positions, faces within the vertices, at least one triangle; errors
  // "<owner>:<mnemonic>") and prepares it. `owner` names the caller in error identifiers.
  PreparedTarget(const VertexMatrix& vertices, const TriangleIndices& faces,
                 const char* owner = "registration");

  const UnitFrame& frame() const { return frame_; }
  // N x 6: positions in the frame, unit vertex normals.
  const PointFeatures& features() const { return features_; }
  // 1 for a vertex that may be matched, 0 on the rim of a hole (no point is pulled onto a rim).
  const WeightVector& flags() const { return flags_; }
  Eigen::Index size() const { return features_.rows(); }
  // Area of the target's triangles in the frame.
  double area() const { return area_; }
  // Over the six features (position and normal together).
  const std::shared_ptr<const NearestNeighbourIndex<6>::Tree>& tree() const { return tree_; }

 private:
  UnitFrame frame_;
  PointFeatures features_;
  WeightVector flags_;
  double area_ = 0.0;
  std::shared_ptr<const NearestNeighbourIndex<6>::Tree> tree_;
};

// The features of a mesh in a frame: positions moved into it, unit vertex normals.
PointFeatures features_in_frame(const VertexMatrix& vertices, const TriangleIndices& faces,
                                const UnitFrame& frame);

// 1 off the rim, 0 on it.
WeightVector off_rim_flags(const TriangleIndices& faces, Eigen::Index vertex_count);

// Throws RegistrationError "<owner>:<mnemonic>" unless the mesh is usable by a registration: N x 3
// finite positions, M >= 1 triangles with corners in 0 .. N-1, and at least `minimum_vertices`
// vertices. `role` names the mesh in messages ("floating mesh", "target mesh").
void check_registration_mesh(const char* owner, const char* role, const VertexMatrix& vertices,
                             const TriangleIndices& faces, Eigen::Index minimum_vertices);

// Throws RegistrationError "<owner>:tooFewVertices" when a mesh has fewer than `minimum` vertices
// (the correspondences need as many points as neighbours are searched).
void require_vertex_count(const char* owner, const char* role, Eigen::Index count,
                          Eigen::Index minimum);

// What both stages check before they start: a usable floating mesh with at least as many
// vertices as neighbours are searched in it (symmetric correspondences search it too), a target
// with at least that many, and landmarks (when given) that fit the floating mesh; returns the
// landmarks' anchors on the floating mesh (none without landmarks).
LandmarkAnchors check_stage_inputs(const char* owner, const VertexMatrix& floating_vertices,
                                   const TriangleIndices& floating_faces,
                                   const PreparedTarget& target, int neighbours, bool symmetric,
                                   const Landmarks* landmarks);

// The thread count of a stage: `requested` when positive, else (without a count of the caller's)
// one sized by the larger of the two point sets (see sized_thread_count); 0 keeps the count in
// force.
int stage_thread_count(int requested, const VertexMatrix& floating_vertices,
                       const PreparedTarget& target);

}  // namespace meshreg
