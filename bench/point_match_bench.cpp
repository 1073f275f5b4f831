// point_match: run_point_match from the floating surface to the resampled target, k = 3, one-way
// and symmetric, against the plain nanoflann build and 6-D queries of the same points (both ways
// for symmetric).

#include <benchmark/benchmark.h>

#include <vector>

#include "bench_floors.h"
#include "bench_parameters.h"
#include "bench_registry.h"
#include "bench_surfaces.h"
#include "common/point_match/run_point_match.h"

namespace meshreg::bench {
namespace {

// Scene lookup and buffer allocation stay ahead of the timed loop, so an iteration covers only the
// matching call, which writes into the same two vectors each time.
void run(benchmark::State& state, int64_t size, bool symmetric) {
  const Scene& scene = scene_for(size);
  const PointFeatures& floating = scene.floating.features;
  const PointFeatures& target = scene.target.features;
  // Sized by coefficient, not by point: with six columns, 1000 floating points need 6000 floats
  // here but only 1000 flags below.
  std::vector<float> corresponding(static_cast<size_t>(floating.size()), 0.0f);
  std::vector<float> corresponding_flags(static_cast<size_t>(floating.rows()), 0.0f);
  for (auto _ : state) {
    run_point_match(floating.data(), target.data(), floating.rows(), target.rows(),
                    scene.floating_flags.data(), scene.target_flags.data(), corresponding.data(),
                    corresponding_flags.data(), symmetric, StepParameters::match_neighbours,
                    StepParameters::flag_threshold, StepParameters::normalise_before_fusion);
    // Makes the compiler assume memory is read here, so the stores into the result vectors cannot
    // be optimised away.
    benchmark::ClobberMemory();
  }
  state.counters["points"] = static_cast<double>(floating.rows());
}

// Takes the same scene and k as run, so both timings describe equal input.
void run_floor(benchmark::State& state, int64_t size, bool symmetric) {
  const Scene& scene = scene_for(size);
  const PointFeatures& floating = scene.floating.features;
  const PointFeatures& target = scene.target.features;
  const size_t k = StepParameters::match_neighbours;
  std::vector<size_t> indices;
  std::vector<float> distances;
  for (auto _ : state) {
    size_t last = knn_floor<6>(target.data(), static_cast<size_t>(target.rows()), floating.data(),
                               static_cast<size_t>(floating.rows()), k, indices, distances);
    if (symmetric) {
      // The roles swap: the target points now query the floating ones. Adding to the sum keeps
      // both searches' results in the one value handed to DoNotOptimize.
      last += knn_floor<6>(floating.data(), static_cast<size_t>(floating.rows()), target.data(),
                           static_cast<size_t>(target.rows()), k, indices, distances);
    }
    benchmark::DoNotOptimize(last);
  }
  // Counts floating points only, in the symmetric case too, as run does.
  state.counters["points"] = static_cast<double>(floating.rows());
}

// Registration passes functions of state and size alone, so these four wrappers fix the direction
// flag.
void one_way(benchmark::State& state, int64_t size) {
  run(state, size, false);
}
void symmetric(benchmark::State& state, int64_t size) {
  run(state, size, true);
}
void one_way_floor(benchmark::State& state, int64_t size) {
  run_floor(state, size, false);
}
void symmetric_floor(benchmark::State& state, int64_t size) {
  run_floor(state, size, true);
}

// Initialising this constant runs the lambda at program start-up, which registers the benchmarks
// without a call from main.
const bool registered = [] {
  register_sizes("point_match_one_way/module", one_way);
  register_sizes("point_match_one_way/floor", one_way_floor);
  register_sizes("point_match_symmetric/module", symmetric);
  register_sizes("point_match_symmetric/floor", symmetric_floor);
  return true;
}();

}  // namespace
}  // namespace meshreg::bench
