/*
 * Checks meshes before a registration uses them and turns the target into what the rounds search:
 * six features per vertex, rim flags, a surface area and a k-d tree. The constructor runs the
 * check first, because the steps after it index vertices by the faces' corners without looking
 * again. The frame comes next, then the features in it, and the area and tree last, since both
 * read the features. The stage check reuses the same mesh and count tests with the stage's own
 * neighbour count.
 */
#include "meshreg/engine/prepared_target.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "meshreg/core/parallel_chunks.h"
#include "meshreg/core/registration_error.h"
#include "meshreg/core/threads.h"
#include "meshreg/core/value_checks.h"
#include "meshreg/engine/landmarks.h"
#include "meshreg/mesh/rim_vertices.h"
#include "meshreg/mesh/surface_area.h"
#include "meshreg/mesh/vertex_normals.h"

namespace meshreg {

// A count equal to the minimum passes: with a minimum of 3, three vertices are enough and two
// throw.
void require_vertex_count(const char* owner, const char* role, Eigen::Index count,
                          Eigen::Index minimum) {
  if (count >= minimum) return;
  throw RegistrationError(std::string(owner) + ":tooFewVertices",
                          std::string("The ") + role + " needs at least " +
                              std::to_string(minimum) + " vertices; it has " +
                              std::to_string(count) + ".");
}

// The tests run from cheap to costly and stop at the first failure, so a mesh with several faults
// reports just one. Without faces it throws before any vertex is read.
void check_registration_mesh(const char* owner, const char* role, const VertexMatrix& vertices,
                             const TriangleIndices& faces, Eigen::Index minimum_vertices) {
  const std::string prefix = std::string(owner) + ":";
  const std::string name = std::string("The ") + role;
  if (faces.rows() == 0) {
    throw RegistrationError(prefix + "emptyMesh", name + " has no triangles.");
  }
  require_vertex_count(owner, role, vertices.rows(), minimum_vertices);
  // Positions are fields, as the value checks give them, so that each host shows them in its
  // own numbering.
  for (Eigen::Index r = 0; r < vertices.rows(); ++r) {
    for (int c = 0; c < 3; ++c) {
      if (!std::isfinite(vertices(r, c))) {
        throw RegistrationError(
            prefix + "nonFinite", element_at(r, c),
            {name + "'s vertices must hold finite values; ", ErrorSlot::element,
             std::string(" is ") + (std::isnan(vertices(r, c)) ? "NaN" : "Inf") + "."});
      }
    }
  }
  for (Eigen::Index f = 0; f < faces.rows(); ++f) {
    for (int c = 0; c < 3; ++c) {
      const int32_t corner = faces(f, c);
      // The highest corner allowed is one less than the vertex count: with 5 vertices, 4 passes
      // while 5 and -1 throw.
      if (corner < 0 || corner >= vertices.rows()) {
        throw RegistrationError(prefix + "faceIndex", element_at(f, c),
                                {name + "'s faces must hold zero-based indices from 0 to " +
                                     std::to_string(vertices.rows() - 1) + " for its " +
                                     std::to_string(vertices.rows()) + " vertices; ",
                                 ErrorSlot::element, " is " + std::to_string(corner) + "."});
      }
    }
  }
}

PointFeatures features_in_frame(const VertexMatrix& vertices, const TriangleIndices& faces,
                                const UnitFrame& frame) {
  PointFeatures features(vertices.rows(), 6);
  // The frame is a shift and a uniform scale: the caller's positions give the same normals. Both
  // halves are serial passes over the whole mesh, side by side on two threads.
  for_each_task(2, [&](int64_t half, int) {
    // The two tasks write separate columns, 0 to 2 and 3 to 5, of a matrix sized beforehand, so
    // they need no lock.
    if (half == 0) {
      features.leftCols<3>() = frame.to_frame(vertices);
    } else {
      features.rightCols<3>() = vertex_normals(vertices, faces);
    }
  });
  return features;
}

WeightVector off_rim_flags(const TriangleIndices& faces, Eigen::Index vertex_count) {
  const std::vector<bool> rim = rim_vertices(faces, vertex_count);
  WeightVector flags(vertex_count);
  for (Eigen::Index v = 0; v < vertex_count; ++v)
    flags[v] = rim[static_cast<size_t>(v)] ? 0.0f : 1.0f;
  return flags;
}

PreparedTarget::PreparedTarget(const VertexMatrix& vertices, const TriangleIndices& faces,
                               const char* owner) {
  check_registration_mesh(owner, "target mesh", vertices, faces, 1);
  // The rim does not depend on the frame: it is found beside the features.
  for_each_task(2, [&](int64_t part, int) {
    // The features need the finished frame, so these two lines stay in one task and in this order;
    // the flags need neither.
    if (part == 0) {
      frame_ = UnitFrame::of_target(vertices, faces);
      features_ = features_in_frame(vertices, faces, frame_);
    } else {
      flags_ = off_rim_flags(faces, vertices.rows());
    }
  });
  // Both lines wait until the tasks have ended, as they read the features. The area is taken from
  // the moved positions, which puts it in frame units.
  area_ = surface_area(features_.leftCols<3>(), faces);
  tree_ = NearestNeighbourIndex<6>::build_tree(features_);
}

LandmarkAnchors check_stage_inputs(const char* owner, const VertexMatrix& floating_vertices,
                                   const TriangleIndices& floating_faces,
                                   const PreparedTarget& target, int neighbours, bool symmetric,
                                   const Landmarks* landmarks) {
  const auto k = static_cast<Eigen::Index>(neighbours);
  // With 3 neighbours, symmetric matching refuses a floating mesh of 2 vertices, while one-way
  // matching accepts it because it searches the target alone.
  check_registration_mesh(owner, "floating mesh", floating_vertices, floating_faces,
                          symmetric ? k : 1);
  // The target was built with a minimum of 1, before a neighbour count was given, so its size is
  // tested again here.
  require_vertex_count(owner, "target mesh", target.size(), k);
  if (!landmarks) return LandmarkAnchors();
  return anchor_landmarks(owner, *landmarks, floating_vertices, floating_faces);
}

int stage_thread_count(int requested, const VertexMatrix& floating_vertices,
                       const PreparedTarget& target) {
  if (requested > 0) return requested;
  return sized_thread_count(std::max<long long>(floating_vertices.rows(), target.size()));
}

}  // namespace meshreg
