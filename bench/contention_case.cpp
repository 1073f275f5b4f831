// One stage of the engine on one scene of rigid_scenes.h, timed as one whole call: wall time and
// the CPU time of the whole process (every thread, user and system) over the same interval, for
// bench/contention, which runs it on 1 and all CPUs, idle and with other work on the machine.
//
// Usage: contention_case <stage> <points> <threads> [<directory>]
//   stage: rigid (default options: global start on), local (global start off), nonrigid (default
//          options, from the template's true pose), export (writes the scene into <directory> as
//          raw float32 / int32 arrays for the Open3D run and exits)
//   threads: the stage's `threads` option (0: the default, every CPU the process may use)
// Prints one line: wall=<s> cpu=<s> rounds=<n> error=<mean edge lengths> layer=<threading layer>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "meshreg/core/worker_pool.h"
#include "meshreg/engine/nonrigid/nonrigid_registration.h"
#include "meshreg/engine/rigid/rigid_registration.h"
#include "rigid_scenes.h"

namespace {

using namespace meshreg;
using namespace meshreg::bench;

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + 1e-6 * t.tv_usec; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

template <class Matrix>
bool write_raw(const std::string& path, const Matrix& m) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(m.data()),
            static_cast<std::streamsize>(m.size() * sizeof(typename Matrix::Scalar)));
  out.close();
  return static_cast<bool>(out);
}

// Row-major copies, as NumPy reads them back with fromfile(...).reshape(-1, 3).
bool export_scene(const RigidScene& scene, const std::string& directory) {
  using RowVertices = Eigen::Matrix<float, Eigen::Dynamic, 3, Eigen::RowMajor>;
  std::ofstream spacing(directory + "/spacing.txt");
  spacing.precision(17);
  spacing << scene.spacing << "\n";
  spacing.close();
  return spacing && write_raw(directory + "/target.f32", RowVertices(scene.target_vertices)) &&
         write_raw(directory + "/floating.f32", RowVertices(scene.floating_vertices)) &&
         write_raw(directory + "/truth.f32", RowVertices(scene.truth));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: contention_case rigid|local|nonrigid|export <points> <threads>"
                 " [<directory>]\n");
    return 2;
  }
  const std::string stage = argv[1];
  const long long points = std::atoll(argv[2]);
  const int threads = std::atoi(argv[3]);
  const RigidScene scene = make_rigid_scene(points);
  if (stage == "export") {
    if (argc < 5 || !export_scene(scene, argv[4])) {
      std::fprintf(stderr, "contention_case: could not write the scene\n");
      return 1;
    }
    return 0;
  }

  RegistrationResult result;
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = process_cpu_seconds();
  if (stage == "nonrigid") {
    NonrigidOptions options;
    options.verbose = false;
    options.threads = threads;
    result = register_nonrigid(scene.truth, scene.floating_faces, scene.target_vertices,
                               scene.target_faces, options);
  } else if (stage == "rigid" || stage == "local") {
    RigidOptions options;
    options.verbose = false;
    options.threads = threads;
    options.global_start = stage == "rigid";
    result = register_rigid(scene.floating_vertices, scene.floating_faces, scene.target_vertices,
                            scene.target_faces, options);
  } else {
    std::fprintf(stderr, "contention_case: unknown stage %s\n", stage.c_str());
    return 2;
  }
  const double cpu = process_cpu_seconds() - cpu_start;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double error = rms_error(result.vertices, scene.truth) / scene.spacing;
  std::printf("wall=%.6f cpu=%.6f rounds=%zu error=%.4f layer=%s\n", wall, cpu,
              result.iterations.size(), error, threading_layer());
  return 0;
}
