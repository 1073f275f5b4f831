#include "meshreg/modules/surface_warp/vertex_normal_updater.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "meshreg/core/parallel_chunks.h"
#include "meshreg/modules/surface_warp/mesh_bridge.h"

namespace meshreg {

namespace {

// Faces or vertices per chunk of work.
constexpr int64_t chunk_size = 8192;

// Runs body(i) for i in [0, n) in fixed chunks on the threads in force.
template <class Body>
void for_each_index(int64_t n, Body body) {
  for_each_chunk(n, chunk_size, [&](int64_t begin, int64_t end) {
    for (int64_t i = begin; i < end; ++i) body(i);
  });
}

// |v|, as OpenMesh's norm: (x^2 + y^2) + z^2 in single precision.
inline float norm(float x, float y, float z) {
  return std::sqrt(x * x + y * y + z * z);
}

}  // namespace

void VertexNormalUpdater::set_surface(const PointFeatures& features, const TriangleIndices& faces) {
  // The mesh decides which faces it takes, and in which order it visits corners and faces.
  mesh_.reset();
  corners_.clear();
  face_offsets_.clear();
  face_lists_.clear();
  vertex_count_ = 0;
  face_count_ = 0;
  messages_.clear();
  // Built aside: a build stopped on request leaves the updater empty, not half linked.
  auto mesh = std::make_unique<TriangleMesh>();
  add_features_to_openmesh(features, faces, *mesh, &messages_);
  mesh_ = std::move(mesh);
  vertex_count_ = static_cast<Eigen::Index>(mesh_->n_vertices());
  face_count_ = static_cast<Eigen::Index>(mesh_->n_faces());
}

void VertexNormalUpdater::take_connectivity() {
  // The circulators only read the mesh, so faces and vertices are walked in parallel.
  const TriangleMesh& mesh = *mesh_;
  corners_.assign(3 * mesh.n_faces(), 0);
  for_each_index(face_count_, [&](int64_t f) {
    int count = 0;
    const TriangleMesh::FaceHandle face(static_cast<int>(f));
    for (auto corner = mesh.cfv_iter(face); corner.is_valid() && count < 3; ++corner, ++count) {
      corners_[static_cast<size_t>(3 * f + count)] = corner->idx();
    }
  });

  face_offsets_.assign(static_cast<size_t>(vertex_count_) + 1, 0);
  for_each_index(vertex_count_, [&](int64_t i) {
    int64_t faces = 0;
    for (auto face = mesh.cvf_iter(TriangleMesh::VertexHandle(static_cast<int>(i)));
         face.is_valid(); ++face)
      ++faces;
    face_offsets_[static_cast<size_t>(i) + 1] = faces;
  });
  for (size_t i = 1; i < face_offsets_.size(); ++i) face_offsets_[i] += face_offsets_[i - 1];
  face_lists_.assign(static_cast<size_t>(face_offsets_.back()), 0);
  for_each_index(vertex_count_, [&](int64_t i) {
    auto next = static_cast<size_t>(face_offsets_[static_cast<size_t>(i)]);
    for (auto face = mesh.cvf_iter(TriangleMesh::VertexHandle(static_cast<int>(i)));
         face.is_valid(); ++face)
      face_lists_[next++] = face->idx();
  });

  resize_or_empty(face_normals_, 3, face_count_);
  resize_or_empty(vertex_normals_, 3, vertex_count_);
  mesh_.reset();
}

void VertexNormalUpdater::update(PointFeatures& features) {
  if (features.rows() != vertex_count_) {
    messages_.send(MessageKind::warning, "surface_warp",
                   "VertexNormalUpdater: " + std::to_string(features.rows()) +
                       " rows for a surface of " + std::to_string(vertex_count_) +
                       " vertices; the normals are left as they are.");
    return;
  }
  if (mesh_) take_connectivity();
  const float* x = features.col(0).data();
  const float* y = features.col(1).data();
  const float* z = features.col(2).data();

  // Unit face normals: (p2 - p1) x (p0 - p1), divided by its length unless that is 0.
  for_each_index(face_count_, [&](int64_t f) {
    const int32_t* c = &corners_[static_cast<size_t>(3 * f)];
    const float ux = x[c[2]] - x[c[1]], uy = y[c[2]] - y[c[1]], uz = z[c[2]] - z[c[1]];
    const float vx = x[c[0]] - x[c[1]], vy = y[c[0]] - y[c[1]], vz = z[c[0]] - z[c[1]];
    float nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    const float length = norm(nx, ny, nz);
    if (length != 0.0f) {
      const float inverse = 1.0f / length;
      nx *= inverse;
      ny *= inverse;
      nz *= inverse;
    } else {
      nx = ny = nz = 0.0f;
    }
    face_normals_.col(f) << nx, ny, nz;
  });

  // Vertex normals: the face normals summed from +0 in circulation order, then normalised.
  for_each_index(vertex_count_, [&](int64_t i) {
    float sx = 0.0f, sy = 0.0f, sz = 0.0f;
    const int64_t end = face_offsets_[static_cast<size_t>(i) + 1];
    for (int64_t k = face_offsets_[static_cast<size_t>(i)]; k < end; ++k) {
      const float* n = face_normals_.col(face_lists_[static_cast<size_t>(k)]).data();
      sx += n[0];
      sy += n[1];
      sz += n[2];
    }
    const float length = norm(sx, sy, sz);
    if (length != 0.0) {
      const float inverse = 1.0f / length;
      sx *= inverse;
      sy *= inverse;
      sz *= inverse;
    }
    vertex_normals_.col(i) << sx, sy, sz;
  });

  // One orientation for the whole surface (see recompute_vertex_normals): the agreement with
  // the normals the rows carry, summed in row order.
  float agreement = 0.0f;
  for (Eigen::Index i = 0; i < vertex_count_; ++i) {
    const float* n = vertex_normals_.col(i).data();
    agreement += features(i, 3) * n[0] + features(i, 4) * n[1] + features(i, 5) * n[2];
  }
  const float sign = agreement < 0.0f ? -1.0f : 1.0f;
  for_each_index(vertex_count_, [&](int64_t i) {
    for (int c = 0; c < 3; ++c) {
      // Multiplying by +1 changes no bit; by -1 it flips the sign of zeros too, as OpenMesh does.
      features(i, 3 + c) = vertex_normals_(c, i) * sign;
    }
  });
}

}  // namespace meshreg
