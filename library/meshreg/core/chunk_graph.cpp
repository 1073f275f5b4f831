/*
 * Builds the chunk graph in two stages: a parallel pass lists the chunks each chunk reads, then
 * serial loops make that relation symmetric and pack the sorted lists into one array with offsets.
 * The chunk passes rely on that symmetry.
 */
#include "meshreg/core/chunk_graph.h"

#include "meshreg/core/parallel_chunks.h"
#include "meshreg/core/threads.h"

namespace meshreg {

ChunkGraph::ChunkGraph(const int32_t* neighbours, int64_t n, int64_t k, int64_t stride,
                       int64_t step, int64_t chunk_size)
    : point_count_(n), chunk_size_(std::max<int64_t>(1, chunk_size)) {
  const int64_t chunks = meshreg::chunk_count(n, chunk_size_);

  // The chunks each chunk reads, found in parallel; a stamp per chunk and worker marks those
  // already listed.
  std::vector<std::vector<int32_t>> reads(static_cast<size_t>(chunks));
  std::vector<std::vector<int64_t>> stamps(static_cast<size_t>(thread_count()),
                                           std::vector<int64_t>(static_cast<size_t>(chunks), -1));
  for_each_task(chunks, [&](int64_t c, int worker) {
    std::vector<int64_t>& seen = stamps[static_cast<size_t>(worker)];
    std::vector<int32_t>& list = reads[static_cast<size_t>(c)];
    for (int64_t i = begin(c); i < end(c); ++i) {
      const int32_t* row = neighbours + i * stride;
      for (int64_t j = 0; j < k; ++j) {
        const auto d = static_cast<int32_t>(row[j * step] / chunk_size_);
        // The stamp is the chunk number itself, so a worker's array needs no clearing between
        // chunks; -1 matches no chunk.
        if (seen[static_cast<size_t>(d)] == c) continue;
        seen[static_cast<size_t>(d)] = c;
        list.push_back(d);
      }
    }
  });

  // Adjacent: read by c or reading c, and c itself.
  std::vector<std::vector<int32_t>> adjacent(static_cast<size_t>(chunks));
  for (int64_t c = 0; c < chunks; ++c) {
    adjacent[static_cast<size_t>(c)].push_back(static_cast<int32_t>(c));
    for (const int32_t d : reads[static_cast<size_t>(c)]) {
      adjacent[static_cast<size_t>(c)].push_back(d);
      // Both directions are needed: PassScheduler starts a chunk's count at its own degree, and
      // the chunks listing it count it down. This writes to another chunk's list, so the loop
      // stays serial.
      adjacent[static_cast<size_t>(d)].push_back(static_cast<int32_t>(c));
    }
  }
  adjacent_offsets_.assign(static_cast<size_t>(chunks) + 1, 0);
  for (int64_t c = 0; c < chunks; ++c) {
    std::vector<int32_t>& list = adjacent[static_cast<size_t>(c)];
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    adjacent_.insert(adjacent_.end(), list.begin(), list.end());
    // Lists of 2 and 3 chunks give offsets 0, 2, 5.
    adjacent_offsets_[static_cast<size_t>(c) + 1] = static_cast<int64_t>(adjacent_.size());
  }
}

}  // namespace meshreg
