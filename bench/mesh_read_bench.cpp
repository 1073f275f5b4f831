// mesh_read: run_mesh_read of the benchmark surface written in each format, against reading the
// file's bytes into memory, which every reader does first.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench_registry.h"
#include "bench_surfaces.h"
#include "common/mesh_read/run_mesh_read.h"
#include "meshreg/io/mesh_writer.h"

namespace meshreg::bench {
namespace {

// One row per benchmark. The name goes into both the benchmark's name and the file's key, so it
// must be unique; the extension need not be, as the two PLY rows show.
struct FormatCase {
  const char* name;
  const char* extension;
  MeshEncoding encoding;
  // False for STL, which has no place for normals per vertex; Files::of then passes a null pointer
  // to write_mesh.
  bool normals;
};

const FormatCase format_cases[] = {
    {"ply_binary", "ply", MeshEncoding::binary, true},
    {"ply_ascii", "ply", MeshEncoding::ascii, true},
    {"obj", "obj", MeshEncoding::ascii, true},
    {"off", "off", MeshEncoding::ascii, true},
    {"stl_binary", "stl", MeshEncoding::binary, false},
    {"stl_ascii", "stl", MeshEncoding::ascii, false},
};

// The files, written once per format and size into a folder removed at exit.
class Files {
 public:
  // The error_code overload reports a failure instead of throwing, which a destructor must not do.
  // A folder that was never created is no error either.
  ~Files() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  // Writes the file on the first request and returns the stored path afterwards. For obj at size
  // 10000 the key is "obj_10000" and the file obj_10000.obj. The reference stays valid while other
  // files are added, because inserting into a std::map does not move its existing entries.
  const std::string& of(const FormatCase& c, int64_t size) {
    const std::string key = std::string(c.name) + "_" + std::to_string(size);
    auto found = paths_.find(key);
    if (found != paths_.end()) return found->second;
    std::filesystem::create_directories(folder_);
    const Scene& scene = scene_for(size);
    const PointFeatures& features = scene.floating.features;
    const VertexMatrix positions = features.leftCols(3);
    const VertexMatrix normals = features.rightCols(3);
    const std::string path = (folder_ / (key + "." + c.extension)).string();
    write_mesh(path, positions, scene.floating.faces, c.normals ? &normals : nullptr, nullptr,
               c.encoding);
    return paths_.emplace(key, path).first->second;
  }

 private:
  // The process id keeps two runs at the same time from sharing a folder, where the first to
  // finish would delete the other's files.
  std::filesystem::path folder_ = std::filesystem::temp_directory_path() /
                                  ("meshreg-mesh-read-bench-" + std::to_string(::getpid()));
  std::map<std::string, std::string> paths_;
};

Files files;

// The file is written before the loop, so only reading is timed. The points counter is the vertex
// count the reader returned, not the one the scene was built with.
void module(benchmark::State& state, const FormatCase& c, int64_t size) {
  const std::string& path = files.of(c, size);
  int64_t vertices = 0;
  for (auto _ : state) {
    const MeshFileContents contents = run_mesh_read(path);
    vertices = contents.positions.rows();
    benchmark::DoNotOptimize(contents.positions.data());
  }
  state.counters["points"] = static_cast<double>(vertices);
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
}

// Opening the file, asking for its size and allocating the buffer are all inside the loop, since a
// reader has to do them too.
void floor(benchmark::State& state, const FormatCase& c, int64_t size) {
  const std::string& path = files.of(c, size);
  for (auto _ : state) {
    std::ifstream stream(path, std::ios::binary);
    std::string bytes(std::filesystem::file_size(path), '\0');
    stream.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    benchmark::DoNotOptimize(bytes.data());
  }
}

// Stands after format_cases and files because objects in one file are initialised in order. The
// lambdas may keep c by reference: it names an element of the static array, which outlives the
// loop.
const bool registered = [] {
  for (const FormatCase& c : format_cases) {
    const std::string name = std::string("mesh_read_") + c.name;
    register_sizes(name + "/module", [&c](benchmark::State& s, int64_t n) { module(s, c, n); });
    register_sizes(name + "/floor", [&c](benchmark::State& s, int64_t n) { floor(s, c, n); });
  }
  return true;
}();

}  // namespace
}  // namespace meshreg::bench
