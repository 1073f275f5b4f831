// run_mesh_write on whatever the fuzzer makes of its bytes (any vertices, normals, colours and
// triangles, degenerate and non-manifold ones included, in every format and encoding), then
// run_mesh_read on the file written: what the writer accepts must read back, with the same
// vertices and faces where the format keeps them as given (all but STL, which stores facets:
// there each facet's corners come back on the positions written).

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>

#include "common/exchange/exchange_error.h"
#include "common/mesh_read/run_mesh_read.h"
#include "common/mesh_write/run_mesh_write.h"
#include "fuzz_input.h"

using namespace meshreg;
using namespace meshreg::fuzz;

namespace {

template <class Matrix>
Matrix matrix_of(const std::vector<typename Matrix::Scalar>& values, Eigen::Index rows) {
  Matrix m(rows, Matrix::ColsAtCompileTime);
  if (m.size() > 0) std::memcpy(m.data(), values.data(), sizeof(values[0]) * values.size());
  return m;
}

template <class Matrix>
bool same_bits(const Matrix& a, const Matrix& b) {
  return a.rows() == b.rows() && a.cols() == b.cols() &&
         (a.size() == 0 || std::memcmp(a.data(), b.data(), sizeof(a(0)) * a.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const char* extensions[] = {"obj", "ply", "off", "stl"};
  const std::string extension = extensions[input.up_to(3)];
  const MeshEncoding encoding = input.flag() ? MeshEncoding::binary : MeshEncoding::ascii;
  const size_t n = input.rows(48);
  const size_t m = input.rows(64);
  const VertexMatrix positions = matrix_of<VertexMatrix>(input.features(n, 3), n);
  const TriangleIndices faces = matrix_of<TriangleIndices>(input.faces(m, n), m);
  const bool has_normals = input.flag();
  const VertexMatrix normals = matrix_of<VertexMatrix>(input.features(n, 3), n);
  const bool has_colours = input.flag();
  ColourMatrix colours(n, 3);
  for (Eigen::Index e = 0; e < colours.size(); ++e) colours.data()[e] = input.byte();

  static const std::string stem =
      (std::filesystem::temp_directory_path() / ("mesh-file-fuzz-" + std::to_string(getpid())))
          .string();
  const std::string path = stem + "." + extension;
  std::filesystem::remove(path);
  bool written = false;
  try {
    run_mesh_write(path, positions, faces, has_normals ? &normals : nullptr,
                   has_colours ? &colours : nullptr, encoding);
    written = true;
  } catch (const ExchangeError&) {
    require(!std::filesystem::exists(path), "a rejected write left a file");
  } catch (const std::bad_alloc&) {
  }
  // An empty mesh is written but has nothing to read back, nor has an STL file without facets.
  if (written && n > 0 && (extension != "stl" || m > 0)) {
    try {
      const MeshFileContents read = run_mesh_read(path);
      if (extension == "obj") {
        // OpenMesh's OBJ writer prints 16 decimals in fixed notation: below magnitudes of
        // 1e-7 fewer than nine significant digits are left, below 5e-17 none.
        require(read.positions.rows() == positions.rows(), "vertices did not read back");
        for (Eigen::Index e = 0; e < positions.size(); ++e) {
          const double x = positions.data()[e], y = read.positions.data()[e];
          require(std::fabs(y - x) <= 1e-16 + 6e-8 * std::fabs(x),
                  "positions did not read back to the decimals written");
        }
      } else if (extension != "stl") {
        require(same_bits(read.positions, positions), "positions did not read back as written");
      }
      if (extension == "stl") {
        // Facets keep their order and their corners' positions, repeated corners included.
        require(read.faces.rows() == faces.rows(), "facets did not read back");
        for (Eigen::Index t = 0; t < faces.rows(); ++t) {
          for (int k = 0; k < 3; ++k) {
            const VertexMatrix got = read.positions.row(read.faces(t, k));
            const VertexMatrix given = positions.row(faces(t, k));
            require(same_bits(got, given), "a facet's corner did not read back as written");
          }
        }
      } else {
        require(read.faces.rows() == faces.rows() && read.faces == faces,
                "faces did not read back as written");
      }
    } catch (const ExchangeError& error) {
      std::fprintf(stderr, "%s: %s\n", error.identifier().c_str(), error.what());
      require(false, "a file that mesh_write wrote could not be read back");
    }
  }
  std::filesystem::remove(path);
  return 0;
}
