#pragma once

// Registration of one benchmark per size. Names read "<case>/<what>/<n>", where <what> is
// "module" for the exchange function and "floor" for the floor it is compared with, so the report
// pairs them by case and size.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bench_surfaces.h"

namespace meshreg::bench {

inline void register_sizes(const std::string& name,
                           const std::function<void(benchmark::State&, int64_t)>& body) {
  for (const int64_t n : nominal_sizes) {
    benchmark::RegisterBenchmark((name + "/" + std::to_string(n)).c_str(),
                                 [body, n](benchmark::State& state) { body(state, n); })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(n >= 1000000 ? 0.05 : 0.2)
        // Other work on the machine only ever slows a run down: with repetitions, the fastest
        // is the best estimate of the call's own cost.
        ->ComputeStatistics("min", [](const std::vector<double>& v) {
          return *std::min_element(v.begin(), v.end());
        });
  }
}

}  // namespace meshreg::bench
