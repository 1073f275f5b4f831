#include "mesh/mesh_decimation.h"

// OpenMesh's property arrays append default-constructed vectors, whose elements are left
// uninitialised on purpose; GCC 12 reports that wherever the mesh templates are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>
#include <OpenMesh/Tools/Decimater/DecimaterT.hh>
#include <OpenMesh/Tools/Decimater/ModQuadricT.hh>
#include <OpenMesh/Tools/Decimater/Observer.hh>
#pragma GCC diagnostic pop
#include <vector>

#include "core/cancellation.h"

namespace registration {

namespace {

// Asks the host every few thousand collapses whether to stop; the decimater then ends its loop
// and the interruption is raised once it has returned, outside OpenMesh's code.
class InterruptObserver : public OpenMesh::Decimater::Observer {
 public:
  InterruptObserver() : Observer(2000) {}
  void notify(size_t) override {
    if (!interrupted_) interrupted_ = interrupt_requested();
  }
  bool abort() const override { return interrupted_; }
  void rethrow() const {
    if (interrupted_) raise_interrupted();
  }

 private:
  bool interrupted_ = false;
};

}  // namespace

DecimatedMesh decimate_mesh(const VertexMatrix& vertices, const TriangleIndices& faces,
                            size_t vertex_count) {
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
  for (Eigen::Index t = 0; t < faces.rows(); ++t) {
    interrupt_check.tick();
    const int32_t a = faces(t, 0), b = faces(t, 1), c = faces(t, 2);
    // OpenMesh cannot link a triangle that names one vertex twice: it fails an assertion and
    // aborts the process rather than refuse it. Such a triangle has no area to keep.
    if (a == b || b == c || a == c) continue;
    mesh.add_face(handles[a], handles[b], handles[c]);
  }

  OpenMesh::Decimater::DecimaterT<Mesh> decimater(mesh);
  OpenMesh::Decimater::ModQuadricT<Mesh>::Handle quadric;
  decimater.add(quadric);
  decimater.module(quadric).unset_max_err();
  decimater.initialize();
  InterruptObserver observer;
  decimater.set_observer(&observer);
  poll_interrupt();
  decimater.decimate_to(vertex_count);
  decimater.set_observer(nullptr);
  observer.rethrow();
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

}  // namespace registration
