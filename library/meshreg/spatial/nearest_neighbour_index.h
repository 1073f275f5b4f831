#pragma once

// k-nearest-neighbour queries over the first D columns of a single-precision, column-major point
// matrix (one point per row), on a nanoflann k-d tree searched through its flat copy (FlatKdTree::
// find: the same neighbours as nanoflann's own search, in the same order). Distances are squared
// Euclidean; each row of the results lists its neighbours nearest first. The queries run in
// parallel over fixed chunks of query rows; each row's result depends on that row alone, so the
// results are the same for every thread count.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "meshreg/core/matrix_types.h"
#include "meshreg/core/parallel_chunks.h"
#include "meshreg/spatial/kd_tree/flat_kd_tree.h"

namespace meshreg {

// nanoflann's k-nearest result set, except that the bound it reports reads as negative once it
// holds k neighbours at distance 0. No further point can enter then (an equal distance is placed
// behind the held ones), and the negative bound stops the search from descending into every
// coincident point, which otherwise visits all duplicates of the query.
class NeighbourResultSet {
 public:
  using DistanceType = float;

  explicit NeighbourResultSet(size_t capacity) : capacity_(capacity) {}

  void init(size_t* indices, float* distances) {
    indices_ = indices;
    distances_ = distances;
    count_ = 0;
    worst_ = std::numeric_limits<float>::max();
    if (capacity_ > 0) distances_[capacity_ - 1] = worst_;
  }

  size_t size() const { return count_; }
  bool full() const { return count_ == capacity_; }

  bool addPoint(float distance, size_t index) {
    size_t i = count_;
    for (; i > 0; --i) {
      if (distances_[i - 1] > distance) {
        if (i < capacity_) {
          distances_[i] = distances_[i - 1];
          indices_[i] = indices_[i - 1];
        }
      } else {
        break;
      }
    }
    if (i < capacity_) {
      distances_[i] = distance;
      indices_[i] = index;
    }
    if (count_ < capacity_) ++count_;
    if (full()) worst_ = distances_[capacity_ - 1] == 0.0f ? -1.0f : distances_[capacity_ - 1];
    return true;
  }

  float worstDist() const { return worst_; }

 private:
  size_t* indices_ = nullptr;
  float* distances_ = nullptr;
  size_t capacity_;
  size_t count_ = 0;
  // The bound worstDist reports, kept up to date by init and addPoint.
  float worst_ = std::numeric_limits<float>::max();
};

template <int D>
class NearestNeighbourIndex {
 public:
  using IndexMatrix = Eigen::Matrix<int32_t, Eigen::Dynamic, Eigen::Dynamic>;
  using DistanceMatrix = Eigen::MatrixXf;

  static constexpr float search_tolerance = 0.0001f;

  NearestNeighbourIndex() = default;
  NearestNeighbourIndex(const NearestNeighbourIndex&) = delete;
  NearestNeighbourIndex& operator=(const NearestNeighbourIndex&) = delete;

  // Stores k; a different k resizes both result matrices to Q x k and zeroes them.
  void set_neighbour_count(size_t k) {
    if (k == neighbour_count_) return;
    neighbour_count_ = k;
    reset_results();
  }

  // Stores the query matrix (columns beyond D are ignored) and zeroes the Q x k results.
  template <class Matrix>
  void set_query_points(const Eigen::DenseBase<Matrix>& points) {
    query_ = view_of(points);
    reset_results();
  }

  using Tree = FlatKdTree<D>;

  // Builds a tree over the rows of the reference matrix, in the memory of the tree built before
  // when nobody else holds that one. The tree keeps its own copy of the coordinates: the matrix
  // may change or go once this returns.
  template <class Matrix>
  void set_reference_points(const Eigen::DenseBase<Matrix>& points) {
    tree_.reset();
    if (!own_tree_ || own_tree_.use_count() > 1) own_tree_ = std::make_shared<Tree>();
    own_tree_->build(view_of(points), leaf_size_);
    tree_ = own_tree_;
  }

  // Searches a tree built before (by build_tree, or another index's reference_tree), so that
  // points that never move, such as a registration's target, are sorted into a tree once. The
  // tree is shared, never changed.
  void set_reference_tree(std::shared_ptr<const Tree> tree) { tree_ = std::move(tree); }
  const std::shared_ptr<const Tree>& reference_tree() const { return tree_; }

  // A tree over the rows of `points` with the index's default leaf size, for set_reference_tree.
  template <class Matrix>
  static std::shared_ptr<const Tree> build_tree(const Eigen::DenseBase<Matrix>& points,
                                                int leaf_size = default_leaf_size) {
    auto built = std::make_shared<Tree>();
    built->build(view_of(points), leaf_size);
    return built;
  }

  // One search per query row; row i of the results gets its k neighbours, nearest first. With
  // fewer than k reference points the remaining slots keep index 0 and distance 0 (the last slot
  // the largest float).
  void find_neighbours() {
    const size_t k = neighbour_count_;
    if (k == 0 || query_.rows == 0) return;
    for_each_chunk(query_.rows, query_chunk(query_.rows), [&](int64_t begin, int64_t end) {
      float query[D];
      std::vector<size_t> indices(k, 0);
      std::vector<float> distances(k, 0.0f);
      typename Tree::FindSpace space;
      for (Eigen::Index i = begin; i < end; ++i) {
        NeighbourResultSet result(k);
        result.init(indices.data(), distances.data());
        for (int d = 0; d < D; ++d) query[d] = query_.at(i, d);
        if (tree_) tree_->find(query, search_tolerance, k, result, space);
        for (size_t j = 0; j < k; ++j) {
          neighbour_indices_(i, j) = static_cast<int32_t>(static_cast<uint32_t>(indices[j]));
          neighbour_distances_(i, j) = distances[j];
        }
      }
    });
    // Every result is written, none is left to zero. A search stopped by an exception leaves
    // the mark: its partial results read as zero, as the results of no search.
    zero_pending_ = false;
  }

  const IndexMatrix& neighbour_indices() const {
    settle_results();
    return neighbour_indices_;
  }
  const DistanceMatrix& neighbour_distances() const {
    settle_results();
    return neighbour_distances_;
  }
  size_t neighbour_count() const { return neighbour_count_; }
  int leaf_size() const { return leaf_size_; }

 private:
  // A query costs microseconds: chunks of this many rows keep the dealing out negligible.
  static constexpr int64_t query_chunk_size = 512;
  // Rows per chunk of a search: fewer for a few thousand rows, so that every thread gets several
  // chunks (with 20 chunks of 512 rows for 15 threads, five threads run two and the others wait).
  // Each row's neighbours depend on that row alone, so the chunking changes no result.
  static int64_t query_chunk(int64_t rows) {
    return std::clamp<int64_t>(rows / (8 * int64_t{thread_count()}), 64, query_chunk_size);
  }

  template <class Matrix>
  static PointMatrixView view_of(const Eigen::DenseBase<Matrix>& points) {
    static_assert(!(Matrix::Flags & Eigen::RowMajorBit), "point matrices are column-major");
    static_assert(Matrix::ColsAtCompileTime == Eigen::Dynamic || Matrix::ColsAtCompileTime >= D,
                  "a point matrix needs at least D columns");
    const auto& m = points.derived();
    return {m.data(), m.rows(), m.outerStride()};
  }

  // Sizes the results Q x k and marks them zero. They are zeroed only when read before a search:
  // a search writes every one of them, and a pass that zeroes them first would only cost time.
  void reset_results() {
    const auto k = static_cast<Eigen::Index>(neighbour_count_);
    // Marked first: a resize that fails (bad_alloc) may leave the two matrices of different
    // sizes, and whatever they hold then reads as zero.
    zero_pending_ = true;
    resize_or_empty(neighbour_indices_, query_.rows, k);
    resize_or_empty(neighbour_distances_, query_.rows, k);
  }

  void settle_results() const {
    if (!zero_pending_) return;
    neighbour_indices_.setZero();
    neighbour_distances_.setZero();
    zero_pending_ = false;
  }

  PointMatrixView query_;
  // Zeroed by settle_results while zero_pending_ (the results of no search yet): reading them
  // before a search zeroes them, so two threads must not read them at once before a search.
  mutable IndexMatrix neighbour_indices_;
  mutable DistanceMatrix neighbour_distances_;
  mutable bool zero_pending_ = false;
  static constexpr int default_leaf_size = 15;

  std::shared_ptr<const Tree> tree_;
  // The tree set_reference_points built last, rebuilt in place by the next call.
  std::shared_ptr<Tree> own_tree_;
  size_t neighbour_count_ = 3;
  int leaf_size_ = default_leaf_size;
};

}  // namespace meshreg
