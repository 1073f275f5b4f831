#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "meshreg/core/matrix_types.h"
#include "meshreg/core/message_sink.h"
#include "meshreg/modules/surface_warp/mesh_bridge.h"

namespace meshreg {

// Recomputes the vertex normals of a surface whose points move while its triangles stay: the
// connectivity is taken once, and every update then works on flat arrays.
//
// An update gives exactly the bits of the OpenMesh path of the mesh bridge
// (add_features_to_openmesh once, then eigen_features_to_openmesh on every update): the same
// faces are left out (those OpenMesh refuses as non-manifold, those naming a row outside
// 0 .. N-1 or a row twice, with the same messages when the surface is set), each face normal is
// formed from its corners in OpenMesh's order with OpenMesh's arithmetic, each vertex sums the
// unit normals of its faces in the order OpenMesh's vertex-face circulator visits them, and one
// orientation decision is taken for the whole surface from the normals the rows carried in.
//
// Usage: set_surface(features, faces) once (it reads the positions only to build the mesh it
// takes the connectivity from), then update(features) after every move, with the same row
// count. The first update takes the connectivity off the mesh and lets the mesh go; every update
// runs on flat arrays, on the threads in force (core/threads.h), with the same result for every
// count.
class VertexNormalUpdater {
 public:
  VertexNormalUpdater() = default;

  void set_surface(const PointFeatures& features, const TriangleIndices& faces);

  // Overwrites columns 3 to 5 of every row with the normal of its vertex, oriented against the
  // normals the rows held before. The row count must be the vertex count of the surface; a
  // different count leaves the features unchanged, with a warning.
  void update(PointFeatures& features);

  // Also receives every message (nullptr: none but messages()); not owned.
  void set_message_sink(MessageSink* sink) { messages_.forward_to(sink); }
  // The warning lines (source "surface_warp") since the surface was set: faces left out, row
  // counts that do not match.
  const std::vector<Message>& messages() const { return messages_.messages(); }

  Eigen::Index vertex_count() const { return vertex_count_; }
  // Faces kept: those the mesh took.
  Eigen::Index face_count() const { return face_count_; }

 private:
  // Reads corners and circulation orders off the mesh, then drops it.
  void take_connectivity();

  // The mesh until the first update, then nothing.
  std::unique_ptr<TriangleMesh> mesh_;
  Eigen::Index vertex_count_ = 0;
  Eigen::Index face_count_ = 0;
  // Three rows per kept face, in the order the face normal is formed from.
  std::vector<int32_t> corners_;
  // The kept faces around vertex i: face_lists_[face_offsets_[i] .. face_offsets_[i + 1]).
  std::vector<int64_t> face_offsets_;
  std::vector<int32_t> face_lists_;
  // Scratch of an update: one unit normal per face and per vertex.
  Eigen::Matrix<float, 3, Eigen::Dynamic> face_normals_;
  Eigen::Matrix<float, 3, Eigen::Dynamic> vertex_normals_;
  MessageList messages_;
};

}  // namespace meshreg
