// pose_fit: run_pose_fit on the floating surface and its correspondences, with scaling, against
// one streaming pass over its three input arrays.

#include <benchmark/benchmark.h>

#include <vector>

#include "bench_floors.h"
#include "bench_parameters.h"
#include "bench_registry.h"
#include "bench_surfaces.h"
#include "pose_fit/run_pose_fit.h"

namespace registration::bench {
namespace {

void module(benchmark::State& state, int64_t size) {
  const Scene& scene = scene_for(size);
  const PointFeatures& floating = scene.floating.features;
  const int64_t n = floating.rows();
  std::vector<float> moved(floating.data(), floating.data() + floating.size());
  std::vector<float> transformation(16, 0.0f);
  for (auto _ : state) {
    state.PauseTiming();
    std::copy_n(floating.data(), floating.size(), moved.data());
    state.ResumeTiming();
    run_pose_fit(moved.data(), n, scene.corresponding.data(), scene.weights.data(),
                 transformation.data(), StepParameters::scaling);
    benchmark::ClobberMemory();
  }
  state.counters["points"] = static_cast<double>(n);
}

void floor(benchmark::State& state, int64_t size) {
  const Scene& scene = scene_for(size);
  const Eigen::Index n = scene.floating.features.rows();
  for (auto _ : state) {
    float sum = streaming_sum(scene.floating.features.data(), 6 * n);
    sum += streaming_sum(scene.corresponding.data(), 6 * n);
    sum += streaming_sum(scene.weights.data(), n);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["points"] = static_cast<double>(n);
}

const bool registered = [] {
  register_sizes("pose_fit/module", module);
  register_sizes("pose_fit/floor", floor);
  return true;
}();

}  // namespace
}  // namespace registration::bench
