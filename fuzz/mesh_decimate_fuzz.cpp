// run_mesh_decimate on whatever the fuzzer makes of its bytes: any vertices (coincident ones,
// NaN and huge values included), degenerate, repeated and oppositely wound triangles, indices
// outside the mesh, and any target vertex count.

#include <new>

#include "common/exchange/exchange_error.h"
#include "common/mesh_decimate/run_mesh_decimate.h"
#include "fuzz_input.h"

using namespace meshreg;
using namespace meshreg::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const size_t n = input.rows(64);
  const size_t m = input.rows(128);
  const std::vector<float> vertices = input.features(n, 3);
  const std::vector<int32_t> faces = input.faces(m, static_cast<int64_t>(n));
  const uint64_t vertex_count = input.count(n);
  try {
    const DecimatedMesh mesh =
        run_mesh_decimate(data_of(vertices), static_cast<int64_t>(n), data_of(faces),
                          static_cast<int64_t>(m), vertex_count);
    const auto kept = mesh.vertices.rows();
    require(kept <= static_cast<Eigen::Index>(n), "decimation added vertices");
    for (Eigen::Index e = 0; e < mesh.faces.size(); ++e) {
      require(mesh.faces.data()[e] >= 0 && mesh.faces.data()[e] < kept,
              "a face corner that names no vertex of the result");
    }
  } catch (const ExchangeError&) {
  } catch (const std::bad_alloc&) {
  }
  return 0;
}
