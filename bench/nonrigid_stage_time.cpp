// The whole non-rigid stage with and without its surface steps, on the demo's case (the lion head,
// a 3,000-vertex template) and on a smooth blob with a 10^5-vertex template, both started from the
// rigid stage's result as the demo does. The mesh file is the first argument (default
// data/lion-head.off, from the repository root); the remaining ones go to Google Benchmark.

#include <benchmark/benchmark.h>

#include <Eigen/Geometry>
#include <iostream>
#include <memory>
#include <string>

#include "bench_surfaces.h"
#include "common/mesh_read/run_mesh_read.h"
#include "meshreg/engine/nonrigid/nonrigid_registration.h"
#include "meshreg/engine/rigid/rigid_registration.h"
#include "registration_cases.h"

namespace meshreg::bench {
namespace {

struct StageInput {
  VertexMatrix floating;  // after the rigid stage
  TriangleIndices floating_faces;
  Mesh target;
};

std::string demo_mesh = "data/lion-head.off";

StageInput stage_input(const Mesh& mesh, size_t template_vertices) {
  CaseSettings settings;
  const RegistrationCase c = make_case(mesh, settings, template_vertices);
  RigidOptions rigid;
  rigid.verbose = false;
  const RegistrationResult r =
      register_rigid(c.floating, c.floating_faces, c.target.vertices, c.target.faces, rigid);
  return {r.vertices, c.floating_faces, c.target};
}

const StageInput& demo_input() {
  static const StageInput input = [] {
    const MeshFileContents contents = run_mesh_read(demo_mesh);
    return stage_input({contents.positions, contents.faces}, 3000);
  }();
  return input;
}

// A blob of 2.5 * 10^5 vertices, the template decimated from it to 10^5.
const StageInput& large_input() {
  static const StageInput input = [] {
    Surface blob = geodesic_sphere(frequency_for(250000), Eigen::Matrix3d::Identity());
    deform_to_blob(blob, 1.0);
    return stage_input({blob.features.leftCols<3>(), blob.faces}, 100000);
  }();
  return input;
}

void nonrigid_stage(benchmark::State& state, const StageInput& (*input)()) {
  const StageInput& s = input();
  NonrigidOptions options;
  options.verbose = false;
  options.surface_steps = static_cast<int>(state.range(0));
  size_t steps = 0;
  for (auto _ : state) {
    const RegistrationResult r =
        register_nonrigid(s.floating, s.floating_faces, s.target.vertices, s.target.faces, options);
    steps = r.iterations.size();
    benchmark::DoNotOptimize(r.vertices.data());
  }
  state.counters["points"] = static_cast<double>(s.floating.rows());
  state.counters["rounds"] = static_cast<double>(steps);
}

}  // namespace
}  // namespace meshreg::bench

int main(int argc, char** argv) {
  using namespace meshreg::bench;
  if (argc > 1 && std::string(argv[1]).rfind("--", 0) != 0) {
    demo_mesh = argv[1];
    --argc;
    ++argv;
    argv[0] = argv[-1];
  }
  benchmark::RegisterBenchmark("nonrigid_stage/demo", nonrigid_stage, demo_input)
      ->Arg(0)
      ->Arg(6)
      ->ArgName("surface_steps")
      ->Unit(benchmark::kMillisecond)
      ->MeasureProcessCPUTime()
      ->UseRealTime();
  benchmark::RegisterBenchmark("nonrigid_stage/1e5", nonrigid_stage, large_input)
      ->Arg(0)
      ->Arg(6)
      ->ArgName("surface_steps")
      ->Unit(benchmark::kMillisecond)
      ->Iterations(2)
      ->MeasureProcessCPUTime()
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
