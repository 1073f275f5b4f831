#pragma once

// Runs body(chunk) for every chunk 0 .. count-1 on up to `threads` threads. The caller cuts its
// work into chunks whose boundaries depend on the data alone and keeps each chunk's result apart,
// adding results up in chunk order afterwards: then the outcome is the same bit for bit for
// every thread count. One chunk, or one thread, runs on the calling thread without entering the
// thread pool.

#include <cstdint>

namespace registration {

template <class Body>
void for_each_chunk(int64_t count, int threads, Body&& body) {
  if (count <= 1 || threads <= 1) {
    for (int64_t chunk = 0; chunk < count; ++chunk) body(chunk);
    return;
  }
#pragma omp parallel for schedule(static) num_threads(threads)
  for (int64_t chunk = 0; chunk < count; ++chunk) body(chunk);
}

}  // namespace registration
