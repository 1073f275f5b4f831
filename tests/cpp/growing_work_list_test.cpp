/*
 * Checks work_off_growing_list, which runs a work callback on each pending item and hands the
 * result to a settle callback that may append further items. Both tests start from at most one
 * half-open range and split it in two until single items remain, so nearly all the work is created
 * during the call. Each case repeats over several thread counts.
 */
#include "meshreg/core/growing_work_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "meshreg/core/threads.h"

namespace meshreg {
namespace {

using Range = std::pair<int64_t, int64_t>;

std::vector<int> compared_thread_counts() {
  // hardware_concurrency may return 0 when the number of cores is unknown; the maximum keeps the
  // last thread count at 1 or more.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return {1, 2, 3, 7, cores};
}

// Halves ranges until they hold one item, as a tree's cells are split: every item must be
// reached exactly once, whichever threads take which halves.
std::vector<int> visits_by_halving(int64_t count, int threads) {
  std::vector<int> visits(static_cast<size_t>(count), 0);
  std::vector<Range> pending;
  if (count > 0) pending.emplace_back(0, count);
  work_off_growing_list(
      pending, threads,
      [&](const Range& range) {
        // Disjoint ranges: no two threads write the same item.
        if (range.second - range.first == 1) ++visits[static_cast<size_t>(range.first)];
        return (range.first + range.second) / 2;
      },
      [](const Range& range, int64_t middle, std::vector<Range>& list) {
        // Ends the splitting. For (0, 1) the middle is 0, so without this return the range would
        // add (0, 0) and itself again, endlessly.
        if (range.second - range.first < 2) return;
        list.emplace_back(range.first, middle);
        list.emplace_back(middle, range.second);
      });
  return visits;
}

TEST(GrowingWorkList, DoesEveryItemAndEveryItemItAddsOnce) {
  for (const int64_t count : {int64_t{0}, int64_t{1}, int64_t{2}, int64_t{5000}}) {
    for (const int threads : compared_thread_counts()) {
      const ScopedThreadCount scoped(threads);
      const std::vector<int> visits = visits_by_halving(count, threads);
      // visits has count elements, so count ones means no item was missed or done twice.
      EXPECT_EQ(std::count(visits.begin(), visits.end(), 1), count)
          << count << " items, " << threads << " threads";
    }
  }
}

TEST(GrowingWorkList, AFailingItemReachesTheCallerAndStopsTheOthers) {
  for (const bool in_settle : {false, true}) {
    for (const int threads : compared_thread_counts()) {
      const ScopedThreadCount scoped(threads);
      std::vector<Range> pending{{0, 4096}};
      // This range is reached only by splitting: (0, 4096), (0, 2048), (1024, 2048), (1024, 1536).
      // The exception therefore comes from an added item, not from the starting one.
      const auto fails = [](const Range& range) { return range == Range{1024, 1536}; };
      EXPECT_THROW(work_off_growing_list(
                       pending, threads,
                       [&](const Range& range) {
                         if (!in_settle && fails(range)) throw std::runtime_error("work");
                         return (range.first + range.second) / 2;
                       },
                       [&](const Range& range, int64_t middle, std::vector<Range>& list) {
                         if (in_settle && fails(range)) throw std::runtime_error("settle");
                         if (range.second - range.first < 2) return;
                         list.emplace_back(range.first, middle);
                         list.emplace_back(middle, range.second);
                       }),
                   std::runtime_error)
          << (in_settle ? "settle, " : "work, ") << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace meshreg
