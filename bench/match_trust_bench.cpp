// match_trust: run_match_trust on the floating surface and its correspondences, kappa 3 with
// normals, against one streaming pass over its three input arrays.

#include <benchmark/benchmark.h>

#include <vector>

#include "bench_floors.h"
#include "bench_parameters.h"
#include "bench_registry.h"
#include "bench_surfaces.h"
#include "common/match_trust/run_match_trust.h"

namespace meshreg::bench {
namespace {

// The weights are allocated once, outside the loop, and overwritten by each call, so the time is
// that of the module alone and not of an allocation.
void module(benchmark::State& state, int64_t size) {
  const Scene& scene = scene_for(size);
  const int64_t n = scene.floating.features.rows();
  std::vector<float> weights(static_cast<size_t>(n), 0.0f);
  for (auto _ : state) {
    run_match_trust(scene.floating.features.data(), scene.corresponding.data(), n,
                    scene.corresponding_flags.data(), weights.data(), StepParameters::kappa,
                    StepParameters::use_normals);
    // Makes the compiler treat the weights as read, so the writes to them cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.counters["points"] = static_cast<double>(n);
}

// Passes the same three arrays and row count as the module reads, so both times refer to the same
// amount of input. The timed loop runs inside time_streaming_pass.
void floor(benchmark::State& state, int64_t size) {
  const Scene& scene = scene_for(size);
  time_streaming_pass(state, scene.floating.features.data(), scene.corresponding.data(),
                      scene.corresponding_flags.data(), scene.floating.features.rows());
}

const bool registered = [] {
  register_sizes("match_trust/module", module);
  register_sizes("match_trust/floor", floor);
  return true;
}();

}  // namespace
}  // namespace meshreg::bench
