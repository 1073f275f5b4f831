#pragma once

// The threads behind every parallel pass of the library: run_chunks deals the chunks of one
// pass out to the calling thread and to sleeping workers of a process-wide pool.
//
// Workers that have nothing to do wait on a condition variable: an idle worker takes no CPU time
// whatever the environment says, so a parallel pass never competes with other work on a shared
// machine for cores it does not use. A pass wakes only as many workers as it has chunks (minus
// the caller), the caller runs chunks itself, and a worker that lost its core holds up no more
// than the chunk it runs: the others take the remaining chunks. The pool grows to the largest
// count ever asked for and no further; a worker the system refuses to create only means fewer
// helpers (the caller then runs the chunks itself).
//
// Passes may nest (a chunk may run a pass of its own): the inner pass gets only the workers that
// are idle, so nesting never adds threads beyond the pool.

#include <cstdint>
#include <type_traits>

namespace meshreg {

// A non-owning reference to a callable void(int64_t chunk, int worker) that does not throw.
class ChunkTask {
 public:
  // Not for ChunkTask itself: a copy must refer to the callable, not to the other reference.
  template <class Body, class = std::enable_if_t<!std::is_same_v<std::decay_t<Body>, ChunkTask>>>
  ChunkTask(Body& body)  // NOLINT: implicit by design, like a function reference
      : object_(&body), call_([](void* object, int64_t chunk, int worker) {
          (*static_cast<Body*>(object))(chunk, worker);
        }) {}
  void operator()(int64_t chunk, int worker) const { call_(object_, chunk, worker); }

 private:
  void* object_;
  void (*call_)(void*, int64_t, int);
};

// Calls task(chunk, worker) once for every chunk in [0, chunks) on at most `threads` threads,
// the calling thread among them, and returns when every call has returned. `worker` is in
// [0, min(threads, chunks)) and no two calls with the same worker run at the same time (the
// calling thread is worker 0), so a task may keep per-worker scratch space. Each helper runs its
// chunks with `threads` as its thread count (thread_count()), as the caller does.
void run_chunks(int64_t chunks, int threads, ChunkTask task);

// How many calls of run_chunks this process has made, and how many of them ran on more than one
// thread (the others ran every chunk on the calling thread and woke nobody): what a benchmark
// reads before and after a round to count its parallel regions. Counted with relaxed atomics, a
// few nanoseconds a pass.
struct PassCounts {
  int64_t passes = 0;
  int64_t parallel = 0;
};
PassCounts pass_counts();

// Whether the calling thread is one of the pool's workers (rather than a thread of the caller's).
bool on_worker_thread();

// The name of the threading layer this build uses ("pool", "openmp" or "tbb").
const char* threading_layer();

}  // namespace meshreg
