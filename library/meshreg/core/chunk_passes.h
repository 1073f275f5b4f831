#pragma once

// Gathering passes without a barrier between them: each chunk goes on to its next pass as soon as
// the chunks adjacent to it (core/chunk_graph.h) have finished the pass before.
//
// Pass s of chunk c runs after pass s - 1 of every chunk adjacent to c, and before pass s + 1 of
// any of them. So when pass s of c reads what its neighbours' chunks wrote in pass s - 1, that is
// there; when it overwrites a copy its readers read in pass s - 1, they are done with it; and
// nobody reads what c writes in pass s before it is written. Every point gets the same inputs as
// with a barrier after every pass, whatever the thread count and whichever thread runs a chunk:
// the same bits.
//
// Runs on the threads in force (core/threads.h), in one parallel region for all passes: a thread
// slowed by other work on its core holds up only the chunks near those it runs, not every other
// thread at every pass. A thread with no ready chunk sleeps. The calling thread asks before each
// chunk it runs whether the caller wants the call stopped (core/cancellation.h); a stop request
// or an exception of a task ends the run (chunks running finish, no new one starts) and is
// rethrown on the calling thread.

#include <cstdint>
#include <type_traits>

#include "meshreg/core/chunk_graph.h"

namespace meshreg {

// A non-owning reference to a callable void(int64_t pass, int64_t chunk).
class PassTask {
 public:
  template <class Body, class = std::enable_if_t<!std::is_same_v<std::decay_t<Body>, PassTask>>>
  PassTask(Body& body)  // NOLINT: implicit by design, like a function reference
      : object_(&body), call_([](void* object, int64_t pass, int64_t chunk) {
          (*static_cast<Body*>(object))(pass, chunk);
        }) {}
  void operator()(int64_t pass, int64_t chunk) const { call_(object_, pass, chunk); }

 private:
  void* object_;
  void (*call_)(void*, int64_t, int64_t);
};

// Calls task(pass, chunk) once for every pass in [0, passes) and every chunk of the graph, in the
// order above. With one thread (or one chunk): pass after pass, chunk after chunk, on the calling
// thread.
void run_chunk_passes(const ChunkGraph& graph, int64_t passes, PassTask task);

}  // namespace meshreg
