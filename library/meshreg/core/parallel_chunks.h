#pragma once

// Fixed-chunk parallel loops: the one pattern every parallel pass of the library uses.
//
// Work over the items [0, count) is cut into chunks of chunk_size items; chunk c covers
// [c * chunk_size, min(count, (c + 1) * chunk_size)). The boundaries depend on count and
// chunk_size only, never on the number of threads, so a pass whose chunks write disjoint results,
// or whose per-chunk partial results are combined in chunk order, gives the same bits on any
// number of threads and in every run. Floats are never summed with atomics.
//
// The chunks are dealt out to thread_count() threads one at a time, each to the next thread that
// is free (core/worker_pool.h): which thread runs a chunk never changes its result, and a thread
// slowed by other work on its core, or a chunk slower than the others, holds up no more than that
// one chunk. With one thread or one chunk the calling thread runs every chunk itself and no other
// thread is woken; a pass of a few chunks wakes only as many threads as it has chunks.
//
// Every pass, and every chunk the calling thread runs, first asks whether the caller wants the
// call stopped (core/cancellation.h): a stop request ends the pass like an exception of that
// chunk. Only the calling thread asks; the pool's workers never do.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "meshreg/core/cancellation.h"
#include "meshreg/core/threads.h"
#include "meshreg/core/worker_pool.h"

namespace meshreg {

// A chunk size that amortises the cost of dealing out a chunk for passes that do a few hundred
// operations per item and stays small enough to balance the load of 10^4 items over 15 threads.
inline constexpr int64_t default_chunk_size = 1024;

inline int64_t chunk_count(int64_t count, int64_t chunk_size) {
  return count <= 0 ? 0 : (count + chunk_size - 1) / chunk_size;
}

// Calls body(task, worker) once for every task in [0, tasks), in parallel, one task per thread at
// a time; worker is in [0, thread_count()) and no two tasks with the same worker run at once, so
// a body may keep scratch space per worker. When bodies throw, the other tasks still finish
// (tasks not yet started are skipped) and the exception of the lowest throwing task is rethrown
// on the calling thread; no exception ever reaches a worker thread.
template <class Body>
void for_each_task(int64_t tasks, Body&& body) {
  std::exception_ptr failure;
  int64_t failed_task = tasks;
  std::atomic<bool> failed{false};
  std::mutex failure_lock;
  const bool asks = !on_worker_thread();
  auto guarded = [&](int64_t task, int worker) {
    if (failed.load(std::memory_order_relaxed)) return;
    try {
      if (asks && worker == 0) poll_interrupt();
      body(task, worker);
    } catch (...) {
      const std::lock_guard<std::mutex> hold(failure_lock);
      if (task < failed_task) {
        failed_task = task;
        failure = std::current_exception();
      }
      failed.store(true, std::memory_order_relaxed);
    }
  };
  // Whichever tasks the calling thread gets (none, if the others are quicker), the pass asks at
  // least once.
  if (asks && tasks > 0) poll_interrupt();
  run_chunks(tasks, thread_count(), guarded);
  if (failure) std::rethrow_exception(failure);
}

// Calls body(chunk, begin, end) once for every chunk, in parallel. A body writes only what its own
// items own. Exceptions as for for_each_task.
template <class Body>
void for_each_chunk_indexed(int64_t count, int64_t chunk_size, Body&& body) {
  const int64_t chunks = chunk_count(count, chunk_size);
  for_each_task(chunks, [&](int64_t chunk, int) {
    const int64_t begin = chunk * chunk_size;
    body(chunk, begin, std::min(count, begin + chunk_size));
  });
}

// Calls body(begin, end) once for every chunk, in parallel (see for_each_chunk_indexed).
template <class Body>
void for_each_chunk(int64_t count, int64_t chunk_size, Body&& body) {
  for_each_chunk_indexed(count, chunk_size,
                         [&](int64_t, int64_t begin, int64_t end) { body(begin, end); });
}

// Ordered reduction: every chunk computes partial = body(begin, end) in parallel; the partials
// are then folded on the calling thread in chunk order, result = combine(result, partial) starting
// from `initial`. The result is the same bits for every thread count.
template <class T, class Body, class Combine>
T reduce_chunks(int64_t count, int64_t chunk_size, T initial, Body&& body, Combine&& combine) {
  std::vector<T> partials(static_cast<size_t>(chunk_count(count, chunk_size)), initial);
  for_each_chunk_indexed(count, chunk_size, [&](int64_t chunk, int64_t begin, int64_t end) {
    partials[static_cast<size_t>(chunk)] = body(begin, end);
  });
  T result = std::move(initial);
  for (const T& partial : partials) result = combine(std::move(result), partial);
  return result;
}

}  // namespace meshreg
