// What the global start costs: one rigid registration of the demo's case (data/lion-head.off,
// template of 3000 vertices, 30 degrees, 4 % deformation) with and without it, the same with a
// start turned by 180 degrees (which only the global start recovers), and the same with the
// target cut to the top 30 % of its height (where the first choice explains too little of the
// surfaces and the global start also searches for a partial overlap).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/mesh_read/run_mesh_read.h"
#include "meshreg/engine/rigid/rigid_registration.h"
#include "registration_cases.h"

namespace {

using namespace meshreg;

// The case with only the target's vertices above the 70 % quantile of the height kept.
bench::RegistrationCase top_of(bench::RegistrationCase c) {
  std::vector<float> heights(c.target.vertices.col(2).data(),
                             c.target.vertices.col(2).data() + c.target.vertices.rows());
  std::sort(heights.begin(), heights.end());
  const float limit = heights[static_cast<size_t>(0.7 * static_cast<double>(heights.size() - 1))];
  std::vector<bool> keep(heights.size());
  for (Eigen::Index v = 0; v < c.target.vertices.rows(); ++v)
    keep[static_cast<size_t>(v)] = c.target.vertices(v, 2) >= limit;
  c.target = bench::kept_submesh(c.target, keep);
  return c;
}

const bench::RegistrationCase& demo_case(double degrees, bool cut = false) {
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
  static const bench::RegistrationCase top = top_of(turned_30);
  if (cut) return top;
  return degrees > 90.0 ? turned_180 : turned_30;
}

void rigid(benchmark::State& state) {
  const bench::RegistrationCase& c =
      demo_case(static_cast<double>(state.range(1)), state.range(2) != 0);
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

// Arguments: global start (0 or 1), start rotation in degrees, target cut to its top (0 or 1).
BENCHMARK(rigid)
    ->ArgNames({"global_start", "degrees", "cut"})
    ->Args({0, 30, 0})
    ->Args({1, 30, 0})
    ->Args({1, 180, 0})
    ->Args({0, 30, 1})
    ->Args({1, 30, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
