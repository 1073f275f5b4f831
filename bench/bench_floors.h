#pragma once

// The floors the modules are measured against: the least work any implementation of a module must
// do on the same data. For the searching modules that is the plain nanoflann k-d tree build and
// k-nearest-neighbour query (same leaf size and tolerance as the modules use), for surface_warp
// also OpenMesh's normal update; for the streaming modules one vectorised pass summing every
// input element.

#include <benchmark/benchmark.h>

#include <Eigen/Core>
#include <cstdint>
#include <vector>

#include "nanoflann_tree.h"

namespace meshreg::bench {

// One vectorised pass over a buffer of `count` floats.
inline float streaming_sum(const float* data, Eigen::Index count) {
  return count > 0 ? Eigen::Map<const Eigen::VectorXf>(data, count).sum() : 0.0f;
}

using oracles::ColumnMajorPoints;

// Builds a D-dimensional tree over `reference` and finds the k nearest reference rows of every
// query row, storing indices and squared distances in row-major scratch buffers; returns a value
// depending on every result so that nothing is optimised away.
template <int D>
size_t knn_floor(const float* reference, size_t reference_rows, const float* query,
                 size_t query_rows, size_t k, std::vector<size_t>& indices,
                 std::vector<float>& distances) {
  const ColumnMajorPoints points{reference, reference_rows};
  oracles::NanoflannTree<D> tree(
      D, points, nanoflann::KDTreeSingleIndexAdaptorParams(oracles::nanoflann_leaf_size));
  indices.resize(query_rows * k);
  distances.resize(query_rows * k);
  const nanoflann::SearchParams parameters(32, 0.0001f);
  float position[D];
  for (size_t i = 0; i < query_rows; ++i) {
    for (int d = 0; d < D; ++d) position[d] = query[i + static_cast<size_t>(d) * query_rows];
    nanoflann::KNNResultSet<float> result(k);
    result.init(&indices[i * k], &distances[i * k]);
    tree.findNeighbors(result, position, parameters);
  }
  benchmark::DoNotOptimize(indices.data());
  benchmark::DoNotOptimize(distances.data());
  benchmark::ClobberMemory();
  return indices.empty() ? 0 : indices.back();
}

// The floor of a module that reads two n x 6 feature arrays and one n-element vector: one
// streaming pass over all three, timed by the benchmark loop.
inline void time_streaming_pass(benchmark::State& state, const float* first, const float* second,
                                const float* vector, Eigen::Index n) {
  for (auto _ : state) {
    float sum = streaming_sum(first, 6 * n);
    sum += streaming_sum(second, 6 * n);
    sum += streaming_sum(vector, n);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["points"] = static_cast<double>(n);
}

}  // namespace meshreg::bench
