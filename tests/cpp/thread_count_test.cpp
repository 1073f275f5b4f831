#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "meshreg/core/threads.h"

namespace meshreg {
namespace {

// Without a count of the caller's, a registration takes one thread per points_per_thread points,
// at least one and at most the cores the default gives; any count the caller chose wins.
TEST(SizedThreadCount, FollowsThePointsUnlessTheCallerChoseACount) {
  ASSERT_EQ(unsetenv("MESHREG_THREADS"), 0);
  set_thread_count(0);
  const int cores = default_thread_count();
  struct Case {
    long long items;
    int threads;
  };
  const Case cases[] = {
      {0, 1},
      {3000, 1},
      {points_per_thread - 1, 1},
      {2 * points_per_thread, std::min(2, cores)},
      {1000000, std::min(162, cores)},
      {1LL << 40, cores},
  };
  for (const Case& c : cases) EXPECT_EQ(sized_thread_count(c.items), c.threads) << c.items;

  // Chosen counts are kept: the process-wide one, a scoped one, the environment's.
  set_thread_count(3);
  EXPECT_EQ(sized_thread_count(3000), 0);
  set_thread_count(0);
  {
    const ScopedThreadCount scoped(5);
    EXPECT_EQ(sized_thread_count(3000), 0);
  }
  ASSERT_EQ(setenv("MESHREG_THREADS", "7", 1), 0);
  EXPECT_EQ(sized_thread_count(3000), 0);
  ASSERT_EQ(unsetenv("MESHREG_THREADS"), 0);
  EXPECT_EQ(sized_thread_count(3000), 1);
}

// Tasks of fixed size (the global start's poses) take every CPU when nobody chose a count.
TEST(TaskThreadCount, AllCpusUnlessTheCallerChoseACount) {
  ASSERT_EQ(unsetenv("MESHREG_THREADS"), 0);
  set_thread_count(0);
  const int cpus = available_cpu_count();
  EXPECT_GE(cpus, 1);
  EXPECT_EQ(task_thread_count(0), cpus);
  EXPECT_EQ(task_thread_count(6), 6);
  set_thread_count(3);
  EXPECT_EQ(task_thread_count(0), 0);
  set_thread_count(0);
  {
    const ScopedThreadCount scoped(5);
    EXPECT_EQ(task_thread_count(0), 0);
    EXPECT_EQ(task_thread_count(2), 2);
  }
  ASSERT_EQ(setenv("MESHREG_THREADS", "7", 1), 0);
  EXPECT_EQ(task_thread_count(0), 0);
  ASSERT_EQ(unsetenv("MESHREG_THREADS"), 0);
}

}  // namespace
}  // namespace meshreg
