#include "meshreg/core/threads.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "meshreg/core/cpu_quota.h"

#ifdef __linux__
#include <sched.h>
#endif

namespace meshreg {
namespace {

std::atomic<int> process_count{0};
// In the static TLS block (initial-exec): worker threads read it in every pass, and in a module
// loaded at run time (a MEX file, the Python extension) a dynamic TLS block is allocated on a
// thread's first read, where glibc ends the whole process when that allocation fails (an
// address-space limit). A static block comes with the thread or the thread is not created.
thread_local int scoped_count __attribute__((tls_model("initial-exec"))) = 0;

// The cores this process may run on (taskset, a batch system's cpuset), else all the machine has,
// and no more than its cgroup CPU quota allows (a container's --cpus, Slurm's --cpus-per-task).
// Asked once: every short call asks for the count, and the answer costs system calls.
int cores() {
  static const int count = [] {
    int allowed_count = 0;
#ifdef __linux__
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) allowed_count = CPU_COUNT(&allowed);
#endif
    if (allowed_count <= 0) {
      const unsigned found = std::thread::hardware_concurrency();
      allowed_count = found == 0 ? 1 : static_cast<int>(found);
    }
    const int quota = process_cpu_limit();
    return quota > 0 ? std::min(quota, allowed_count) : allowed_count;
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

int available_cpu_count() {
  return cores();
}

int default_thread_count() {
  const int chosen = environment_count();
  return chosen > 0 ? chosen : cores();
}

const std::string& sized_thread_rule() {
  static const std::string text =
      "one per " + std::to_string(points_per_thread) + " points up to all cores";
  return text;
}

int sized_thread_count(long long items) {
  if (scoped_count > 0 || process_count.load(std::memory_order_relaxed) > 0 ||
      environment_count() > 0) {
    return 0;
  }
  const long long wanted = items / points_per_thread;
  return static_cast<int>(std::max<long long>(1, std::min<long long>(wanted, cores())));
}

int light_pass_threads(long long items) {
  const long long wanted = items / light_items_per_thread;
  return static_cast<int>(std::max<long long>(1, std::min<long long>(wanted, thread_count())));
}

int task_thread_count(int requested) {
  if (requested > 0) return requested;
  if (scoped_count > 0 || process_count.load(std::memory_order_relaxed) > 0 ||
      environment_count() > 0) {
    return 0;
  }
  return cores();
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

}  // namespace meshreg
