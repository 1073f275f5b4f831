#include "meshreg/core/worker_pool.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "meshreg/core/parallel_chunks.h"
#include "meshreg/core/threads.h"

namespace meshreg {
namespace {

TEST(RunChunks, EveryChunkOnceOnWorkersThatNeverOverlap) {
  struct Case {
    int64_t chunks;
    int threads;
  };
  const Case cases[] = {{0, 4}, {1, 4}, {3, 8}, {100, 1}, {100, 2}, {1000, 7}, {64, 15}};
  for (const Case& c : cases) {
    std::vector<std::atomic<int>> runs(static_cast<size_t>(c.chunks));
    std::vector<std::atomic<bool>> busy(static_cast<size_t>(c.threads));
    std::atomic<bool> overlap{false}, out_of_range{false};
    auto task = [&](int64_t chunk, int worker) {
      if (worker < 0 || worker >= c.threads) {
        out_of_range = true;
        return;
      }
      if (busy[static_cast<size_t>(worker)].exchange(true)) overlap = true;
      if (thread_count() != c.threads) out_of_range = true;
      runs[static_cast<size_t>(chunk)].fetch_add(1);
      std::this_thread::yield();
      busy[static_cast<size_t>(worker)] = false;
    };
    {
      const ScopedThreadCount scoped(c.threads);
      run_chunks(c.chunks, c.threads, task);
    }
    EXPECT_FALSE(overlap) << c.chunks << " chunks, " << c.threads << " threads";
    EXPECT_FALSE(out_of_range) << c.chunks << " chunks, " << c.threads << " threads";
    for (const auto& r : runs) ASSERT_EQ(r.load(), 1) << c.chunks << " chunks";
  }
}

TEST(RunChunks, NestedPassesAndConcurrentCallersAllFinish) {
  constexpr int callers = 4;
  std::vector<int64_t> sums(callers, 0);
  std::vector<std::thread> threads;
  for (int caller = 0; caller < callers; ++caller) {
    threads.emplace_back([&, caller] {
      const ScopedThreadCount scoped(3 + caller);
      std::vector<int64_t> outer(16, 0);
      for_each_task(16, [&](int64_t task, int) {
        outer[static_cast<size_t>(task)] = reduce_chunks(
            1000, 7, int64_t{0},
            [&](int64_t begin, int64_t end) {
              int64_t s = 0;
              for (int64_t i = begin; i < end; ++i) s += i + task;
              return s;
            },
            [](int64_t a, int64_t b) { return a + b; });
      });
      for (const int64_t s : outer) sums[static_cast<size_t>(caller)] += s;
    });
  }
  for (std::thread& t : threads) t.join();
  // Sum over 16 tasks of (0 + ... + 999) + 1000 * task.
  const int64_t expected = 16 * 499500 + 1000 * (15 * 16 / 2);
  for (const int64_t s : sums) EXPECT_EQ(s, expected);
}

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + 1e-6 * usage.ru_utime.tv_usec + usage.ru_stime.tv_sec +
         1e-6 * usage.ru_stime.tv_usec;
}

// Idle workers wait without taking CPU time, whatever the environment asks of OpenMP.
TEST(RunChunks, IdleWorkersTakeNoCpuTime) {
  if (std::strcmp(threading_layer(), "pool") != 0) GTEST_SKIP() << threading_layer();
  ASSERT_EQ(setenv("OMP_WAIT_POLICY", "active", 1), 0);
  std::atomic<int64_t> done{0};
  auto task = [&](int64_t, int) { done.fetch_add(1); };
  run_chunks(64, 8, task);
  ASSERT_EQ(done.load(), 64);
  const double before = process_cpu_seconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Seven spinning workers would take about two seconds here.
  EXPECT_LT(process_cpu_seconds() - before, 0.1);
  unsetenv("OMP_WAIT_POLICY");
}

// A child of fork() has none of the parent's workers: its passes must still finish, on workers of
// its own, and its exit must not wait for the parent's.
TEST(RunChunks, ForkedChildRunsPassesAndExits) {
#if defined(__SANITIZE_ADDRESS__)
  // GCC 12's address sanitizer keeps its allocator's locks as other threads held them at the
  // fork, so a child that starts threads of its own can hang in malloc however the pool behaves.
  GTEST_SKIP() << "fork with threads under the address sanitizer";
#endif
  auto sum = [] {
    return reduce_chunks(
        100000, 64, int64_t{0},
        [](int64_t begin, int64_t end) {
          int64_t s = 0;
          for (int64_t i = begin; i < end; ++i) s += i;
          return s;
        },
        [](int64_t a, int64_t b) { return a + b; });
  };
  const ScopedThreadCount scoped(4);
  const int64_t expected = sum();  // the parent's workers exist now
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) std::exit(sum() == expected ? 0 : 1);  // exit, not _exit: destructors run
  int status = 0;
  pid_t done = 0;
  for (int waited = 0; waited < 60000 && done == 0; waited += 10) {
    done = ::waitpid(child, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the child hung";
  }
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace meshreg
