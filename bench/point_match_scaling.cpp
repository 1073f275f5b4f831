// point_match on many threads, and the 6-D search it spends its time in, on the surfaces of
// point_match_bench:
//   search_6d_k3/nanoflann/<n>   one thread: k = 3 queries of every floating point in a tree over
//       the target built beforehand, with nanoflann's own search and result set (as in the floor);
//   search_6d_k3/replay/<n>      the same with the flat copy of that tree searched by replaying
//       nanoflann's decisions (the same neighbours, the same order);
//   search_6d_k3/flat/<n>        the search point_match runs (NearestNeighbourIndex: the exact
//       search, its answer taken where it provably is the replay's, the replay elsewhere);
//   search_6d_k3/find/<n>        that search query by query, counting in "fallbacks" the queries
//       the replay answered;
//   tree_build/nanoflann/<n>, tree_build/flat/<n>       one thread: building those two trees;
//   point_match_one_way/threads_<t>/<n>, point_match_symmetric/threads_<t>/<n>   the exchange
//       function on t threads (t = 1, 2, 4, 8 and all cores), wall-clock time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <nanoflann.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench_floors.h"
#include "bench_parameters.h"
#include "bench_surfaces.h"
#include "common/point_match/run_point_match.h"
#include "meshreg/core/threads.h"
#include "meshreg/spatial/nearest_neighbour_index.h"

namespace meshreg::bench {
namespace {

constexpr int64_t scaling_sizes[] = {10000, 100000, 1000000};

using NanoflannTree = oracles::NanoflannTree<6>;

// One search per floating row into a fresh result set of k entries on the same buffers:
// search(query, result) for each; returns a value depending on every result.
template <class ResultSet, class Search>
size_t search_every_row(const PointFeatures& floating, size_t k, Search&& search) {
  std::vector<size_t> indices(k);
  std::vector<float> distances(k);
  size_t last = 0;
  float query[6];
  for (Eigen::Index i = 0; i < floating.rows(); ++i) {
    for (int d = 0; d < 6; ++d) query[d] = floating(i, d);
    ResultSet result(k);
    result.init(indices.data(), distances.data());
    search(query, result);
    last += indices[0];
  }
  return last;
}

void search_nanoflann(benchmark::State& state, int64_t size) {
  const ScopedThreadCount one(1);
  const Scene& scene = scene_for(size);
  const PointFeatures& target = scene.target.features;
  const ColumnMajorPoints points{target.data(), static_cast<size_t>(target.rows())};
  const NanoflannTree tree(6, points,
                           nanoflann::KDTreeSingleIndexAdaptorParams(oracles::nanoflann_leaf_size));
  const nanoflann::SearchParams parameters(32, NearestNeighbourIndex<6>::search_tolerance);
  for (auto _ : state) {
    benchmark::DoNotOptimize(search_every_row<nanoflann::KNNResultSet<float>>(
        scene.floating.features, StepParameters::match_neighbours,
        [&](const float* query, auto& result) { tree.findNeighbors(result, query, parameters); }));
  }
  state.counters["points"] = static_cast<double>(scene.floating.features.rows());
}

void search_flat(benchmark::State& state, int64_t size) {
  const ScopedThreadCount one(1);
  const Scene& scene = scene_for(size);
  NearestNeighbourIndex<6> index;
  index.set_neighbour_count(StepParameters::match_neighbours);
  index.set_reference_points(scene.target.features);
  index.set_query_points(scene.floating.features);
  for (auto _ : state) {
    index.find_neighbours();
    benchmark::DoNotOptimize(index.neighbour_indices().data());
    benchmark::ClobberMemory();
  }
  state.counters["points"] = static_cast<double>(scene.floating.features.rows());
}

// The flat tree's replay of nanoflann's traversal alone, as find_neighbours ran it before the
// exact search took over.
void search_replay(benchmark::State& state, int64_t size) {
  const ScopedThreadCount one(1);
  const Scene& scene = scene_for(size);
  const auto tree = NearestNeighbourIndex<6>::build_tree(scene.target.features);
  FlatKdTree<6>::SearchStack pending;
  for (auto _ : state) {
    benchmark::DoNotOptimize(search_every_row<NeighbourResultSet>(
        scene.floating.features, StepParameters::match_neighbours,
        [&](const float* query, NeighbourResultSet& result) {
          tree->search(query, NearestNeighbourIndex<6>::search_tolerance, result, pending);
        }));
  }
  state.counters["points"] = static_cast<double>(scene.floating.features.rows());
}

// find_neighbours' search query by query, counting the queries whose exact answer was taken.
void search_taken(benchmark::State& state, int64_t size) {
  const ScopedThreadCount one(1);
  const Scene& scene = scene_for(size);
  const auto tree = NearestNeighbourIndex<6>::build_tree(scene.target.features);
  const size_t k = StepParameters::match_neighbours;
  FlatKdTree<6>::FindSpace space;
  int64_t taken = 0;
  for (auto _ : state) {
    taken = 0;
    benchmark::DoNotOptimize(search_every_row<NeighbourResultSet>(
        scene.floating.features, k, [&](const float* query, NeighbourResultSet& result) {
          taken += tree->find(query, NearestNeighbourIndex<6>::search_tolerance, k, result, space);
        }));
  }
  const auto rows = static_cast<double>(scene.floating.features.rows());
  state.counters["points"] = rows;
  state.counters["fallbacks"] = rows - static_cast<double>(taken);
}

void build_nanoflann(benchmark::State& state, int64_t size) {
  const PointFeatures& target = scene_for(size).target.features;
  const ColumnMajorPoints points{target.data(), static_cast<size_t>(target.rows())};
  for (auto _ : state) {
    NanoflannTree tree(6, points,
                       nanoflann::KDTreeSingleIndexAdaptorParams(oracles::nanoflann_leaf_size));
    benchmark::DoNotOptimize(tree.root_node);
  }
  state.counters["points"] = static_cast<double>(target.rows());
}

void build_flat(benchmark::State& state, int64_t size) {
  const ScopedThreadCount one(1);
  const PointFeatures& target = scene_for(size).target.features;
  NearestNeighbourIndex<6> index;
  for (auto _ : state) {
    index.set_reference_points(target);
    benchmark::ClobberMemory();
  }
  state.counters["points"] = static_cast<double>(target.rows());
}

void point_match_on(benchmark::State& state, int64_t size, int threads, bool symmetric) {
  const ScopedThreadCount count(threads);
  const Scene& scene = scene_for(size);
  const PointFeatures& floating = scene.floating.features;
  const PointFeatures& target = scene.target.features;
  std::vector<float> corresponding(static_cast<size_t>(floating.size()), 0.0f);
  std::vector<float> corresponding_flags(static_cast<size_t>(floating.rows()), 0.0f);
  for (auto _ : state) {
    run_point_match(floating.data(), target.data(), floating.rows(), target.rows(),
                    scene.floating_flags.data(), scene.target_flags.data(), corresponding.data(),
                    corresponding_flags.data(), symmetric, StepParameters::match_neighbours,
                    StepParameters::flag_threshold, StepParameters::normalise_before_fusion);
    benchmark::ClobberMemory();
  }
  state.counters["points"] = static_cast<double>(floating.rows());
  state.counters["threads"] = threads;
}

benchmark::internal::Benchmark* configure(benchmark::internal::Benchmark* b, int64_t n) {
  return b->Unit(benchmark::kMillisecond)
      ->MinTime(n >= 1000000 ? 0.05 : 0.2)
      ->ComputeStatistics("min", [](const std::vector<double>& v) {
        return *std::min_element(v.begin(), v.end());
      });
}

const bool registered = [] {
  for (const int64_t n : scaling_sizes) {
    const std::string size = "/" + std::to_string(n);
    configure(benchmark::RegisterBenchmark(("search_6d_k3/nanoflann" + size).c_str(),
                                           search_nanoflann, n),
              n);
    configure(
        benchmark::RegisterBenchmark(("search_6d_k3/replay" + size).c_str(), search_replay, n), n);
    configure(benchmark::RegisterBenchmark(("search_6d_k3/flat" + size).c_str(), search_flat, n),
              n);
    configure(benchmark::RegisterBenchmark(("search_6d_k3/find" + size).c_str(), search_taken, n),
              n);
    configure(
        benchmark::RegisterBenchmark(("tree_build/nanoflann" + size).c_str(), build_nanoflann, n),
        n);
    configure(benchmark::RegisterBenchmark(("tree_build/flat" + size).c_str(), build_flat, n), n);
  }
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<int> counts = {1, 2, 4, 8};
  if (std::find(counts.begin(), counts.end(), cores) == counts.end()) counts.push_back(cores);
  for (const bool symmetric : {false, true}) {
    const std::string name = symmetric ? "point_match_symmetric" : "point_match_one_way";
    for (const int64_t n : scaling_sizes) {
      for (const int t : counts) {
        configure(benchmark::RegisterBenchmark(
                      (name + "/threads_" + std::to_string(t) + "/" + std::to_string(n)).c_str(),
                      point_match_on, n, t, symmetric),
                  n)
            ->UseRealTime();
      }
    }
  }
  return true;
}();

}  // namespace
}  // namespace meshreg::bench
