// point_match and the affinity passes give the same bits on every thread count, and the parallel
// sparse assembly builds the very matrix Eigen's setFromTriplets builds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "common/point_match/run_point_match.h"
#include "fixtures.h"
#include "meshreg/core/threads.h"
#include "meshreg/modules/point_match/affinity_operations.h"

namespace meshreg {
namespace {

using testing::ellipsoid_points;
using testing::random_flags;

// Compares bytes, not numbers, so 0.0 and -0.0 count as different and equal NaN patterns as the
// same. The shapes are compared first because the byte count is taken from the first matrix alone.
// The scalars must be floats in one contiguous block.
template <class Matrix>
bool same_bits(const Matrix& a, const Matrix& b) {
  return a.rows() == b.rows() && a.cols() == b.cols() &&
         std::memcmp(a.data(), b.data(), sizeof(float) * static_cast<size_t>(a.size())) == 0;
}

// Compares the three arrays of the compressed form: starts, indices and value bytes. Both matrices
// must be compressed, because otherwise the first nonZeros() places could include unused gaps.
bool same_matrix(const AffinityMatrix& a, const AffinityMatrix& b) {
  if (a.rows() != b.rows() || a.cols() != b.cols() || a.nonZeros() != b.nonZeros()) return false;
  // The loop includes outerSize() itself, since the array of starts has one more entry than there
  // are outer vectors; the last one marks the end.
  for (Eigen::Index c = 0; c <= a.outerSize(); ++c) {
    if (a.outerIndexPtr()[c] != b.outerIndexPtr()[c]) return false;
  }
  const auto n = static_cast<size_t>(a.nonZeros());
  return std::equal(a.innerIndexPtr(), a.innerIndexPtr() + n, b.innerIndexPtr()) &&
         std::memcmp(a.valuePtr(), b.valuePtr(), n * sizeof(float)) == 0;
}

std::vector<int> compared_thread_counts() {
  // hardware_concurrency() may return 0 when the number is unknown, and the maximum turns that
  // into one thread.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // The single thread comes first because the tests here that store their runs use entry 0 as the
  // reference. The core count may repeat an earlier entry, which only repeats a run.
  return {1, 2, 3, 7, cores};
}

// 20000 floating and 23000 target points: every pass is cut into many chunks.
TEST(PointMatchThreads, OneWayAndSymmetricGiveTheSameBitsOnEveryThreadCount) {
  const PointFeatures floating = testing::scaled_positions(ellipsoid_points(20000, 3), 1.02f);
  const PointFeatures target = ellipsoid_points(23000, 4);
  const WeightVector floating_flags = random_flags(20000, 5, 0.8f);
  const WeightVector target_flags = random_flags(23000, 6, 0.9f);
  for (const bool symmetric : {false, true}) {
    std::vector<PointFeatures> features;
    std::vector<WeightVector> flags;
    for (const int threads : compared_thread_counts()) {
      const ScopedThreadCount count(threads);
      // Fresh zeroed outputs for each run, so no values carry over from the previous thread count.
      // They are passed as raw pointers and must already have room for 20000 rows.
      PointFeatures corresponding = PointFeatures::Zero(20000, 6);
      WeightVector corresponding_flags = WeightVector::Zero(20000);
      run_point_match(floating.data(), target.data(), 20000, 23000, floating_flags.data(),
                      target_flags.data(), corresponding.data(), corresponding_flags.data(),
                      symmetric, 3, 0.9f, true);
      features.push_back(corresponding);
      flags.push_back(corresponding_flags);
    }
    // Everything is compared with the run on one thread, and separately for the one-way and the
    // symmetric match.
    for (size_t c = 1; c < features.size(); ++c) {
      EXPECT_TRUE(same_bits(features[0], features[c]))
          << (symmetric ? "symmetric" : "one-way") << ", " << compared_thread_counts()[c];
      EXPECT_TRUE(same_bits(flags[0], flags[c]))
          << (symmetric ? "symmetric" : "one-way") << ", " << compared_thread_counts()[c];
    }
  }
}

// Slots of k = 4 per row over few columns, so rows name a column twice (summed in slot order)
// and some slots are empty.
TEST(AffinityFromRowSlots, BuildsWhatSetFromTripletsBuildsOnEveryThreadCount) {
  const Eigen::Index rows = 30000, columns = 700, slots = 4;
  std::mt19937 random(9);
  std::uniform_int_distribution<int32_t> column(0, static_cast<int32_t>(columns) - 1);
  std::uniform_real_distribution<float> value(0.001f, 3.0f);
  std::vector<int32_t> slot_columns(static_cast<size_t>(rows * slots));
  std::vector<float> slot_values(slot_columns.size());
  std::vector<Eigen::Triplet<float, int32_t>> triplets;
  for (Eigen::Index r = 0; r < rows; ++r) {
    for (Eigen::Index s = 0; s < slots; ++s) {
      const auto at = static_cast<size_t>(r * slots + s);
      // Folding 700 columns to 50 makes repeats common: four draws all differ with probability 49
      // * 48 * 47 / 50^3, so about 12 % of the rows name a column twice. Columns 50 to 699 stay
      // empty.
      const int32_t c = column(random) % 50;
      const float v = value(random);
      // Looks for an earlier slot of this row with the same column; first == at means that there
      // is none.
      size_t first = static_cast<size_t>(r * slots);
      while (first < at && slot_columns[first] != c) ++first;
      // A repeated column leaves an empty slot, marked by -1, and its value goes to the first
      // slot. Columns 7, 3, 7, 9 become 7, 3, -1, 9, with the first slot holding the sum of values
      // 0 and 2.
      slot_columns[at] = first < at ? -1 : c;
      slot_values[at] = first < at ? 0.0f : v;
      if (first < at) slot_values[first] += v;
      // The triplets keep the repeats unmerged, so setFromTriplets has to add them up itself. They
      // are appended in slot order, as float sums depend on the order of their terms.
      triplets.emplace_back(static_cast<int32_t>(r), c, v);
    }
  }
  AffinityMatrix expected(rows, columns);
  expected.setFromTriplets(triplets.begin(), triplets.end());
  for (const int threads : compared_thread_counts()) {
    const ScopedThreadCount count(threads);
    const AffinityMatrix built =
        affinity_from_row_slots(rows, columns, slots, slot_columns, slot_values);
    EXPECT_TRUE(same_matrix(built, expected)) << threads << " threads";

    AffinityMatrix normalised = built;
    normalise_affinity_rows(normalised);
    AffinityMatrix reference = expected;
    // The plain version of the row normalisation, in two passes: every row sum must be complete
    // before any entry is divided. No sum is zero, as each row has four draws of at least 0.001.
    Eigen::VectorXf sums = Eigen::VectorXf::Zero(rows);
    for (Eigen::Index c = 0; c < reference.outerSize(); ++c) {
      for (AffinityMatrix::InnerIterator e(reference, c); e; ++e) sums[e.row()] += e.value();
    }
    for (Eigen::Index c = 0; c < reference.outerSize(); ++c) {
      for (AffinityMatrix::InnerIterator e(reference, c); e; ++e) {
        e.valueRef() = e.value() / sums[e.row()];
      }
    }
    EXPECT_TRUE(same_matrix(normalised, reference)) << threads << " threads";

    const PointFeatures features = ellipsoid_points(columns, 2);
    // Left empty on purpose: the call has to give it its size, which the comparison below checks
    // along with the bits.
    PointFeatures product;
    multiply_affinity_features(rows_of(built), features, product);
    const PointFeatures eigen_product = expected * features;
    EXPECT_TRUE(same_bits(product, eigen_product)) << threads << " threads";
  }
}

// Push rows over 900 targets, pull rows over 1100 floating points, k = 3 each: many entries are
// found both ways. The row-form fusion the symmetric filter runs gives the bits of the matrix
// fusion (Eigen's transpose and sum, then row normalisation).
TEST(AffinityRowFusion, GivesTheBitsOfTheMatrixFusionOnEveryThreadCount) {
  const Eigen::Index floating = 1100, target = 900, k = 3;
  std::mt19937 random(4);
  // Both calls draw from the same generator, so the second continues its sequence; swapping the
  // calls would change the data of both.
  const auto slots_over = [&](Eigen::Index rows, Eigen::Index columns) {
    std::uniform_int_distribution<int32_t> near(-20, 20);
    std::uniform_real_distribution<float> value(0.0001f, 50.0f);
    std::vector<int32_t> slot_columns;
    std::vector<float> slot_values;
    for (Eigen::Index r = 0; r < rows; ++r) {
      // Centres follow the diagonal in proportion: row 550 of 1100 is centred on column 450 of
      // 900. Push and pull thus choose among the same neighbours, which makes entries found both
      // ways likely.
      const auto centre = static_cast<int32_t>(r * columns / rows);
      for (Eigen::Index s = 0; s < k; ++s) {
        int32_t c =
            std::clamp<int32_t>(centre + near(random), 0, static_cast<int32_t>(columns) - 1);
        // The last s entries are the ones already chosen for this row. The iterator is taken anew
        // for each slot, because push_back may move the storage.
        const auto first = slot_columns.end() - s;
        if (std::find(first, slot_columns.end(), c) != slot_columns.end()) c = -1;
        slot_columns.push_back(c);
        slot_values.push_back(c < 0 ? 0.0f : value(random));
      }
    }
    return rows_from_slots(rows, k, slot_columns, slot_values);
  };
  const AffinityRows push = slots_over(floating, target);
  const AffinityRows pull = slots_over(target, floating);
  AffinityMatrix expected = matrix_of(push, target);
  // The pull matrix is passed with targets as rows and floating points as columns; the fusion
  // turns it round and writes its result into expected.
  fuse_affinities(expected, matrix_of(pull, floating));
  ASSERT_GT(expected.nonZeros(), push.values.size());  // some entries only the pull found
  ASSERT_LT(expected.nonZeros(), push.values.size() + pull.values.size());  // some both
  for (const int threads : compared_thread_counts()) {
    const ScopedThreadCount count(threads);
    // The pull rows are transposed first so that both operands have one row per floating point.
    // Normalising has to wait until after the sum, since it divides by the total of both.
    AffinityRows fused = summed_rows(push, transposed_rows(pull, floating));
    normalise_rows(fused);
    EXPECT_TRUE(same_matrix(matrix_of(fused, target), expected)) << threads << " threads";
    // Also compares in the other direction, converting the expected matrix to rows, so the order
    // of entries within each row is checked as stored.
    const AffinityRows back = rows_of(expected);
    EXPECT_EQ(back.starts, fused.starts) << threads << " threads";
    EXPECT_EQ(back.columns, fused.columns) << threads << " threads";
    EXPECT_EQ(0, std::memcmp(back.values.data(), fused.values.data(),
                             fused.values.size() * sizeof(float)))
        << threads << " threads";
  }
}

}  // namespace
}  // namespace meshreg
