/*
 * Checks a k-nearest-neighbour search over the rows of a matrix, first against a brute-force scan
 * in three and six dimensions, then on small point sets whose answers can be worked out by hand.
 * The tests set the neighbour count, the query points and the reference points in varying order,
 * call `find_neighbours`, and read two matrices with one row per query and one column per
 * neighbour. Until that call the result matrices hold zeros, or what an earlier search left in
 * them. Distances are squared floats and are mostly compared for exact equality, so test
 * coordinates are chosen, or the expected sums formed, to give the same bits as the search.
 */
#include "meshreg/spatial/nearest_neighbour_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "meshreg/core/matrix_types.h"

namespace meshreg {
namespace {

// The distance expected in the last slot of a row when there are fewer reference points than
// neighbours asked for.
constexpr float largest = std::numeric_limits<float>::max();

using PointMatrix = Eigen::MatrixXf;

// Coordinates lie in [-1, 1) and follow from the seed alone, so a failing row can be met again in
// the next run.
PointMatrix random_points(Eigen::Index rows, Eigen::Index columns, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  PointMatrix points(rows, columns);
  // Values are drawn column by column: with the same seed and row count, a wider matrix begins
  // with the columns of a narrower one.
  for (Eigen::Index c = 0; c < columns; ++c) {
    for (Eigen::Index r = 0; r < rows; ++r) points(r, c) = uniform(random);
  }
  return points;
}

// Squared distance over the first D columns, summed in column order like the search does.
template <int D>
float squared_distance(const PointMatrix& a, Eigen::Index row_a, const PointMatrix& b,
                       Eigen::Index row_b) {
  // The sum stays in float because the brute-force test compares it with the search's distance by
  // exact equality; a sum in double would round differently.
  float sum = 0.0f;
  for (int d = 0; d < D; ++d) {
    const float difference = a(row_a, d) - b(row_b, d);
    sum += difference * difference;
  }
  return sum;
}

// Typed tests are instantiated over types, not numbers, so this wraps the dimension in a type that
// the test reads back as `TypeParam::value`.
template <int D>
struct Dimension {
  static constexpr int value = D;
};

template <class T>
class NearestNeighbourIndexAgainstBruteForce : public ::testing::Test {};
using Dimensions = ::testing::Types<Dimension<3>, Dimension<6>>;
TYPED_TEST_SUITE(NearestNeighbourIndexAgainstBruteForce, Dimensions);

// Every row: distinct reference rows, the reported distance of each, nearest first, and each
// distance within the search's relative tolerance of the true j-th nearest distance.
TYPED_TEST(NearestNeighbourIndexAgainstBruteForce, FindsTheKNearestRowsNearestFirst) {
  constexpr int D = TypeParam::value;
  // One column more than D: further columns must be ignored.
  const PointMatrix reference = random_points(3000, D + 1, 11);
  // With the reference's seed, the first query column would repeat the first 400 reference x
  // values.
  const PointMatrix query = random_points(400, D + 1, 12);
  for (size_t k : {size_t{1}, size_t{3}, size_t{10}}) {
    NearestNeighbourIndex<D> index;
    index.set_neighbour_count(k);
    index.set_query_points(query);
    index.set_reference_points(reference);
    index.find_neighbours();
    const auto& indices = index.neighbour_indices();
    const auto& distances = index.neighbour_distances();
    // Shape mismatches stop the test here, before the loops below index into the matrices.
    ASSERT_EQ(indices.rows(), 400);
    ASSERT_EQ(indices.cols(), static_cast<Eigen::Index>(k));
    ASSERT_EQ(distances.rows(), 400);
    ASSERT_EQ(distances.cols(), static_cast<Eigen::Index>(k));

    size_t exact_rows = 0;
    for (Eigen::Index i = 0; i < query.rows(); ++i) {
      std::vector<float> all(reference.rows());
      for (Eigen::Index r = 0; r < reference.rows(); ++r) {
        all[r] = squared_distance<D>(query, i, reference, r);
      }
      // The sorted copy gives the true j-th distance, while `all` keeps its order so that it can
      // still be looked up by reference row.
      std::vector<float> sorted = all;
      std::sort(sorted.begin(), sorted.end());
      std::set<int32_t> seen;
      bool exact = true;
      for (Eigen::Index j = 0; j < static_cast<Eigen::Index>(k); ++j) {
        const int32_t row = indices(i, j);
        ASSERT_GE(row, 0);
        ASSERT_LT(row, reference.rows());
        // `insert` reports false in `second` when the row is already in the set, which would mean
        // one reference row fills two slots.
        EXPECT_TRUE(seen.insert(row).second) << "row " << i << " lists " << row << " twice";
        EXPECT_EQ(distances(i, j), all[row]) << "query " << i << " slot " << j;
        if (j > 0) {
          EXPECT_LE(distances(i, j - 1), distances(i, j));
        }
        // Distinct rows listed nearest first cannot beat the j-th smallest of all distances, so a
        // smaller value would mean a wrong distance or a repeated row.
        EXPECT_GE(distances(i, j), sorted[j]);
        // The factor 1.0001 is the search's tolerance and the second factor leaves room for float
        // rounding: a true squared distance of 0.01 allows at most about 0.010001.
        EXPECT_LE(distances(i, j), sorted[j] * 1.0001f * (1.0f + 1e-6f));
        exact = exact && distances(i, j) == sorted[j];
      }
      // Adds 1 only if every slot of this row matched the true distance; the check below lets at
      // most 5 of the 400 rows miss.
      exact_rows += exact;
    }
    // The tolerance is tiny against the spacing of random points: nearly every row is exact.
    EXPECT_GE(exact_rows, 395u) << "k = " << k;
  }
}

TEST(NearestNeighbourIndex, StartsEmptyWithThreeNeighboursAndLeavesOfFifteen) {
  const NearestNeighbourIndex<6> index;
  EXPECT_EQ(index.neighbour_count(), 3u);
  EXPECT_EQ(index.leaf_size(), 15);
  EXPECT_EQ(index.neighbour_indices().size(), 0);
  EXPECT_EQ(index.neighbour_distances().size(), 0);
}

TEST(NearestNeighbourIndex, DistancesAreSquared) {
  // No neighbour count is set, so the default of three applies. Rows 3, 2 and 0 lie 1, 2 and 3
  // away, giving 1, 4 and 9; row 1 at 100 is left out.
  PointMatrix reference(4, 3);
  reference << 0, 0, 3,  //
      10, 0, 0,          //
      0, 2, 0,           //
      1, 0, 0;
  const PointMatrix query = PointMatrix::Zero(1, 3);
  NearestNeighbourIndex<3> index;
  index.set_reference_points(reference);
  index.set_query_points(query);
  index.find_neighbours();
  EXPECT_EQ(index.neighbour_indices(), (Eigen::Matrix<int32_t, 1, 3>() << 3, 2, 0).finished());
  EXPECT_EQ(index.neighbour_distances(), Eigen::RowVector3f(1.0f, 4.0f, 9.0f));
}

// All six columns count alike in the sum, so a flipped normal can outweigh a shift in position: (1
// - (-1))^2 = 4 puts row 0, at the very place of the query, behind row 1 at 1.5^2 = 2.25.
TEST(NearestNeighbourIndex, InSixDimensionsAnOppositeNormalCountsFour) {
  PointFeatures reference(3, 6);
  reference << 0, 0, 0, 0, 0, -1,  // same place, opposite normal: 4
      1.5, 0, 0, 0, 0, 1,          // 1.5 away, same normal: 2.25
      0, 0, 3, 0, 0, 1;            // 3 away: 9
  PointFeatures query(1, 6);
  query << 0, 0, 0, 0, 0, 1;
  NearestNeighbourIndex<6> index;
  index.set_neighbour_count(3);
  index.set_query_points(query);
  index.set_reference_points(reference);
  index.find_neighbours();
  EXPECT_EQ(index.neighbour_indices(), (Eigen::Matrix<int32_t, 1, 3>() << 1, 0, 2).finished());
  EXPECT_EQ(index.neighbour_distances(), Eigen::RowVector3f(2.25f, 4.0f, 9.0f));
}

// This relies on the random points being distinct: a second row at the same place would also be at
// distance 0 and could take the first slot.
TEST(NearestNeighbourIndex, SameMatrixAsQueryFindsEachRowItselfFirst) {
  const PointMatrix points = random_points(2000, 3, 5);
  NearestNeighbourIndex<3> index;
  index.set_reference_points(points);
  index.set_query_points(points);
  index.set_neighbour_count(4);
  index.find_neighbours();
  for (Eigen::Index i = 0; i < points.rows(); ++i) {
    ASSERT_EQ(index.neighbour_indices()(i, 0), i);
    ASSERT_EQ(index.neighbour_distances()(i, 0), 0.0f);
  }
}

TEST(NearestNeighbourIndex, TiedNeighboursAreAllReportedAtTheirCommonDistance) {
  // Four rows at distance 1 from the query (order among them is the tree's), one further away.
  PointMatrix reference(5, 3);
  reference << 1, 0, 0,  //
      0, 0, 5,           //
      -1, 0, 0,          //
      0, 1, 0,           //
      0, -1, 0;
  const PointMatrix query = PointMatrix::Zero(1, 3);
  NearestNeighbourIndex<3> index;
  index.set_neighbour_count(5);
  index.set_query_points(query);
  index.set_reference_points(reference);
  index.find_neighbours();
  const auto& indices = index.neighbour_indices();
  // The first four slots are compared as a set because the order among ties is open. Reading them
  // through `data()` works because the result has a single row, so its slots are adjacent in
  // memory in either storage order.
  const std::set<int32_t> tied(indices.data(), indices.data() + 4);
  EXPECT_EQ(tied, (std::set<int32_t>{0, 2, 3, 4}));
  EXPECT_EQ(indices(0, 4), 1);
  EXPECT_EQ(index.neighbour_distances(), (Eigen::RowVectorXf(5) << 1, 1, 1, 1, 25).finished());
}

// The column count must follow k even without rows, so that code reading the shape sees the same
// width as for a filled result.
TEST(NearestNeighbourIndex, NoQueriesGiveEmptyResultsWithKColumns) {
  const PointMatrix reference = random_points(50, 3, 1);
  const PointMatrix query(0, 3);
  NearestNeighbourIndex<3> index;
  index.set_neighbour_count(4);
  index.set_reference_points(reference);
  index.set_query_points(query);
  index.find_neighbours();
  EXPECT_EQ(index.neighbour_indices().rows(), 0);
  EXPECT_EQ(index.neighbour_indices().cols(), 4);
  EXPECT_EQ(index.neighbour_distances().rows(), 0);
  EXPECT_EQ(index.neighbour_distances().cols(), 4);
}

// With two reference points and k = 5, a row reads indices 0, 1, 0, 0, 0 and distances 1, 4, 0, 0,
// `largest`. A spare slot's index 0 is also a valid row number, so the index alone does not tell a
// caller whether the slot was filled.
TEST(NearestNeighbourIndex, MoreNeighboursThanPointsLeaveTheBufferValuesInTheSpareSlots) {
  struct Case {
    Eigen::Index reference_rows;
    size_t k;
  };
  for (const Case& c : {Case{2, 5}, Case{1, 2}, Case{0, 3}}) {
    PointMatrix reference(c.reference_rows, 3);
    // Row r sits at x = r + 1, so for a query at the origin slot j must hold row j at squared
    // distance (j + 1)^2.
    for (Eigen::Index r = 0; r < c.reference_rows; ++r) reference.row(r) << r + 1.0f, 0, 0;
    const PointMatrix query = PointMatrix::Zero(3, 3);  // several rows: the buffers are reused
    NearestNeighbourIndex<3> index;
    index.set_neighbour_count(c.k);
    index.set_query_points(query);
    index.set_reference_points(reference);
    index.find_neighbours();
    for (Eigen::Index i = 0; i < 3; ++i) {
      for (Eigen::Index j = 0; j < static_cast<Eigen::Index>(c.k); ++j) {
        const bool filled = j < c.reference_rows;
        const bool last = j == static_cast<Eigen::Index>(c.k) - 1;
        EXPECT_EQ(index.neighbour_indices()(i, j), filled ? j : 0)
            << "N = " << c.reference_rows << ", slot " << j;
        EXPECT_EQ(index.neighbour_distances()(i, j), filled ? float((j + 1) * (j + 1))
                                                     : last ? largest
                                                            : 0.0f)
            << "N = " << c.reference_rows << ", slot " << j;
      }
    }
  }
}

TEST(NearestNeighbourIndex, ANewKOrNewQueriesZeroTheResultsTheSameKKeepsThem) {
  // The shift moves the reference points to about [4, 6] on each axis while the queries stay in
  // [-1, 1), so each squared distance is at least about 3 * 3^2 = 27. A zero in the results can
  // then only come from zeroing.
  const PointMatrix reference = random_points(100, 3, 2) + PointMatrix::Constant(100, 3, 5.0f);
  const PointMatrix query = random_points(10, 3, 3);
  NearestNeighbourIndex<3> index;
  index.set_query_points(query);
  index.set_reference_points(reference);
  index.find_neighbours();
  // `auto` without a reference takes copies, which stay intact while the calls below zero the
  // index's own matrices.
  const auto found_indices = index.neighbour_indices();
  const auto found_distances = index.neighbour_distances();
  ASSERT_GT(found_distances.minCoeff(), 0.0f);

  index.set_neighbour_count(3);  // the current k: nothing happens
  EXPECT_EQ(index.neighbour_indices(), found_indices);
  EXPECT_EQ(index.neighbour_distances(), found_distances);

  index.set_query_points(query);  // always zeroes, even with the same matrix
  EXPECT_EQ(index.neighbour_indices(), decltype(found_indices)::Zero(10, 3));
  EXPECT_EQ(index.neighbour_distances(), Eigen::MatrixXf::Zero(10, 3));

  // New queries leave the reference tree in place, so searching again without setting the
  // reference points gives the same distances.
  index.find_neighbours();
  EXPECT_EQ(index.neighbour_distances(), found_distances);
  index.set_neighbour_count(5);  // a new k resizes and zeroes
  EXPECT_EQ(index.neighbour_indices(), decltype(found_indices)::Zero(10, 5));
  EXPECT_EQ(index.neighbour_distances(), Eigen::MatrixXf::Zero(10, 5));

  index.set_reference_points(reference);  // the tree alone: the results stay as they are
  EXPECT_EQ(index.neighbour_distances(), Eigen::MatrixXf::Zero(10, 5));
}

// The first set lies closer to the query (0.01 and 0.04) than the second (4 and 9), so any point
// left over from it would show up in the results.
TEST(NearestNeighbourIndex, ASecondReferenceSetReplacesTheFirst) {
  PointMatrix first(2, 3), second(2, 3);
  first << 0.1f, 0, 0,  //
      0.2f, 0, 0;
  second << 0, 3, 0,  //
      0, 2, 0;
  const PointMatrix query = PointMatrix::Zero(1, 3);
  NearestNeighbourIndex<3> index;
  index.set_neighbour_count(2);
  index.set_query_points(query);
  index.set_reference_points(first);
  index.set_reference_points(second);
  index.find_neighbours();
  EXPECT_EQ(index.neighbour_indices(), (Eigen::Matrix<int32_t, 1, 2>() << 1, 0).finished());
  EXPECT_EQ(index.neighbour_distances(), Eigen::RowVector2f(4.0f, 9.0f));
}

// 10^5 coincident reference points: each query that meets them holds k at distance 0 and must
// stop there. Queries elsewhere and queries that meet fewer than k coincident points still get
// the true neighbours.
template <int D>
void check_coincident_points() {
  const Eigen::Index n = 100000;
  PointMatrix reference = PointMatrix::Constant(n, D, 0.5f);
  // Two further points meet at another place, one a little off it.
  reference.row(n - 3).setConstant(-2.0f);
  reference.row(n - 2).setConstant(-2.0f);
  reference.row(n - 1).setConstant(-2.0f);
  // Only x differs from the pair at -2, so this point is at squared distance 1 from both of them.
  reference(n - 1, 0) = -1.0f;
  // Every reference row queried (as the deformation step does), then the special places.
  PointMatrix query(n + 2, D);
  query.topRows(n) = reference;
  query.row(n).setConstant(-2.0f);
  query.row(n + 1).setConstant(3.0f);

  NearestNeighbourIndex<D> index;
  index.set_neighbour_count(3);
  index.set_reference_points(reference);
  index.set_query_points(query);
  index.find_neighbours();
  const auto& indices = index.neighbour_indices();
  const auto& distances = index.neighbour_distances();
  // These queries sit on the 99997 coincident points. Which three they get is open, and a query
  // need not find its own row; the rows must only be distinct and belong to that group.
  for (Eigen::Index i = 0; i < n - 3; ++i) {
    ASSERT_EQ(distances.row(i), Eigen::RowVector3f::Zero()) << "query " << i;
    const std::set<int32_t> rows{indices(i, 0), indices(i, 1), indices(i, 2)};
    ASSERT_EQ(rows.size(), 3u) << "query " << i;
    for (int32_t row : rows) ASSERT_LT(row, n - 3) << "query " << i;
  }
  // At the pair: both at 0, then the point one unit off.
  for (Eigen::Index i : {n - 3, n - 2, n}) {
    // The two points of the pair tie at 0 and may come in either order, but the third slot is
    // fixed.
    const std::set<int32_t> pair{indices(i, 0), indices(i, 1)};
    EXPECT_EQ(pair, (std::set<int32_t>{int32_t(n - 3), int32_t(n - 2)})) << "query " << i;
    EXPECT_EQ(indices(i, 2), n - 1) << "query " << i;
    EXPECT_EQ(distances.row(i), Eigen::RowVector3f(0, 0, 1)) << "query " << i;
  }
  // Far from everything: three of the coincident points at the same distance.
  const float far = D * 2.5f * 2.5f;
  // Each axis differs by 3 - 0.5 = 2.5, so `far` is 18.75 in three dimensions and 37.5 in six,
  // both exact in float. The pair at -2 is 5 away on each axis and must not appear.
  EXPECT_EQ(distances.row(n + 1), Eigen::RowVector3f(far, far, far));
  for (Eigen::Index j = 0; j < 3; ++j) EXPECT_LT(indices(n + 1, j), n - 3);
}

TEST(NearestNeighbourIndex, ManyCoincidentPointsGiveCorrectResultsIn3D) {
  check_coincident_points<3>();
}

TEST(NearestNeighbourIndex, ManyCoincidentPointsGiveCorrectResultsIn6D) {
  check_coincident_points<6>();
}

}  // namespace
}  // namespace meshreg
