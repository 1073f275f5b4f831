#include "modules/inlier_weight_estimator.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/parallel_chunks.h"
#include "modules/exponential_block.h"

namespace registration {

namespace {

constexpr int pass_count = 10;

// Pairs per chunk, the unit of work of a thread and of the ordered sums: with up to this many
// pairs every sum runs pair by pair in order, as one plain loop would add it.
constexpr int64_t chunk_size = 8192;
// Pairs whose exponentials are taken together.
constexpr int64_t block_size = 256;

// The two sums a pass needs, in single precision as the scale estimate uses them.
struct Sums {
  float weighted_residuals = 0.0f;
  float weights = 0.0f;

  void add(float residual, float weight) {
    // A pair without weight adds nothing, even when its residual overflowed to infinity.
    if (weight != 0.0f) weighted_residuals += residual * weight;
    weights += weight;
  }
  void combine(const Sums& other) {
    weighted_residuals += other.weighted_residuals;
    weights += other.weights;
  }
};

float normal_dot(const ConstPointFeaturesMap& a, const ConstPointFeaturesMap& b, Eigen::Index j) {
  return a(j, 3) * b(j, 3) + a(j, 4) * b(j, 4) + a(j, 5) * b(j, 5);
}

// x = -0.5 r / v in double for every residual r of a block, two at a time where SSE2 is there
// (the same operations either way).
void exponents_of(const float* residuals, double* x, int64_t size, double v) {
  int64_t k = 0;
#if defined(__SSE2__)
  const __m128d half = _mm_set1_pd(-0.5), variance = _mm_set1_pd(v);
  for (; k + 2 <= size; k += 2) {
    const __m128d r = _mm_cvtps_pd(_mm_castpd_ps(
        _mm_load_sd(reinterpret_cast<const double*>(residuals + k))));  // two floats, widened
    _mm_storeu_pd(x + k, _mm_div_pd(_mm_mul_pd(half, r), variance));
  }
#endif
  for (; k < size; ++k) x[k] = -0.5 * static_cast<double>(residuals[k]) / v;
}

// float(e c) for every exponential e of a block.
void densities_of(const double* exponentials, float* densities, int64_t size, double c) {
  int64_t k = 0;
#if defined(__SSE2__)
  const __m128d factor = _mm_set1_pd(c);
  for (; k + 4 <= size; k += 4) {
    const __m128 low = _mm_cvtpd_ps(_mm_mul_pd(_mm_loadu_pd(exponentials + k), factor));
    const __m128 high = _mm_cvtpd_ps(_mm_mul_pd(_mm_loadu_pd(exponentials + k + 2), factor));
    _mm_storeu_ps(densities + k, _mm_movelh_ps(low, high));
  }
#endif
  for (; k < size; ++k) densities[k] = static_cast<float>(exponentials[k] * c);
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

  // The residuals are the same in every pass: computed once (each summed over the six columns
  // in order).
  Eigen::VectorXf residuals(n);
  for_each_chunk(n, chunk_size, [&](int64_t begin, int64_t end) {
    for (int64_t j = begin; j < end; ++j) {
      float r = 0.0f;
      for (Eigen::Index c = 0; c < 6; ++c) {
        const float d = g(j, c) - f(j, c);
        r += d * d;
      }
      residuals(j) = r;
    }
  });

  // Every chunk keeps the sums of its weights and weighted residuals (added point by point in
  // order); the totals add them in chunk order. Each pass leaves the sums its successor needs.
  std::vector<Sums> partial(static_cast<size_t>(chunk_count(n, chunk_size)));
  for_each_chunk_indexed(n, chunk_size, [&](int64_t chunk, int64_t begin, int64_t end) {
    Sums sums;
    for (int64_t j = begin; j < end; ++j) sums.add(residuals(j), w(j));
    partial[static_cast<size_t>(chunk)] = sums;
  });

  for (int pass = 0; pass < pass_count; ++pass) {
    Sums total;
    for (const Sums& sums : partial) total.combine(sums);
    // No weight left (every flag 0, or every pair lost its weight in an earlier pass): the scale
    // would be 0 / 0. No pass can change a zero weight, so the weights stand as they are.
    if (total.weights == 0.0f && total.weighted_residuals == 0.0f) return;

    const float s = std::sqrt(total.weighted_residuals / total.weights);
    const float sigma = s < sigma_min_ ? sigma_min_ : std::min(s, sigma_max_);
    const double c = 1.0 / (sigma * sqrt_two_pi);
    const float outlier_density = static_cast<float>(std::exp(outlier_exponent) * c);
    const double v = static_cast<double>(sigma) * sigma;

    float* const weights = w.data();
    const float* const residual = residuals.data();
    for_each_chunk_indexed(n, chunk_size, [&](int64_t chunk, int64_t begin, int64_t end) {
      double exponents[block_size];
      double exponentials[block_size];
      Sums sums;
      for (int64_t start = begin; start < end; start += block_size) {
        const int64_t size = std::min<int64_t>(block_size, end - start);
        exponents_of(residual + start, exponents, size, v);
        exponential_block(exponents, exponentials, size);
        if (outlier_density != 0.0f) {
          // The probabilities of the whole block side by side: with an outlier density above 0
          // no pair needs the underflow case. A pair without weight gets q * 0, that 0 again.
          float densities[block_size];
          densities_of(exponentials, densities, size, c);
          const Eigen::Map<const Eigen::ArrayXf> inlier(densities, size);
          Eigen::Map<Eigen::ArrayXf> block_weights(weights + start, size);
          block_weights = inlier / (inlier + outlier_density) * block_weights;
        } else {
          for (int64_t k = 0; k < size; ++k) {
            const int64_t j = start + k;
            // A pair without weight keeps it: q is finite, and q * 0 is that 0 again.
            if (weights[j] == 0.0f) continue;
            const float inlier_density = static_cast<float>(exponentials[k] * c);
            float q;
            if (inlier_density == 0.0f) {
              // Both densities underflow single precision (a large kappa and a far pair): the
              // common factor c cancels, so the probability follows from the difference of the
              // exponents.
              q = static_cast<float>(1.0 / (1.0 + std::exp(outlier_exponent - exponents[k])));
            } else {
              q = inlier_density / (inlier_density + outlier_density);
            }
            weights[j] = q * weights[j];
          }
        }
        for (int64_t j = start; j < start + size; ++j) sums.add(residual[j], weights[j]);
      }
      partial[static_cast<size_t>(chunk)] = sums;
    });
  }
}

void InlierWeightEstimator::apply_normal_factor() {
  const ConstPointFeaturesMap f(floating_data_, floating_rows_, 6);
  const ConstPointFeaturesMap g(corresponding_data_, corresponding_rows_, 6);
  WeightVector& w = *weights_;
  const auto n = static_cast<Eigen::Index>(n_);

  // 1 for equal unit normals, 0.5 for perpendicular ones, 0 for opposite ones; the factors are
  // summed in order within each chunk, the chunks' sums in chunk order.
  std::vector<float> partial(static_cast<size_t>(chunk_count(n, chunk_size)), 0.0f);
  for_each_chunk_indexed(n, chunk_size, [&](int64_t chunk, int64_t begin, int64_t end) {
    float m_sum = 0.0f;
    for (int64_t j = begin; j < end; ++j) {
      const float d = normal_dot(f, g, j);
      const float m = static_cast<float>(0.5 * d + 0.5);
      w(j) = m * w(j);
      m_sum += m;
    }
    partial[static_cast<size_t>(chunk)] = m_sum;
  });
  float m_sum = 0.0f;
  for (const float sum : partial) m_sum += sum;
  // Without pairs there is no mean, and no warning.
  if (n > 0 && 0.5f > m_sum / static_cast<float>(n_)) {
    std::cout << "Warning: very low inlier weights due to surface normals. Are you sure one of the "
                 "surfaces doesn't have its vertex normals flipped?"
              << std::endl;
  }
}

}  // namespace registration
