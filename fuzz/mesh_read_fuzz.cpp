// run_mesh_read on any file content. The input's first line names the format (obj, ply, off or
// stl; anything else picks one by its first byte), the rest is the file, written to a temporary
// file that the reader then opens by name as a user's call does.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "common/exchange/exchange_error.h"
#include "common/mesh_read/run_mesh_read.h"
#include "fuzz_input.h"

using namespace meshreg;
using namespace meshreg::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* end = data + size;
  const uint8_t* line_end = std::find(data, std::min(end, data + 8), '\n');
  std::string format(data, line_end);
  if (format != "obj" && format != "ply" && format != "off" && format != "stl") {
    const char* formats[] = {"obj", "ply", "off", "stl"};
    format = formats[size > 0 ? data[0] % 4 : 0];
  }
  const uint8_t* content = line_end < end ? line_end + 1 : end;

  static const std::string path =
      (std::filesystem::temp_directory_path() / ("mesh-read-fuzz-" + std::to_string(getpid())))
          .string();
  const std::string file = path + "." + format;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content), end - content);
  }
  try {
    const MeshFileContents mesh = run_mesh_read(file);
    const auto n = mesh.positions.rows();
    require(n > 0, "a mesh without vertices was accepted");
    require(mesh.normals.rows() == 0 || mesh.normals.rows() == n,
            "normals that do not match the vertices");
    for (Eigen::Index e = 0; e < mesh.faces.size(); ++e) {
      require(mesh.faces.data()[e] >= 0 && mesh.faces.data()[e] < n,
              "a face corner that names no vertex");
    }
  } catch (const ExchangeError&) {
  } catch (const std::bad_alloc&) {
  }
  std::filesystem::remove(file);
  return 0;
}
