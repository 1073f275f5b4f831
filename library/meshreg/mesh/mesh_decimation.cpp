#include "meshreg/mesh/mesh_decimation.h"

// OpenMesh's property arrays append default-constructed vectors, whose elements are left
// uninitialised on purpose; GCC 12 reports that wherever the mesh templates are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>
#include <OpenMesh/Tools/Decimater/DecimaterT.hh>
#include <OpenMesh/Tools/Decimater/ModQuadricT.hh>
#include <OpenMesh/Tools/Decimater/Observer.hh>
#pragma GCC diagnostic pop
#include <cstdint>
#include <string>
#include <vector>

#include "meshreg/core/cancellation.h"
#include "meshreg/io/openmesh_messages.h"

namespace meshreg {

namespace {

// The quadric error, asking the caller every few thousand evaluations whether to stop. Before
// the first collapse, the decimater evaluates every edge of the mesh, which takes seconds at 10^6
// vertices; then every collapse evaluates the edges around it again. Once stopped, every vertex
// is locked, so that what is left of that first pass skips each edge at once, and the observer
// below ends the collapses. The interruption is raised once the decimater has returned, outside
// OpenMesh's code.
template <class Mesh>
class InterruptibleQuadric : public OpenMesh::Decimater::ModQuadricT<Mesh> {
 public:
  using Base = OpenMesh::Decimater::ModQuadricT<Mesh>;
  using Handle = OpenMesh::Decimater::ModHandleT<InterruptibleQuadric>;

  explicit InterruptibleQuadric(Mesh& mesh) : Base(mesh) {}

  float collapse_priority(const typename Base::CollapseInfo& collapse) override {
    if (!stopped_ && interrupt_check_.requested()) stop();
    if (stopped_) return static_cast<float>(Base::ILLEGAL_COLLAPSE);
    return Base::collapse_priority(collapse);
  }

  bool stopped() const { return stopped_; }

  void stop() {
    stopped_ = true;
    for (const auto v : Base::mesh().vertices()) Base::mesh().status(v).set_locked(true);
  }

 private:
  // The non-throwing form of PeriodicInterruptCheck: no exception may pass through OpenMesh.
  struct EveryFewThousand {
    uint32_t evaluations = 0;
    bool requested() { return (++evaluations & 4095u) == 0 && interrupt_requested(); }
  };

  EveryFewThousand interrupt_check_;
  bool stopped_ = false;
};

// Asks the decimater to end its collapses once the quadric has stopped; the decimater asks
// every 2000 collapses.
template <class Quadric>
class InterruptObserver : public OpenMesh::Decimater::Observer {
 public:
  explicit InterruptObserver(Quadric& quadric) : Observer(2000), quadric_(quadric) {}
  void notify(size_t) override {
    if (!quadric_.stopped() && interrupt_requested()) quadric_.stop();
  }
  bool abort() const override { return quadric_.stopped(); }

 private:
  Quadric& quadric_;
};

}  // namespace

DecimatedMesh decimate_mesh(const VertexMatrix& vertices, const TriangleIndices& faces,
                            size_t vertex_count, MessageSink* sink) {
  using Mesh = OpenMesh::TriMesh_ArrayKernelT<>;
  Mesh mesh;
  // Linking a million triangles into the mesh takes a good part of a second on its own.
  PeriodicInterruptCheck interrupt_check(1 << 16);
  std::vector<Mesh::VertexHandle> handles;
  handles.reserve(vertices.rows());
  for (Eigen::Index i = 0; i < vertices.rows(); ++i) {
    interrupt_check.tick();
    handles.push_back(mesh.add_vertex(Mesh::Point(vertices(i, 0), vertices(i, 1), vertices(i, 2))));
  }
  // OpenMesh writes why it refuses a face to its process-wide error log; on this thread its
  // lines come here instead.
  OpenMeshMessages openmesh_lines;
  for (Eigen::Index t = 0; t < faces.rows(); ++t) {
    interrupt_check.tick();
    const int32_t a = faces(t, 0), b = faces(t, 1), c = faces(t, 2);
    // OpenMesh cannot link a triangle that names one vertex twice: it fails an assertion and
    // aborts the process rather than refuse it. Such a triangle has no area to keep.
    if (a == b || b == c || a == c) continue;
    mesh.add_face(handles[a], handles[b], handles[c]);
    for (std::string& line : openmesh_lines.take_lines()) {
      if (sink != nullptr) sink->receive(Message{MessageKind::warning, "mesh_decimate", line});
    }
  }

  OpenMesh::Decimater::DecimaterT<Mesh> decimater(mesh);
  InterruptibleQuadric<Mesh>::Handle quadric;
  decimater.add(quadric);
  decimater.module(quadric).unset_max_err();
  decimater.initialize();
  InterruptObserver<InterruptibleQuadric<Mesh>> observer(decimater.module(quadric));
  decimater.set_observer(&observer);
  poll_interrupt();
  decimater.decimate_to(vertex_count);
  decimater.set_observer(nullptr);
  if (decimater.module(quadric).stopped()) raise_interrupted();
  mesh.garbage_collection();

  DecimatedMesh result;
  result.vertices.resize(static_cast<Eigen::Index>(mesh.n_vertices()), 3);
  for (const auto v : mesh.vertices()) {
    const Mesh::Point& p = mesh.point(v);
    result.vertices.row(v.idx()) << p[0], p[1], p[2];
  }
  result.faces.resize(static_cast<Eigen::Index>(mesh.n_faces()), 3);
  for (const auto f : mesh.faces()) {
    int corner = 0;
    for (const auto v : mesh.fv_range(f)) result.faces(f.idx(), corner++) = v.idx();
  }
  return result;
}

}  // namespace meshreg
