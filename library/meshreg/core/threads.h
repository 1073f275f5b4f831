#pragma once

// How many threads the library's parallel passes use. Results never depend on it: work is split
// into chunks whose boundaries do not depend on the thread count, and partial results are combined
// in chunk order.
//
// The count in force on a thread is, in this order: a ScopedThreadCount alive on that thread (the
// engine's `threads` option), the process-wide count set by set_thread_count (meshreg_threads(n)),
// the environment variable MESHREG_THREADS when it holds a positive whole number, all CPUs the
// process may use (available_cpu_count).

#include <string>

namespace meshreg {

// The count in force on the calling thread, at least 1.
int thread_count();

// The process-wide count; 0 returns to the default (MESHREG_THREADS, else all cores). Negative
// values count as 0.
void set_thread_count(int count);

// The CPUs this process may use: those of its affinity mask (taskset, a batch system's cpuset),
// at most as many as its cgroup CPU quota allows (a container's --cpus, Slurm's --cpus-per-task).
int available_cpu_count();

// The count the default gives: MESHREG_THREADS when it holds a positive whole number, else the
// number of cores.
int default_thread_count();

// The count for a registration over `items` points when its caller chose none (no `threads`
// option, no process-wide count, no MESHREG_THREADS): one thread per points_per_thread points,
// between 1 and all cores. A parallel pass over a few thousand points holds less work than the
// cost of waking a full team, and every idle member of a team still waits at its barrier, so a
// small registration on all cores of a busy machine runs many times slower than on one.
// Returns 0 (keep the count in force) when the caller chose a count.
inline constexpr long long points_per_thread = 6144;
int sized_thread_count(long long items);
// That rule in words, for help texts: "one per 6144 points up to all cores".
const std::string& sized_thread_rule();

// The count for independent tasks whose number and size do not grow with the input (the global
// start's candidate poses, each a fraction of a millisecond or more) when its caller chose no
// count: all CPUs the process may use. `requested` when it is > 0; 0 (keep the count in force)
// when a count was chosen otherwise (ScopedThreadCount, set_thread_count, MESHREG_THREADS).
int task_thread_count(int requested);

// The threads a light pass pays for: one that spends a few nanoseconds on each of `items` items
// (a sum, a threshold, a maximum over the points). Waking a sleeping worker and waiting for it
// costs more than such a pass does on a few tens of thousands of items (an empty pass on 15
// threads took some 160 microseconds of wall time, on 4 threads 20), so a thread joins for every
// light_items_per_thread items: between 1 and thread_count(). Results never depend on it.
inline constexpr long long light_items_per_thread = 32768;
int light_pass_threads(long long items);

// Sets the count for the calling thread while it lives (0 leaves the process-wide count in force),
// so concurrent callers (Python threads, a batch of engines) can each choose their own.
class ScopedThreadCount {
 public:
  explicit ScopedThreadCount(int count);
  ~ScopedThreadCount();
  ScopedThreadCount(const ScopedThreadCount&) = delete;
  ScopedThreadCount& operator=(const ScopedThreadCount&) = delete;

 private:
  int previous_;
};

}  // namespace meshreg
