/*
 * Checks that loops and reductions split into fixed-size chunks give the same outcome for every
 * thread count tried, and that the settings deciding the thread count override each other in the
 * right order. The loop tests repeat their work under a `ScopedThreadCount` for each compared
 * count. The last test changes the `MESHREG_THREADS` environment variable and the process-wide
 * count, both shared by the whole process, and clears them at its end.
 */
#include "meshreg/core/parallel_chunks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "meshreg/core/threads.h"

namespace meshreg {
namespace {

// The thread counts every determinism test compares: one, a few, an odd count that splits chunks
// unevenly, and all cores.
std::vector<int> compared_thread_counts() {
  // `hardware_concurrency` may return 0 when the number is not known, so at least one core is
  // assumed.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return {1, 2, 3, 7, cores};
}

TEST(ForEachChunk, VisitsEveryItemOnceInChunksOfTheGivenSize) {
  // The counts cover no items, a partial chunk, exactly one chunk, and several with a remainder:
  // 5000 items make five chunks, the last holding 904.
  for (const int64_t count :
       {int64_t{0}, int64_t{1}, int64_t{1000}, int64_t{1024}, int64_t{5000}}) {
    for (const int threads : compared_thread_counts()) {
      const ScopedThreadCount scoped(threads);
      std::vector<int> visits(static_cast<size_t>(count), 0);
      // The -1 stays in place for a chunk that is not visited and then fails the comparison with
      // its expected start.
      std::vector<int64_t> begins(static_cast<size_t>(chunk_count(count, 1024)), -1);
      for_each_chunk_indexed(count, 1024, [&](int64_t chunk, int64_t begin, int64_t end) {
        begins[static_cast<size_t>(chunk)] = begin;
        EXPECT_EQ(end, std::min(count, begin + 1024));
        for (int64_t i = begin; i < end; ++i) ++visits[static_cast<size_t>(i)];
      });
      for (size_t c = 0; c < begins.size(); ++c)
        EXPECT_EQ(begins[c], static_cast<int64_t>(c) * 1024);
      for (const int v : visits) ASSERT_EQ(v, 1) << count << " items, " << threads << " threads";
    }
  }
}

TEST(ReduceChunks, FloatSumIsTheSameBitsForEveryThreadCount) {
  // Float sums of such unequal terms depend on the order of addition, so a split or a joining
  // order that varied with the threads would likely change the bits. The last of the 196 chunks is
  // short, with 163 values.
  std::vector<float> values(100003);
  for (size_t i = 0; i < values.size(); ++i) values[i] = 1.0f / static_cast<float>(i + 1);
  const auto sum_with = [&](int threads) {
    const ScopedThreadCount scoped(threads);
    return reduce_chunks(
        static_cast<int64_t>(values.size()), 512, 0.0f,
        [&](int64_t begin, int64_t end) {
          float s = 0.0f;
          for (int64_t i = begin; i < end; ++i) s += values[static_cast<size_t>(i)];
          return s;
        },
        [](float a, float b) { return a + b; });
  };
  const float one = sum_with(1);
  for (const int threads : compared_thread_counts()) {
    const float many = sum_with(threads);
    // Comparing bytes is stricter than `==`, which would accept 0.0 for -0.0.
    EXPECT_EQ(std::memcmp(&one, &many, sizeof one), 0) << threads << " threads";
  }
}

TEST(ForEachChunk, RethrowsTheExceptionOfTheLowestThrowingChunk) {
  for (const int threads : compared_thread_counts()) {
    const ScopedThreadCount scoped(threads);
    try {
      // Chunk 0 alone throws, on whichever thread runs it, and the exception must reach the
      // calling thread with its message.
      for_each_chunk_indexed(64, 1, [](int64_t chunk, int64_t, int64_t) {
        if (chunk == 0) throw std::runtime_error("chunk 0");
      });
      FAIL() << "nothing thrown";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "chunk 0");
    }
  }
}

TEST(ThreadCount, ScopedCountWinsOverTheProcessCountWhichWinsOverTheDefault) {
  ASSERT_EQ(unsetenv("MESHREG_THREADS"), 0);
  const int cores = default_thread_count();
  EXPECT_GE(cores, 1);
  EXPECT_LE(cores, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  ASSERT_EQ(setenv("MESHREG_THREADS", "5", 1), 0);
  EXPECT_EQ(thread_count(), 5);
  // Values that are not usable counts are ignored, and the default falls back to the number found
  // without the variable.
  for (const char* ignored : {"0", "-2", "3x", "", "99999"}) {
    ASSERT_EQ(setenv("MESHREG_THREADS", ignored, 1), 0);
    EXPECT_EQ(default_thread_count(), cores) << "'" << ignored << "'";
  }
  set_thread_count(2);
  EXPECT_EQ(thread_count(), 2);
  {
    const ScopedThreadCount scoped(3);
    EXPECT_EQ(thread_count(), 3);
    // A scoped count of 0 sets nothing, so the enclosing scope's 3 stays in force.
    const ScopedThreadCount keep(0);
    EXPECT_EQ(thread_count(), 3);
  }
  EXPECT_EQ(thread_count(), 2);
  // Zero clears the process count. The variable still holds the ignored "99999", so the default
  // applies again.
  set_thread_count(0);
  EXPECT_EQ(thread_count(), cores);
  ASSERT_EQ(unsetenv("MESHREG_THREADS"), 0);
}

}  // namespace
}  // namespace meshreg
