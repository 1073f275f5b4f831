#include "modules/inlier_weight_estimator.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>

namespace registration {

namespace {

constexpr int pass_count = 10;

float normal_dot(const ConstPointFeaturesMap& a, const ConstPointFeaturesMap& b, Eigen::Index j) {
  return a(j, 3) * b(j, 3) + a(j, 4) * b(j, 4) + a(j, 5) * b(j, 5);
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
  WeightVector& w = *weights_;
  if (w.size() != flag_count_) w.resize(flag_count_);
  w = ConstWeightVectorMap(flags_data_, flag_count_);

  reweight();
  if (use_normals_) apply_normal_factor();
}

void InlierWeightEstimator::reweight() {
  const ConstPointFeaturesMap f(floating_data_, floating_rows_, 6);
  const ConstPointFeaturesMap g(corresponding_data_, corresponding_rows_, 6);
  WeightVector& w = *weights_;
  const auto n = static_cast<Eigen::Index>(n_);
  const double sqrt_two_pi = std::sqrt(6.28318);
  const double outlier_exponent = -0.5 * kappa_ * kappa_;

  // The residuals are the same in every pass: computed once, column by column (each still summed
  // over the six columns in order).
  Eigen::VectorXf residuals = Eigen::VectorXf::Zero(n);
  for (Eigen::Index c = 0; c < 6; ++c) {
    residuals.array() += (g.col(c).head(n) - f.col(c).head(n)).array().square();
  }

  for (int pass = 0; pass < pass_count; ++pass) {
    float weighted_residuals = 0.0f;
    float weight_sum = 0.0f;
    for (Eigen::Index j = 0; j < n; ++j) {
      // A pair without weight adds nothing, even when its residual overflowed to infinity.
      if (w(j) != 0.0f) weighted_residuals += residuals(j) * w(j);
      weight_sum += w(j);
    }
    // No weight left (every flag 0, or every pair lost its weight in an earlier pass): the scale
    // would be 0 / 0. No pass can change a zero weight, so the weights stand as they are.
    if (weight_sum == 0.0f && weighted_residuals == 0.0f) return;

    const float s = std::sqrt(weighted_residuals / weight_sum);
    const float sigma = s < sigma_min_ ? sigma_min_ : std::min(s, sigma_max_);
    const double c = 1.0 / (sigma * sqrt_two_pi);
    const float outlier_density = static_cast<float>(std::exp(outlier_exponent) * c);
    const double v = static_cast<double>(sigma) * sigma;

    for (Eigen::Index j = 0; j < n; ++j) {
      const double inlier_exponent = -0.5 * residuals(j) / v;
      const float inlier_density = static_cast<float>(std::exp(inlier_exponent) * c);
      float q;
      if (inlier_density == 0.0f && outlier_density == 0.0f) {
        // Both densities underflow single precision (a large kappa and a far pair): the common
        // factor c cancels, so the probability follows from the difference of the exponents.
        q = static_cast<float>(1.0 / (1.0 + std::exp(outlier_exponent - inlier_exponent)));
      } else {
        q = inlier_density / (inlier_density + outlier_density);
      }
      w(j) = q * w(j);
    }
  }
}

void InlierWeightEstimator::apply_normal_factor() {
  const ConstPointFeaturesMap f(floating_data_, floating_rows_, 6);
  const ConstPointFeaturesMap g(corresponding_data_, corresponding_rows_, 6);
  WeightVector& w = *weights_;
  const auto n = static_cast<Eigen::Index>(n_);

  // 1 for equal unit normals, 0.5 for perpendicular ones, 0 for opposite ones.
  float m_sum = 0.0f;
  for (Eigen::Index j = 0; j < n; ++j) {
    const float d = normal_dot(f, g, j);
    const float m = static_cast<float>(0.5 * d + 0.5);
    w(j) = m * w(j);
    m_sum += m;
  }
  // Without pairs there is no mean, and no warning.
  if (n > 0 && 0.5f > m_sum / static_cast<float>(n_)) {
    std::cout << "Warning: very low inlier weights due to surface normals. Are you sure one of the "
                 "surfaces doesn't have its vertex normals flipped?"
              << std::endl;
  }
}

}  // namespace registration
