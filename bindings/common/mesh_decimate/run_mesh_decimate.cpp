/*
 * Validates a host mesh, then hands owned copies to the library's decimation and returns its
 * result.
 */
#include "common/mesh_decimate/run_mesh_decimate.h"

#include "common/exchange/argument_checks.h"
#include "common/exchange/host_buffer.h"

namespace meshreg {

DecimatedMesh run_mesh_decimate(const float* vertices, int64_t n, const int32_t* faces, int64_t m,
                                uint64_t vertex_count, MessageSink* messages) {
  const ArgumentChecks checks("mesh_decimate");
  checks.finite_columns(1, "vertices", vertices, n, 3, 0, 2);
  // Runs before the copies, with n as the bound, so decimation receives only indices of existing
  // vertices.
  checks.face_indices(2, "faces", faces, m, n);
  return decimate_mesh(copy_in<VertexMatrix>(vertices, n), copy_in<TriangleIndices>(faces, m),
                       static_cast<size_t>(vertex_count), messages);
}

}  // namespace meshreg
