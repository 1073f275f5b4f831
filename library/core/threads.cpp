#include "core/threads.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace registration {
namespace {

std::atomic<int> process_count{0};
thread_local int scoped_count = 0;

// The cores this process may run on (taskset, a batch system's cgroup), else all the machine has.
// Asked once: every short call asks for the count, and the answer costs a system call.
int cores() {
  static const int count = [] {
#ifdef __linux__
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
      const int allowed_count = CPU_COUNT(&allowed);
      if (allowed_count > 0) return allowed_count;
    }
#endif
    const unsigned found = std::thread::hardware_concurrency();
    return found == 0 ? 1 : static_cast<int>(found);
  }();
  return count;
}

}  // namespace

namespace {

// MESHREG_THREADS when it holds a positive whole number, else 0.
int environment_count() {
  if (const char* text = std::getenv("MESHREG_THREADS")) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // A count beyond a few thousand is a typing error, not a machine.
    if (errno == 0 && end != text && *end == '\0' && value > 0 && value <= 4096) {
      return static_cast<int>(value);
    }
  }
  return 0;
}

}  // namespace

int default_thread_count() {
  const int chosen = environment_count();
  return chosen > 0 ? chosen : cores();
}

int sized_thread_count(long long items) {
  if (scoped_count > 0 || process_count.load(std::memory_order_relaxed) > 0 ||
      environment_count() > 0) {
    return 0;
  }
  const long long wanted = items / points_per_thread;
  return static_cast<int>(std::max<long long>(1, std::min<long long>(wanted, cores())));
}

int thread_count() {
  if (scoped_count > 0) return scoped_count;
  const int set = process_count.load(std::memory_order_relaxed);
  return set > 0 ? set : default_thread_count();
}

void set_thread_count(int count) {
  process_count.store(count > 0 ? count : 0, std::memory_order_relaxed);
}

ScopedThreadCount::ScopedThreadCount(int count) : previous_(scoped_count) {
  if (count > 0) scoped_count = count;
}

ScopedThreadCount::~ScopedThreadCount() {
  scoped_count = previous_;
}

}  // namespace registration
