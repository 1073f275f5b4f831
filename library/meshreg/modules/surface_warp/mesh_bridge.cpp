#include "meshreg/modules/surface_warp/mesh_bridge.h"

#include <algorithm>
#include <string>
#include <vector>

#include "meshreg/core/cancellation.h"
#include "meshreg/io/openmesh_messages.h"

namespace meshreg {

namespace {

void warn(MessageSink* sink, std::string text) {
  if (sink != nullptr)
    sink->receive(Message{MessageKind::warning, "surface_warp", std::move(text)});
}

}  // namespace

void convert_eigen_to_openmesh(const PointFeatures& features, const TriangleIndices& faces,
                               TriangleMesh& mesh, MessageSink* sink) {
  add_features_to_openmesh(features, faces, mesh, sink);
  recompute_vertex_normals(features, mesh);
}

void add_features_to_openmesh(const PointFeatures& features, const TriangleIndices& faces,
                              TriangleMesh& mesh, MessageSink* sink) {
  if (mesh.n_vertices() > 0)
    warn(sink, "convert_eigen_to_openmesh expects an empty mesh as input!");

  const Eigen::Index n = features.rows();
  // Room for all vertices, faces and (as on a closed surface, where every edge has two faces)
  // edges at once, instead of growing the mesh's arrays face by face.
  const auto m = static_cast<size_t>(faces.rows());
  mesh.reserve(mesh.n_vertices() + static_cast<size_t>(n), mesh.n_edges() + (3 * m + 1) / 2,
               mesh.n_faces() + m);
  // Linking a million triangles takes a good part of a second; a stop request leaves the mesh
  // half built, which its owner then throws away.
  PeriodicInterruptCheck interrupt_check(1 << 16);
  // OpenMesh writes to its process-wide error log; on this thread its lines come here instead.
  OpenMeshMessages openmesh_lines;
  std::vector<TriangleMesh::VertexHandle> handles;
  handles.reserve(static_cast<size_t>(n));
  for (Eigen::Index i = 0; i < n; ++i) {
    interrupt_check.tick();
    handles.push_back(
        mesh.add_vertex(TriangleMesh::Point(features(i, 0), features(i, 1), features(i, 2))));
  }

  for (Eigen::Index t = 0; t < faces.rows(); ++t) {
    interrupt_check.tick();
    const int32_t a = faces(t, 0), b = faces(t, 1), c = faces(t, 2);
    bool in_range = true;
    for (int32_t corner : {a, b, c}) {
      if (corner < 0 || corner >= n) {
        warn(sink, "convert_eigen_to_openmesh skips face " + std::to_string(t) + ": vertex index " +
                       std::to_string(corner) + " lies outside 0 .. " + std::to_string(n - 1) +
                       ".");
        in_range = false;
        break;
      }
    }
    if (!in_range) continue;
    // OpenMesh cannot link a triangle that names one vertex twice: it would abort or corrupt
    // the connectivity rather than refuse it.
    if (a == b || b == c || a == c) {
      warn(sink, "convert_eigen_to_openmesh skips face " + std::to_string(t) +
                     ": it names a vertex more than once.");
      continue;
    }
    const TriangleMesh::VertexHandle corners[3] = {handles[a], handles[b], handles[c]};
    // A refused face is left out; OpenMesh says why on its error log, which is taken here.
    mesh.add_face(corners, 3);
    for (std::string& line : openmesh_lines.take_lines()) warn(sink, std::move(line));
  }
}

void eigen_features_to_openmesh(TriangleMesh& mesh, PointFeatures& features, MessageSink* sink) {
  const Eigen::Index vertex_count = static_cast<Eigen::Index>(mesh.n_vertices());
  if (features.rows() != vertex_count) {
    warn(sink,
         "Number of rows does not correspond with number of vertices when calling "
         "eigen_features_to_openmesh()");
  }
  const Eigen::Index paired = std::min(features.rows(), vertex_count);

  for (Eigen::Index i = 0; i < paired; ++i) {
    mesh.set_point(TriangleMesh::VertexHandle(static_cast<int>(i)),
                   TriangleMesh::Point(features(i, 0), features(i, 1), features(i, 2)));
  }

  recompute_vertex_normals(features, mesh);

  for (Eigen::Index i = 0; i < paired; ++i) {
    const TriangleMesh::Normal& normal =
        mesh.normal(TriangleMesh::VertexHandle(static_cast<int>(i)));
    features(i, 3) = normal[0];
    features(i, 4) = normal[1];
    features(i, 5) = normal[2];
  }
}

void recompute_vertex_normals(const PointFeatures& reference, TriangleMesh& mesh) {
  mesh.request_face_normals();
  mesh.request_vertex_normals();
  mesh.update_normals();
  mesh.release_face_normals();

  // One decision for the whole surface, so a consistently wound mesh keeps consistent normals
  // whichever way its triangles turn. It is taken from the agreement of each vertex's new normal
  // with the normal its row carried, summed over the surface: the mean normals themselves nearly
  // cancel on a closed surface, and comparing them would orient it by rounding noise. A zero or
  // NaN agreement leaves the normals as computed.
  const Eigen::Index paired = std::min<Eigen::Index>(reference.rows(), mesh.n_vertices());
  float agreement = 0.0f;
  for (Eigen::Index i = 0; i < paired; ++i) {
    const TriangleMesh::Normal& normal =
        mesh.normal(TriangleMesh::VertexHandle(static_cast<int>(i)));
    agreement +=
        reference(i, 3) * normal[0] + reference(i, 4) * normal[1] + reference(i, 5) * normal[2];
  }
  if (agreement < 0.0f) {
    for (const TriangleMesh::VertexHandle vertex : mesh.vertices()) {
      mesh.set_normal(vertex, mesh.normal(vertex) * -1.0f);
    }
  }
}

}  // namespace meshreg
