#include "meshreg/modules/match_trust/inlier_weight_estimator.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "meshreg/core/parallel_chunks.h"
#include "meshreg/core/threads.h"
#include "meshreg/modules/match_trust/inlier_weight_passes.h"

namespace meshreg {

namespace {

constexpr int pass_count = 10;

// Pairs per chunk, the unit of work of a thread; every chunk keeps sums of its own, added up in
// chunk order.
constexpr int64_t chunk_size = 8192;
// Up to this many pairs every sum runs pair by pair in order, as one plain loop adds it; beyond,
// each chunk sums in eight interleaved lanes (see inlier_weight_passes.h), which keeps the add
// chains short.
constexpr int64_t in_order_limit = 512;

struct Totals {
  float weighted_residuals = 0.0f;
  float weights = 0.0f;
  float factors = 0.0f;
  float residual_check = 0.0f;
};

// The chunks' sums added up in chunk order, each chunk's lanes in lane order.
Totals add_up(const std::vector<inlier_passes::LaneSums>& partial) {
  Totals total;
  for (const inlier_passes::LaneSums& sums : partial) {
    for (int l = 0; l < inlier_passes::lanes; ++l) {
      total.weighted_residuals += sums.weighted_residuals[l];
      total.weights += sums.weights[l];
      total.factors += sums.factors[l];
      total.residual_check += sums.residual_check[l];
    }
  }
  return total;
}

}  // namespace

void InlierWeightEstimator::set_inputs(const PointFeatures& floating_features,
                                       const PointFeatures& corresponding_features,
                                       const WeightVector& flags) {
  set_inputs(ConstPointFeaturesMap(floating_features.data(), floating_features.rows(), 6),
             ConstPointFeaturesMap(corresponding_features.data(), corresponding_features.rows(), 6),
             ConstWeightVectorMap(flags.data(), flags.size()));
}

void InlierWeightEstimator::set_inputs(ConstPointFeaturesMap floating_features,
                                       ConstPointFeaturesMap corresponding_features,
                                       ConstWeightVectorMap flags) {
  floating_data_ = floating_features.data();
  floating_rows_ = floating_features.rows();
  corresponding_data_ = corresponding_features.data();
  corresponding_rows_ = corresponding_features.rows();
  flags_data_ = flags.data();
  flag_count_ = flags.size();
  n_ = static_cast<uint64_t>(floating_features.rows());
}

void InlierWeightEstimator::set_output(WeightVector& weights) {
  weights_ = &weights;
}

void InlierWeightEstimator::set_parameters(float kappa, bool use_normals) {
  kappa_ = kappa;
  use_normals_ = use_normals;
}

void InlierWeightEstimator::update() {
  const auto n = static_cast<Eigen::Index>(n_);
  if (corresponding_rows_ != n || flag_count_ != n) {
    throw std::invalid_argument(
        "InlierWeightEstimator: floating features, corresponding features and flags must have "
        "the same number of rows");
  }
  messages_.clear();
  WeightVector& w = *weights_;
  if (w.size() != flag_count_) w.resize(flag_count_);
  residuals_finite_ = true;
  // Without pairs there is nothing to weigh, and no mean normal factor to warn about.
  if (n == 0) return;

  inlier_passes::Features features;
  for (int c = 0; c < 6; ++c) {
    features.floating[c] = floating_data_ + c * floating_rows_;
    features.corresponding[c] = corresponding_data_ + c * corresponding_rows_;
  }
  features.flags = flags_data_;
  const bool in_lanes = n > in_order_limit;
  // The eleven passes over the pairs are light (10^5 pairs ran slower on 15 threads than on one);
  // the chunks, and so the bits, stay the same on any count.
  const ScopedThreadCount threads(light_pass_threads(n));

  // The residuals and normal factors are the same in every pass: computed once, with the
  // starting weights (the flags) and their sums.
  Eigen::VectorXf residuals(n);
  Eigen::VectorXf factors(use_normals_ ? n : 0);
  float* const residual = residuals.data();
  float* const factor = use_normals_ ? factors.data() : nullptr;
  float* const weights = w.data();
  std::vector<inlier_passes::LaneSums> partial(static_cast<size_t>(chunk_count(n, chunk_size)));
  for_each_chunk_indexed(n, chunk_size, [&](int64_t chunk, int64_t begin, int64_t end) {
    inlier_passes::LaneSums sums;
    inlier_passes::first_pass(features, residual, factor, weights, begin, end, in_lanes, sums);
    partial[static_cast<size_t>(chunk)] = sums;
  });
  const Totals first = add_up(partial);
  const float factor_sum = first.factors;
  residuals_finite_ = !std::isnan(first.residual_check);

  const double sqrt_two_pi = std::sqrt(6.28318);
  const double outlier_exponent = -0.5 * kappa_ * kappa_;
  bool factor_applied = false;
  for (int pass = 0; pass < pass_count; ++pass) {
    const Totals total = add_up(partial);
    // No weight left (every flag 0, or every pair lost its weight in an earlier pass): the scale
    // would be 0 / 0. No pass can change a zero weight, so the weights stand as they are.
    if (total.weights == 0.0f && total.weighted_residuals == 0.0f) break;

    const float s = std::sqrt(total.weighted_residuals / total.weights);
    const float sigma = s < sigma_min_ ? sigma_min_ : std::min(s, sigma_max_);
    inlier_passes::PassConstants constants;
    constants.factor = 1.0 / (sigma * sqrt_two_pi);
    constants.outlier_density = static_cast<float>(std::exp(outlier_exponent) * constants.factor);
    constants.variance = static_cast<double>(sigma) * sigma;
    constants.outlier_exponent = outlier_exponent;
    // The last pass also applies the normal factor; its sums are not needed.
    const bool last = pass + 1 == pass_count;
    const float* const last_factor = last ? factor : nullptr;
    factor_applied = last && factor;
    for_each_chunk_indexed(n, chunk_size, [&](int64_t chunk, int64_t begin, int64_t end) {
      inlier_passes::LaneSums sums;
      inlier_passes::reweight_pass(constants, residual, last_factor, weights, begin, end, in_lanes,
                                   sums);
      partial[static_cast<size_t>(chunk)] = sums;
    });
  }
  if (!use_normals_) return;

  // 1 for equal unit normals, 0.5 for perpendicular ones, 0 for opposite ones.
  if (!factor_applied) {
    for_each_chunk(n, chunk_size, [&](int64_t begin, int64_t end) {
      for (int64_t j = begin; j < end; ++j) weights[j] = factor[j] * weights[j];
    });
  }
  if (0.5f > factor_sum / static_cast<float>(n_)) {
    if (sink_) {
      sink_(
          "very low inlier weights due to surface normals: the normals of one surface may be "
          "flipped");
      return;
    }
    messages_.send(MessageKind::warning, "match_trust",
                   "Warning: very low inlier weights due to surface normals. Are you sure one of "
                   "the surfaces doesn't have its vertex normals flipped?");
  }
}

}  // namespace meshreg
