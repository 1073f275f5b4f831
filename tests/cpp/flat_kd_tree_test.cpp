#include "meshreg/spatial/kd_tree/flat_kd_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "meshreg/core/threads.h"
#include "meshreg/spatial/nearest_neighbour_index.h"
#include "nanoflann_tree.h"

namespace meshreg {
namespace {

using PointMatrix = Eigen::MatrixXf;

// nanoflann's own tree and search with the index's settings: the search the flat tree replaces.
template <int D>
struct NanoflannSearch {
  explicit NanoflannSearch(const PointMatrix& points)
      : adaptor{points.data(), static_cast<size_t>(points.rows())},
        tree(D, adaptor, nanoflann::KDTreeSingleIndexAdaptorParams(oracles::nanoflann_leaf_size)) {}

  void find(const float* query, size_t k, std::vector<size_t>& indices,
            std::vector<float>& distances) const {
    NeighbourResultSet result(k);
    result.init(indices.data(), distances.data());
    tree.findNeighbors(result, query,
                       nanoflann::SearchParams(32, NearestNeighbourIndex<D>::search_tolerance));
  }

  oracles::ColumnMajorPoints adaptor;
  oracles::NanoflannTree<D> tree;
};

PointMatrix uniform_points(Eigen::Index rows, int columns, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  PointMatrix points(rows, columns);
  for (Eigen::Index c = 0; c < columns; ++c) {
    for (Eigen::Index r = 0; r < rows; ++r) points(r, c) = uniform(random);
  }
  return points;
}

// Points on a wavy sphere with unit normals: the data the 6-D search sees in registration.
PointMatrix surface_points(Eigen::Index rows, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  PointMatrix points(rows, 6);
  for (Eigen::Index r = 0; r < rows; ++r) {
    Eigen::Vector3f direction(normal(random), normal(random), normal(random));
    direction.normalize();
    const float radius = 1.0f + 0.1f * std::sin(5.0f * direction.x());
    points.row(r).head<3>() = radius * direction.transpose();
    points.row(r).tail<3>() = direction.transpose();
  }
  return points;
}

// Small whole numbers: exact distances, many ties at every distance.
PointMatrix grid_points(Eigen::Index rows, int columns, uint32_t seed, int highest = 3) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pick(0, highest);
  PointMatrix points(rows, columns);
  for (Eigen::Index c = 0; c < columns; ++c) {
    for (Eigen::Index r = 0; r < rows; ++r) points(r, c) = static_cast<float>(pick(random));
  }
  return points;
}

// Two short segments of a line, on either side of the queries and as far from them: the
// distances on the two sides differ by less than the search's relative tolerance, and many are
// equal, so the tolerance's pruning decides which side's points are found and the order of
// visits how ties fall.
PointMatrix two_segments(Eigen::Index rows, int columns, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> along(1.0f, 1.0001f);
  PointMatrix points = PointMatrix::Zero(rows, columns);
  for (Eigen::Index r = 0; r < rows; ++r) points(r, 0) = (r % 2 ? 1.0f : -1.0f) * along(random);
  return points;
}

// Every reference point repeated: each query has duplicates at every distance.
PointMatrix duplicated(const PointMatrix& points, int copies) {
  PointMatrix result(points.rows() * copies, points.cols());
  for (int c = 0; c < copies; ++c) result.middleRows(c * points.rows(), points.rows()) = points;
  return result;
}

struct Case {
  std::string name;
  PointMatrix reference;
  PointMatrix query;
};

template <int D>
std::vector<Case> cases() {
  std::vector<Case> all;
  all.push_back({"uniform", uniform_points(5000, D, 1), uniform_points(2000, D, 2)});
  // Above a few thousand points the cells near the root are split on several threads.
  all.push_back({"grid ties", grid_points(40000, D, 3), grid_points(500, D, 4)});
  // Coordinates 0, 1 and 2: the root's cut (the middle of the box) is 1, where a third of the
  // points lie, so they go behind those under it, past the other partition's boundary.
  all.push_back({"ties at the cut", grid_points(40000, D, 16, 2), grid_points(500, D, 17, 2)});
  all.push_back(
      {"duplicates", duplicated(uniform_points(1500, D, 5), 6), uniform_points(500, D, 6)});
  all.push_back(
      {"all equal", PointMatrix::Constant(600, D, 0.5f), PointMatrix::Constant(20, D, 0.5f)});
  const PointMatrix self = grid_points(2000, D, 7);
  all.push_back({"queries are reference points", self, self});
  all.push_back({"single leaf", uniform_points(9, D, 8), uniform_points(50, D, 9)});
  all.push_back(
      {"queries outside", uniform_points(3000, D, 10), 3.0f * uniform_points(300, D, 11)});
  all.push_back(
      {"within the tolerance", two_segments(3000, D, 14), 1e-6f * uniform_points(300, D, 15)});
  // An infinite side leaves no dimension nearly as wide as the widest: the cells split along the
  // first one, shedding the far points one level at a time, large enough to be split on several
  // threads.
  PointMatrix far = uniform_points(4300, D, 16);
  far(17, 0) = std::numeric_limits<float>::infinity();
  all.push_back({"a point at infinity", far, uniform_points(200, D, 17)});
  if constexpr (D == 6) {
    all.push_back({"surface with normals", surface_points(20000, 12), surface_points(3000, 13)});
  }
  return all;
}

template <int D>
struct Dimension {
  static constexpr int value = D;
};

template <class T>
class FlatKdTreeAgainstNanoflann : public ::testing::Test {};
using Dimensions = ::testing::Types<Dimension<3>, Dimension<6>>;
TYPED_TEST_SUITE(FlatKdTreeAgainstNanoflann, Dimensions);

// The same neighbours in the same slots with the same distance bits as nanoflann's own search,
// ties and the spare slots of a short result included, with the tree built on any number of
// threads. One tree is rebuilt for every case and thread count, so every build after the first
// reuses the memory of a larger or a smaller tree.
TYPED_TEST(FlatKdTreeAgainstNanoflann, FindsTheSameNeighboursInTheSameOrder) {
  constexpr int D = TypeParam::value;
  FlatKdTree<D> flat;
  for (const Case& c : cases<D>()) {
    const NanoflannSearch<D> reference(c.reference);
    for (const int threads : {1, 3, 8}) {
      const ScopedThreadCount count(threads);
      flat.build({c.reference.data(), c.reference.rows(), c.reference.rows()}, 15);
      for (const size_t k : {size_t{1}, size_t{3}, size_t{10}, size_t{12}}) {
        typename FlatKdTree<D>::FindSpace space;
        std::vector<size_t> expected(k, 0), found(k, 0);
        std::vector<float> expected_distances(k, 0.0f), found_distances(k, 0.0f);
        for (Eigen::Index i = 0; i < c.query.rows(); ++i) {
          float query[D];
          for (int d = 0; d < D; ++d) query[d] = c.query(i, d);
          reference.find(query, k, expected, expected_distances);
          // The replay of nanoflann's traversal, and the exact search with its fallback.
          for (const bool replay : {true, false}) {
            NeighbourResultSet result(k);
            result.init(found.data(), found_distances.data());
            if (replay) {
              flat.search(query, NearestNeighbourIndex<D>::search_tolerance, result);
            } else {
              flat.find(query, NearestNeighbourIndex<D>::search_tolerance, k, result, space);
            }
            ASSERT_EQ(found, expected) << c.name << ", " << threads << " threads, k = " << k
                                       << ", query " << i << (replay ? ", replay" : ", find");
            ASSERT_EQ(
                std::memcmp(found_distances.data(), expected_distances.data(), k * sizeof(float)),
                0)
                << c.name << ", " << threads << " threads, k = " << k << ", query " << i
                << (replay ? ", replay" : ", find");
          }
        }
      }
    }
  }
}

// On whole-number coordinates the distances are exact, so the search must find the true k
// smallest distances; a tied neighbour may be any of the points at that distance.
TYPED_TEST(FlatKdTreeAgainstNanoflann, AgreesWithBruteForceOnTiesAndDuplicates) {
  constexpr int D = TypeParam::value;
  const PointMatrix reference = duplicated(grid_points(1500, D, 21), 3);
  const PointMatrix query = grid_points(300, D, 22);
  const size_t k = 3;
  NearestNeighbourIndex<D> index;
  index.set_neighbour_count(k);
  index.set_reference_points(reference);
  index.set_query_points(query);
  index.find_neighbours();
  for (Eigen::Index i = 0; i < query.rows(); ++i) {
    std::vector<float> all(static_cast<size_t>(reference.rows()));
    for (Eigen::Index r = 0; r < reference.rows(); ++r) {
      all[static_cast<size_t>(r)] =
          (reference.row(r).head<D>() - query.row(i).head<D>()).squaredNorm();
    }
    std::vector<float> sorted = all;
    std::partial_sort(sorted.begin(), sorted.begin() + k, sorted.end());
    for (size_t j = 0; j < k; ++j) {
      const int32_t row = index.neighbour_indices()(i, static_cast<Eigen::Index>(j));
      EXPECT_EQ(index.neighbour_distances()(i, static_cast<Eigen::Index>(j)), sorted[j]);
      EXPECT_EQ(all[static_cast<size_t>(row)], sorted[j]) << "query " << i << " slot " << j;
    }
  }
}

// The k + 1 nearest found by the exact search, for every k it serves (four neighbours held in
// registers, other counts in a list), against all distances computed one by one.
TEST(FlatKdExactSearch, FindsTheNearestDistancesOfEveryCount) {
  // On whole-number grids many points lie at one distance, and uniform points in six dimensions
  // leave most of the tree within reach of a query: a search may give up there.
  const std::vector<std::pair<Case, bool>> all = {
      {{"surface with normals", surface_points(6000, 31), surface_points(400, 32)}, false},
      {{"grid ties", grid_points(8000, 6, 33), grid_points(300, 6, 34)}, true},
      {{"duplicates", duplicated(uniform_points(900, 6, 35), 4), uniform_points(300, 6, 36)}, true},
      {{"duplicated surface", duplicated(surface_points(3000, 37), 2), surface_points(300, 38)},
       false}};
  for (const auto& [c, may_give_up] : all) {
    FlatKdLayout<6> layout;
    FlatKdBuildSpace<6> space;
    build_flat_kd_layout<6>({c.reference.data(), c.reference.rows(), c.reference.rows()}, 15,
                            layout, space);
    FlatKdExactSearch<6> exact;
    exact.build(layout);
    FlatKdExactSearch<6>::SearchStack stack;
    std::array<FlatKdExactSearch<6>::Entry, FlatKdExactSearch<6>::max_count> entries{};
    for (const size_t count : {size_t{4}, size_t{2}, size_t{7}, size_t{16}}) {
      for (Eigen::Index i = 0; i < c.query.rows(); ++i) {
        float query[6];
        for (int d = 0; d < 6; ++d) query[d] = c.query(i, d);
        std::vector<float> all_distances;
        for (Eigen::Index r = 0; r < c.reference.rows(); ++r) {
          float sum = 0.0f;
          for (int d = 0; d < 6; ++d) {
            const float difference = query[d] - c.reference(r, d);
            sum += difference * difference;
          }
          all_distances.push_back(sum);
        }
        std::vector<float> sorted = all_distances;
        std::sort(sorted.begin(), sorted.end());
        const size_t found = exact.nearest(
            layout, query, count, std::numeric_limits<float>::infinity(), entries.data(), stack);
        if (found == 0 && may_give_up) continue;
        ASSERT_EQ(found, count) << c.name << ", query " << i;
        for (size_t j = 0; j < count; ++j) {
          const uint32_t row = layout.rows[entries[j].slot];
          ASSERT_EQ(entries[j].distance, sorted[j])
              << c.name << ", count " << count << ", query " << i << ", slot " << j;
          ASSERT_EQ(all_distances[row], entries[j].distance) << c.name << ", query " << i;
          for (size_t other = 0; other < j; ++other) {
            ASSERT_NE(entries[other].slot, entries[j].slot) << c.name << ", query " << i;
          }
        }
      }
    }
  }
}

// find() takes the exact search's answer only when the (k+1)-th neighbour is beyond the
// tolerance of the k-th and the first k are strictly ordered; every other case runs the replay.
// Either way the answer is the replay's, bit for bit.
TEST(FlatKdTreeFind, TakesTheExactAnswerOnlyWhereItMustBeTheReplays) {
  struct Acceptance {
    std::string name;
    std::vector<float> near;  // positions on the first axis; the query sits at 0
    size_t k;
    bool taken;
  };
  const float infinity = std::numeric_limits<float>::infinity();
  const std::vector<Acceptance> table = {
      {"well separated", {1.0f, 2.0f, 3.0f, 4.0f}, 3, true},
      {"well separated, more neighbours", {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f}, 6, true},
      {"next just beyond the tolerance", {1.0f, 2.0f, 3.0f, 3.0015f}, 3, true},
      {"next within the tolerance", {1.0f, 2.0f, 3.0f, 3.00012f}, 3, false},
      {"next at the same distance", {1.0f, 2.0f, 3.0f, -3.0f}, 3, false},
      {"tie among the first k", {1.0f, 2.0f, -2.0f, 3.0f}, 3, false},
      {"duplicate points", {1.0f, 2.0f, 2.0f, 3.0f}, 3, false},
      {"query on a duplicated point", {0.0f, 0.0f, 2.0f, 3.0f}, 3, false},
      {"query on a point", {0.0f, 2.0f, 3.0f, 4.0f}, 3, true},
      {"a point at infinity", {1.0f, 2.0f, 3.0f, 4.0f, infinity}, 3, false},
  };
  for (const Acceptance& c : table) {
    // The near points among far ones, so that the tree has many leaves.
    const Eigen::Index far = 300;
    PointMatrix reference = PointMatrix::Zero(far + static_cast<Eigen::Index>(c.near.size()), 3);
    for (Eigen::Index r = 0; r < far; ++r) {
      reference(r, 0) = 50.0f + static_cast<float>(r);
      reference(r, 1) = static_cast<float>(r % 7);
    }
    for (size_t j = 0; j < c.near.size(); ++j) {
      reference(far + static_cast<Eigen::Index>(j), 0) = c.near[j];
    }
    FlatKdTree<3> flat;
    flat.build({reference.data(), reference.rows(), reference.rows()}, 15);
    const float query[3] = {0.0f, 0.0f, 0.0f};
    std::vector<size_t> expected(c.k, 0), found(c.k, 0);
    std::vector<float> expected_distances(c.k, 0.0f), found_distances(c.k, 0.0f);
    NeighbourResultSet replay(c.k);
    replay.init(expected.data(), expected_distances.data());
    flat.search(query, NearestNeighbourIndex<3>::search_tolerance, replay);
    NeighbourResultSet result(c.k);
    result.init(found.data(), found_distances.data());
    FlatKdTree<3>::FindSpace space;
    EXPECT_EQ(flat.find(query, NearestNeighbourIndex<3>::search_tolerance, c.k, result, space),
              c.taken)
        << c.name;
    EXPECT_EQ(found, expected) << c.name;
    EXPECT_EQ(std::memcmp(found_distances.data(), expected_distances.data(), c.k * sizeof(float)),
              0)
        << c.name;
  }
}

// Too few points for k + 1 neighbours: the replay answers, leaving the spare slots as it does.
TEST(FlatKdTreeFind, WithNoMoreThanKPointsTheReplayAnswers) {
  for (const Eigen::Index rows : {Eigen::Index{2}, Eigen::Index{3}}) {
    const PointMatrix reference = uniform_points(rows, 6, 41);
    FlatKdTree<6> flat;
    flat.build({reference.data(), rows, rows}, 15);
    const float query[6] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    std::vector<size_t> expected(3, 0), found(3, 0);
    std::vector<float> expected_distances(3, 0.0f), found_distances(3, 0.0f);
    NeighbourResultSet replay(3);
    replay.init(expected.data(), expected_distances.data());
    flat.search(query, NearestNeighbourIndex<6>::search_tolerance, replay);
    NeighbourResultSet result(3);
    result.init(found.data(), found_distances.data());
    FlatKdTree<6>::FindSpace space;
    EXPECT_FALSE(flat.find(query, NearestNeighbourIndex<6>::search_tolerance, 3, result, space));
    EXPECT_EQ(found, expected);
    EXPECT_EQ(std::memcmp(found_distances.data(), expected_distances.data(), 3 * sizeof(float)), 0);
  }
}

// The layout built on one thread splits every cell by the single-pass rule, nanoflann's; on more
// threads the cells are split and grown by whichever thread is free, the largest together on all
// threads. Node for node, point for point and bit for bit the same layout, also when the memory
// of another tree is reused.
TYPED_TEST(FlatKdTreeAgainstNanoflann, BuildsTheSameLayoutOnEveryThreadCount) {
  constexpr int D = TypeParam::value;
  const auto same_bits = [](const auto& a, const auto& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
  };
  FlatKdLayout<D> reused;
  FlatKdBuildSpace<D> reused_space;
  std::vector<Case> all = cases<D>();
  // Above 2^18 points the first levels' cells are split together, each pass on all threads;
  // below them cells and pieces go to whichever thread is free.
  all.push_back({"large uniform", uniform_points(300000, D, 20), {}});
  all.push_back({"large duplicates", duplicated(uniform_points(30000, D, 21), 10), {}});
  all.push_back({"large ties at the cut", grid_points(300000, D, 22, 2), {}});
  all.push_back({"large all equal", PointMatrix::Constant(300000, D, -2.0f), {}});
  all.push_back({"large line", two_segments(300000, D, 23), {}});
  for (const Case& c : all) {
    const PointMatrixView points{c.reference.data(), c.reference.rows(), c.reference.rows()};
    FlatKdLayout<D> serial;
    FlatKdBuildSpace<D> space;
    {
      const ScopedThreadCount one(1);
      build_flat_kd_layout<D>(points, 15, serial, space);
    }
    for (const int threads : {2, 3, 8, 15}) {
      const ScopedThreadCount count(threads);
      build_flat_kd_layout<D>(points, 15, reused, reused_space);
      EXPECT_TRUE(same_bits(reused.nodes, serial.nodes)) << c.name << ", " << threads;
      EXPECT_TRUE(same_bits(reused.groups, serial.groups)) << c.name << ", " << threads;
      EXPECT_EQ(reused.rows, serial.rows) << c.name << ", " << threads;
      EXPECT_EQ(reused.depth, serial.depth) << c.name << ", " << threads;
      EXPECT_EQ(reused.finite, serial.finite) << c.name << ", " << threads;
      EXPECT_EQ(std::memcmp(reused.low.data(), serial.low.data(), sizeof(float) * D), 0);
      EXPECT_EQ(std::memcmp(reused.high.data(), serial.high.data(), sizeof(float) * D), 0);
    }
  }
}

TEST(FlatKdTree, AnEmptyReferenceSetOffersNothing) {
  FlatKdTree<3> flat;
  const PointMatrix none(0, 3);
  flat.build({none.data(), 0, 0}, 15);
  EXPECT_TRUE(flat.empty());
  std::vector<size_t> indices(2, 7);
  std::vector<float> distances(2, 1.0f);
  NeighbourResultSet result(2);
  result.init(indices.data(), distances.data());
  const float query[3] = {0.0f, 0.0f, 0.0f};
  flat.search(query, 0.0f, result);
  EXPECT_EQ(result.size(), 0u);
}

}  // namespace
}  // namespace meshreg
