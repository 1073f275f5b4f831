/*
 * Checks the thread count setting that is kept in the environment variable MESHREG_THREADS.
 * Setting a count replaces the variable, and setting 0 brings back its starting value, or removes
 * it if there was none. The tests change the environment of the whole process, so they clear both
 * variables when they end.
 */
#include "common/meshreg_threads/run_meshreg_threads.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "common/exchange/exchange_error.h"
#include "meshreg/core/threads.h"

namespace meshreg {
namespace {

// The setter works through the environment, which a module other than the one that set it reads.
TEST(RunMeshregThreads, SetsTheCountThroughTheEnvironmentAndZeroRestoresTheStartingValue) {
  // Clears any starting value remembered from earlier, so that the 6 set next is taken as the
  // start.
  ASSERT_EQ(unsetenv("MESHREG_THREADS_AT_START"), 0);
  ASSERT_EQ(setenv("MESHREG_THREADS", "6", 1), 0);
  EXPECT_EQ(run_meshreg_threads_count(), 6);
  run_meshreg_threads_set(3);
  EXPECT_STREQ(std::getenv("MESHREG_THREADS"), "3");
  EXPECT_EQ(run_meshreg_threads_count(), 3);
  EXPECT_EQ(default_thread_count(), 3);
  run_meshreg_threads_set(5);
  // After 3 and 5, zero must go back to the starting 6, not to the previous count.
  run_meshreg_threads_set(0);
  EXPECT_STREQ(std::getenv("MESHREG_THREADS"), "6");

  ASSERT_EQ(unsetenv("MESHREG_THREADS_AT_START"), 0);
  ASSERT_EQ(unsetenv("MESHREG_THREADS"), 0);
  run_meshreg_threads_set(2);
  EXPECT_EQ(run_meshreg_threads_count(), 2);
  run_meshreg_threads_set(0);
  EXPECT_EQ(std::getenv("MESHREG_THREADS"), nullptr);
  ASSERT_EQ(unsetenv("MESHREG_THREADS_AT_START"), 0);
}

TEST(RunMeshregThreads, RejectsWhatIsNotAWholeCountAndChangesNothing) {
  ASSERT_EQ(setenv("MESHREG_THREADS", "4", 1), 0);
  // The count arrives as a double, so fractions, NaN and infinity have to be refused as well as
  // counts out of range.
  for (const double bad : {-1.0, 1.5, 4097.0, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity()}) {
    try {
      run_meshreg_threads_set(bad);
      ADD_FAILURE() << bad << " accepted";
    } catch (const ExchangeError& error) {
      EXPECT_EQ(error.identifier(), "meshreg_threads:count");
    }
    EXPECT_STREQ(std::getenv("MESHREG_THREADS"), "4");
  }
  ASSERT_EQ(unsetenv("MESHREG_THREADS"), 0);
  ASSERT_EQ(unsetenv("MESHREG_THREADS_AT_START"), 0);
}

}  // namespace
}  // namespace meshreg
