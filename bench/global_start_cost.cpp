// What the global start costs: one rigid registration of the demo's case (data/lion-head.off,
// template of 3000 vertices, 30 degrees, 4 % deformation) with and without it, and the same with
// a start turned by 180 degrees (which only the global start recovers).

#include <benchmark/benchmark.h>

#include <string>

#include "engine/rigid_registration.h"
#include "mesh_read/run_mesh_read.h"
#include "registration_cases.h"

namespace {

using namespace registration;

const bench::RegistrationCase& demo_case(double degrees) {
  static const bench::Mesh mesh = [] {
    const std::string here = __FILE__;
    const MeshFileContents contents =
        run_mesh_read(here.substr(0, here.rfind("/bench/")) + "/data/lion-head.off");
    return bench::Mesh{contents.positions, contents.faces};
  }();
  static const bench::RegistrationCase turned_30 = [] {
    bench::CaseSettings settings;
    return bench::make_case(mesh, settings);
  }();
  static const bench::RegistrationCase turned_180 = [] {
    bench::CaseSettings settings;
    settings.rotation_degrees = 180.0;
    return bench::make_case(mesh, settings);
  }();
  return degrees > 90.0 ? turned_180 : turned_30;
}

void rigid(benchmark::State& state) {
  const bench::RegistrationCase& c = demo_case(static_cast<double>(state.range(1)));
  const PreparedTarget target(c.target.vertices, c.target.faces);
  RigidOptions options;
  options.verbose = false;
  options.global_start = state.range(0) != 0;
  options.threads = 1;
  int rounds = 0;
  for (auto _ : state) {
    const RegistrationResult result = register_rigid(c.floating, c.floating_faces, target, options);
    rounds = static_cast<int>(result.iterations.size());
    benchmark::DoNotOptimize(result.vertices.data());
  }
  state.counters["rounds"] = rounds;
}

}  // namespace

// Arguments: global start (0 or 1), start rotation in degrees.
BENCHMARK(rigid)
    ->ArgNames({"global_start", "degrees"})
    ->Args({0, 30})
    ->Args({1, 30})
    ->Args({1, 180})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
