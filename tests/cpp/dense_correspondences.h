/*
 * dense_affinity fills a full matrix from a sorted neighbour list, row_normalised turns its rows
 * into averaging weights, and above applies the flag threshold. dense_one_way and dense_symmetric
 * chain these steps into features and flags. The functions keep no state and return new matrices.
 * The caller must keep k no larger than the number of rows searched.
 */
#pragma once

// Correspondences computed the plain way, with dense matrices and a brute-force neighbour search,
// to check the sparse filters against.

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "meshreg/core/matrix_types.h"

namespace meshreg::testing {

// Raw affinities from each row of `from` towards its k nearest rows of `to` (all six features):
// max(1e-4, (0.5 n.m + 0.5) / max(1e-6, d)); zero where a row of `to` is not a neighbour.
inline Eigen::MatrixXf dense_affinity(const PointFeatures& from, const PointFeatures& to,
                                      Eigen::Index k) {
  Eigen::MatrixXf affinity = Eigen::MatrixXf::Zero(from.rows(), to.rows());
  for (Eigen::Index i = 0; i < from.rows(); ++i) {
    std::vector<float> distance(to.rows());
    for (Eigen::Index t = 0; t < to.rows(); ++t)
      distance[t] = (from.row(i) - to.row(t)).squaredNorm();
    std::vector<Eigen::Index> order(to.rows());
    std::iota(order.begin(), order.end(), 0);
    // The sort is stable, so among equally distant rows the one with the lower index is taken
    // first and the result is reproducible.
    std::stable_sort(order.begin(), order.end(),
                     [&](Eigen::Index a, Eigen::Index b) { return distance[a] < distance[b]; });
    // There is no bound check here: a k above to.rows() would read past the end of order.
    for (Eigen::Index j = 0; j < k; ++j) {
      const Eigen::Index t = order[j];
      const float c = from.row(i).tail<3>().dot(to.row(t).tail<3>());
      const float a = (0.5f * c + 0.5f) / std::max(1e-6f, distance[t]);
      affinity(i, t) = std::max(1e-4f, a);
    }
  }
  return affinity;
}

inline Eigen::MatrixXf row_normalised(const Eigen::MatrixXf& m) {
  Eigen::MatrixXf out = m;
  for (Eigen::Index i = 0; i < m.rows(); ++i) {
    const float sum = m.row(i).sum();
    // A row without any weight stays zero instead of turning into NaN. Otherwise a row (1, 3)
    // becomes (0.25, 0.75).
    if (sum != 0.0f) out.row(i) /= sum;
  }
  return out;
}

// The comparison is strict: a value equal to the threshold gives 0.
inline WeightVector above(const WeightVector& values, float threshold) {
  return (values.array() > threshold).cast<float>().matrix();
}

struct DenseCorrespondences {
  PointFeatures features;
  WeightVector flags;
};

// The averaged target flag only opens or shuts a gate; the result is the floating flag itself, so
// 0.5 stays 0.5 where the gate is open.
inline DenseCorrespondences dense_one_way(const PointFeatures& floating,
                                          const WeightVector& floating_flags,
                                          const PointFeatures& target,
                                          const WeightVector& target_flags, Eigen::Index k,
                                          float threshold) {
  const Eigen::MatrixXf a = row_normalised(dense_affinity(floating, target, k));
  return {a * target, above(a * target_flags, threshold).cwiseProduct(floating_flags)};
}

inline DenseCorrespondences dense_symmetric(const PointFeatures& floating,
                                            const WeightVector& floating_flags,
                                            const PointFeatures& target,
                                            const WeightVector& target_flags, Eigen::Index k,
                                            float threshold, bool normalise_before_fusion) {
  Eigen::MatrixXf push = dense_affinity(floating, target, k);
  Eigen::MatrixXf pull = dense_affinity(target, floating, k);
  const WeightVector pull_flags =
      above(row_normalised(pull) * floating_flags, threshold).cwiseProduct(target_flags);
  if (normalise_before_fusion) {
    push = row_normalised(push);
    pull = row_normalised(pull);
  }
  // pull has one row per target point, so it is transposed to match push before the two are added.
  // A pair found in one direction only still gets an entry.
  const Eigen::MatrixXf a = row_normalised(push + pull.transpose());
  const WeightVector gate = above(a * target_flags, threshold);
  // The product is thresholded once more, so the flags returned are 0 or 1, unlike those of
  // dense_one_way. With threshold 0.5, an open gate, a floating flag of 0.5 and a pulled average
  // of 1, the product is 0.5 and the flag becomes 0.
  const WeightVector combined = gate.cwiseProduct(floating_flags).cwiseProduct(a * pull_flags);
  return {a * target, above(combined, threshold)};
}

}  // namespace meshreg::testing
