// pose_fit: run_pose_fit on the floating surface and its correspondences, with scaling, against
// one streaming pass over its three input arrays.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench_floors.h"
#include "bench_parameters.h"
#include "bench_registry.h"
#include "bench_surfaces.h"
#include "common/pose_fit/run_pose_fit.h"

namespace meshreg::bench {
namespace {

void module(benchmark::State& state, int64_t size) {
  const Scene& scene = scene_for(size);
  const PointFeatures& floating = scene.floating.features;
  const int64_t n = floating.rows();
  // Each call fits the points the previous one moved: a fit costs the same wherever the points
  // lie, and restoring them would need the timer paused around a copy, which costs more than the
  // whole fit at 10^3 points.
  std::vector<float> moved(floating.data(), floating.data() + floating.size());
  std::vector<float> transformation(16, 0.0f);
  for (auto _ : state) {
    run_pose_fit(moved.data(), n, scene.corresponding.data(), scene.weights.data(),
                 transformation.data(), StepParameters::scaling);
    benchmark::ClobberMemory();
  }
  state.counters["points"] = static_cast<double>(n);
}

void floor(benchmark::State& state, int64_t size) {
  const Scene& scene = scene_for(size);
  time_streaming_pass(state, scene.floating.features.data(), scene.corresponding.data(),
                      scene.weights.data(), scene.floating.features.rows());
}

// The call the host measurement uses to find the host's fixed cost per call: 8 points, so that
// the fit itself takes about a microsecond.
void eight_points(benchmark::State& state) {
  const float points[8][3] = {{1, 0, 0},  {0, 1, 0},  {0, 0, 1}, {-1, 0, 0},
                              {0, -1, 0}, {0, 0, -1}, {1, 1, 1}, {-1, -1, 2}};
  std::vector<float> features(48);
  for (int i = 0; i < 8; ++i) {
    const Eigen::Vector3f p(points[i][0], points[i][1], points[i][2]);
    const Eigen::Vector3f normal = p.normalized();
    for (int c = 0; c < 3; ++c) {
      features[i + 8 * c] = p(c);
      features[i + 8 * (c + 3)] = normal(c);
    }
  }
  const std::vector<float> weights(8, 1.0f);
  std::vector<float> moved(48), transformation(16);
  for (auto _ : state) {
    moved = features;
    run_pose_fit(moved.data(), 8, features.data(), weights.data(), transformation.data(), true);
    benchmark::ClobberMemory();
  }
}

const bool registered = [] {
  register_sizes("pose_fit/module", module);
  register_sizes("pose_fit/floor", floor);
  benchmark::RegisterBenchmark("pose_fit/eight_points/8", eight_points)
      ->Unit(benchmark::kMillisecond)
      ->ComputeStatistics("min", [](const std::vector<double>& v) {
        return *std::min_element(v.begin(), v.end());
      });
  return true;
}();

}  // namespace
}  // namespace meshreg::bench
