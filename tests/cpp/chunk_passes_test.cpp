#include "meshreg/core/chunk_passes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "meshreg/core/chunk_graph.h"
#include "meshreg/core/threads.h"

namespace meshreg {
namespace {

// A k x n neighbour table (column i: the points point i reads) and how it is cut into chunks.
struct Layout {
  std::string name;
  int64_t n;
  int64_t k;
  int64_t chunk_size;
  std::vector<int32_t> table;
};

// Each point reads itself and the points `offsets` away along a ring of n points.
Layout ring(const std::string& name, int64_t n, int64_t chunk_size, std::vector<int64_t> offsets) {
  Layout layout{name, n, static_cast<int64_t>(offsets.size()) + 1, chunk_size, {}};
  for (int64_t i = 0; i < n; ++i) {
    layout.table.push_back(static_cast<int32_t>(i));
    for (const int64_t o : offsets)
      layout.table.push_back(static_cast<int32_t>(((i + o) % n + n) % n));
  }
  return layout;
}

// Each point reads itself and k - 1 points drawn at random: a dense graph.
Layout scattered(int64_t n, int64_t k, int64_t chunk_size) {
  Layout layout{"scattered", n, k, chunk_size, {}};
  std::mt19937 random(5);
  std::uniform_int_distribution<int32_t> any(0, static_cast<int32_t>(n - 1));
  for (int64_t i = 0; i < n; ++i) {
    layout.table.push_back(static_cast<int32_t>(i));
    for (int64_t j = 1; j < k; ++j) layout.table.push_back(any(random));
  }
  return layout;
}

ChunkGraph graph_of(const Layout& layout) {
  return ChunkGraph(layout.table.data(), layout.n, layout.k, layout.k, 1, layout.chunk_size);
}

std::vector<int32_t> adjacent(const ChunkGraph& graph, int64_t c) {
  return {graph.adjacent_begin(c), graph.adjacent_end(c)};
}

TEST(ChunkGraph, AdjacentChunksAreThoseReadAndThoseReadingAndTheChunkItself) {
  struct Case {
    Layout layout;
    std::vector<std::vector<int32_t>> expected;
  };
  const Case cases[] = {
      // Reading only itself: no chunk depends on another.
      {ring("self", 10, 3, {}), {{0}, {1}, {2}, {3}}},
      // Reading the next point: the last point of a chunk reads the next chunk, so each chunk is
      // adjacent to both sides (the ring closes: point 9 reads point 0).
      {ring("next", 10, 3, {1}), {{0, 1, 3}, {0, 1, 2}, {1, 2, 3}, {0, 2, 3}}},
      // One far reader: point 0 reads point 9 only; chunk 3 (point 9) never reads chunk 0 but is
      // read by it, so both list each other.
      {{"far reader", 10, 2, 3, {0, 9, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9}},
       {{0, 3}, {1}, {2}, {0, 3}}},
      // Chunks larger than the points: one chunk.
      {ring("one chunk", 10, 50, {1, -1}), {{0}}},
      // A last chunk of one point.
      {ring("short last chunk", 7, 3, {1}), {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}}},
  };
  for (const Case& c : cases) {
    const ChunkGraph graph = graph_of(c.layout);
    ASSERT_EQ(graph.chunk_count(), static_cast<int64_t>(c.expected.size())) << c.layout.name;
    for (int64_t chunk = 0; chunk < graph.chunk_count(); ++chunk)
      EXPECT_EQ(adjacent(graph, chunk), c.expected[static_cast<size_t>(chunk)])
          << c.layout.name << ", chunk " << chunk;
    EXPECT_EQ(graph.end(graph.chunk_count() - 1), c.layout.n) << c.layout.name;
  }
  EXPECT_EQ(ChunkGraph(nullptr, 0, 3, 3, 1, 4).chunk_count(), 0);
}

// The layouts the runs below go through: sparse and dense graphs, chunks of one point, more
// threads than chunks, and a table read with a stride (row-major, as n x k).
std::vector<Layout> run_layouts() {
  return {ring("ring, chunks of 1", 40, 1, {1, -1}), ring("ring, chunks of 7", 300, 7, {1, -2, 5}),
          ring("two chunks", 20, 10, {1, -1}), scattered(500, 4, 16),
          ring("long reach", 1000, 32, {1, -1, 100, -250})};
}

// Pass s of every point: a float mixing its neighbours' values of pass s - 1 in table order, the
// sum order that makes any stale or early read show in the bits.
float mixed(const float* from, const int32_t* row, int64_t k, int64_t pass) {
  float sum = 0.1f * static_cast<float>(pass);
  for (int64_t j = 0; j < k; ++j) sum = sum * 0.75f + from[row[j]];
  return sum / static_cast<float>(k);
}

std::vector<float> passes_with_a_barrier(const Layout& layout, int64_t passes) {
  std::vector<float> from(static_cast<size_t>(layout.n)), to(from.size());
  for (int64_t i = 0; i < layout.n; ++i)
    from[static_cast<size_t>(i)] = 0.01f * static_cast<float>(i);
  for (int64_t s = 0; s < passes; ++s) {
    for (int64_t i = 0; i < layout.n; ++i)
      to[static_cast<size_t>(i)] =
          mixed(from.data(), &layout.table[static_cast<size_t>(i * layout.k)], layout.k, s);
    from.swap(to);
  }
  return from;
}

// The same passes over two copies, run by run_chunk_passes; some chunks are slowed down so that
// their neighbours would run ahead if the order let them.
std::vector<float> chunk_passes(const Layout& layout, const ChunkGraph& graph, int64_t passes) {
  std::vector<float> copies[2];
  copies[0].resize(static_cast<size_t>(layout.n));
  copies[1].resize(copies[0].size());
  for (int64_t i = 0; i < layout.n; ++i)
    copies[0][static_cast<size_t>(i)] = 0.01f * static_cast<float>(i);
  auto task = [&](int64_t pass, int64_t chunk) {
    if ((chunk * 7 + pass) % 5 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
    const float* from = copies[pass % 2].data();
    float* to = copies[(pass + 1) % 2].data();
    for (int64_t i = graph.begin(chunk); i < graph.end(chunk); ++i)
      to[i] = mixed(from, &layout.table[static_cast<size_t>(i * layout.k)], layout.k, pass);
  };
  run_chunk_passes(graph, passes, task);
  return copies[passes % 2];
}

std::vector<int> compared_thread_counts() {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return {1, 2, 3, 7, cores};
}

TEST(ChunkPasses, GatheringPassesGiveTheBitsOfABarrierAfterEveryPass) {
  for (const Layout& layout : run_layouts()) {
    const ChunkGraph graph = graph_of(layout);
    for (const int64_t passes : {int64_t{0}, int64_t{1}, int64_t{2}, int64_t{31}}) {
      const std::vector<float> expected = passes_with_a_barrier(layout, passes);
      for (const int threads : compared_thread_counts()) {
        const ScopedThreadCount count(threads);
        const std::vector<float> got = chunk_passes(layout, graph, passes);
        EXPECT_EQ(std::memcmp(got.data(), expected.data(), expected.size() * sizeof(float)), 0)
            << layout.name << ", " << passes << " passes, " << threads << " threads";
      }
    }
  }
}

TEST(ChunkPasses, EveryPassOfAChunkWaitsForItsAdjacentChunksAndNoneRunsAhead) {
  for (const Layout& layout : run_layouts()) {
    const ChunkGraph graph = graph_of(layout);
    const int64_t chunks = graph.chunk_count();
    const int64_t passes = 12;
    for (const int threads : compared_thread_counts()) {
      const ScopedThreadCount count(threads);
      // Per chunk: passes started and passes finished.
      std::vector<std::atomic<int64_t>> started(static_cast<size_t>(chunks));
      std::vector<std::atomic<int64_t>> finished(static_cast<size_t>(chunks));
      std::vector<std::atomic<int>> runs(static_cast<size_t>(chunks * passes));
      std::atomic<int> out_of_order{0};
      auto task = [&](int64_t pass, int64_t chunk) {
        ++runs[static_cast<size_t>(pass * chunks + chunk)];
        started[static_cast<size_t>(chunk)].store(pass + 1);
        for (const int32_t* d = graph.adjacent_begin(chunk); d != graph.adjacent_end(chunk); ++d) {
          // Adjacent chunks have finished pass - 1 and not begun pass + 1.
          if (finished[static_cast<size_t>(*d)].load() < pass) ++out_of_order;
          if (started[static_cast<size_t>(*d)].load() > pass + 1) ++out_of_order;
        }
        if (chunk % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(20));
        finished[static_cast<size_t>(chunk)].store(pass + 1);
      };
      run_chunk_passes(graph, passes, task);
      EXPECT_EQ(out_of_order.load(), 0) << layout.name << ", " << threads << " threads";
      for (const std::atomic<int>& r : runs) ASSERT_EQ(r.load(), 1) << layout.name;
    }
  }
}

TEST(ChunkPasses, AThrowingTaskEndsTheRunAndIsRethrownOnTheCaller) {
  const Layout layout = ring("ring", 400, 8, {1, -1});
  const ChunkGraph graph = graph_of(layout);
  for (const int threads : compared_thread_counts()) {
    const ScopedThreadCount count(threads);
    std::atomic<int64_t> later{0};
    auto task = [&](int64_t pass, int64_t chunk) {
      if (pass == 3 && chunk == 20) throw std::runtime_error("chunk 20");
      // The passes after the failing one cannot start near it: its neighbours wait for it.
      if (pass > 4 && chunk >= 19 && chunk <= 21) ++later;
    };
    try {
      run_chunk_passes(graph, 10, task);
      ADD_FAILURE() << "no exception on " << threads << " threads";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "chunk 20");
    }
    EXPECT_EQ(later.load(), 0) << threads << " threads";
  }
}

}  // namespace
}  // namespace meshreg
