#include "meshreg/modules/pose_fit/rigid_fitter.h"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <sstream>
#include <type_traits>

#include "meshreg/core/parallel_chunks.h"
#include "meshreg/core/threads.h"
#include "meshreg/modules/pose_fit/fit_moments.h"

namespace meshreg {

namespace {

// Horn's symmetric 4 x 4 matrix: its eigenvector of the largest eigenvalue is the unit quaternion
// of the best rotation from the floating set (rows of S) onto the corresponding set (columns).
Eigen::Matrix4f horn_matrix(const Eigen::Matrix3f& s) {
  const float trace = s(0, 0) + s(1, 1) + s(2, 2);
  const Eigen::Vector3f delta(s(1, 2) - s(2, 1), s(2, 0) - s(0, 2), s(0, 1) - s(1, 0));
  Eigen::Matrix4f q;
  q(0, 0) = trace;
  q.block<1, 3>(0, 1) = delta.transpose();
  q.block<3, 1>(1, 0) = delta;
  q.block<3, 3>(1, 1) = s + s.transpose() - trace * Eigen::Matrix3f::Identity();
  return q;
}

// First index of the largest positive eigenvalue, or 0 when none is positive; the order in which
// the solver lists its eigenvalues is not relied upon.
Eigen::Index largest_positive_eigenvalue(const Eigen::Vector4f& eigenvalues) {
  float best = 0.0f;
  Eigen::Index index = 0;
  for (Eigen::Index j = 0; j < 4; ++j) {
    if (eigenvalues(j) > best) {
      best = eigenvalues(j);
      index = j;
    }
  }
  return index;
}

Eigen::Matrix3f rotation_from_quaternion(const Eigen::Vector4f& q) {
  const float q0 = q(0), q1 = q(1), q2 = q(2), q3 = q(3);
  Eigen::Matrix3f r;
  r << q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3, 2 * (q1 * q2 - q0 * q3), 2 * (q1 * q3 + q0 * q2),
      2 * (q1 * q2 + q0 * q3), q0 * q0 - q1 * q1 + q2 * q2 - q3 * q3, 2 * (q2 * q3 - q0 * q1),
      2 * (q1 * q3 - q0 * q2), 2 * (q2 * q3 + q0 * q1), q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3;
  return r;
}

// Points per block of the application pass. Each block's per-point work runs in a plain loop of a
// fixed trip count, which compilers vectorise without changing any result (every point's
// arithmetic stays its own).
constexpr Eigen::Index block_size = 64;
// Points per chunk of the application pass, the unit of work of a thread.
constexpr Eigen::Index chunk_size = 4096;

// Sums of three products are taken as p0 + (p1 + p2), the order of Eigen's fixed-size 3-vector
// products and dot products, so that every point gets exactly the bits of those expressions.
#define FITTER_INLINE inline __attribute__((always_inline))

FITTER_INLINE float sum3(float p0, float p1, float p2) {
  return p0 + (p1 + p2);
}

// Positions of `size` rows to s R a + t, normals to R n. The six columns never overlap (hence
// restrict); each row is read whole before any of it is written.
template <class Size>
FITTER_INLINE void transform_block(float* __restrict x, float* __restrict y, float* __restrict z,
                                   float* __restrict nx, float* __restrict ny, float* __restrict nz,
                                   const Eigen::Matrix3f& linear,
                                   const Eigen::Vector3f& translation, const Eigen::Matrix3f& r,
                                   Size size) {
  const float l00 = linear(0, 0), l01 = linear(0, 1), l02 = linear(0, 2);
  const float l10 = linear(1, 0), l11 = linear(1, 1), l12 = linear(1, 2);
  const float l20 = linear(2, 0), l21 = linear(2, 1), l22 = linear(2, 2);
  const float t0 = translation(0), t1 = translation(1), t2 = translation(2);
  const float r00 = r(0, 0), r01 = r(0, 1), r02 = r(0, 2);
  const float r10 = r(1, 0), r11 = r(1, 1), r12 = r(1, 2);
  const float r20 = r(2, 0), r21 = r(2, 1), r22 = r(2, 2);
  for (Eigen::Index k = 0; k < size; ++k) {
    const float ax = x[k], ay = y[k], az = z[k], mx = nx[k], my = ny[k], mz = nz[k];
    x[k] = sum3(l00 * ax, l01 * ay, l02 * az) + t0;
    y[k] = sum3(l10 * ax, l11 * ay, l12 * az) + t1;
    z[k] = sum3(l20 * ax, l21 * ay, l22 * az) + t2;
    // The normal gets R n alone: adding 0 would turn a -0 into +0.
    nx[k] = sum3(r00 * mx, r01 * my, r02 * mz);
    ny[k] = sum3(r10 * mx, r11 * my, r12 * mz);
    nz[k] = sum3(r20 * mx, r21 * my, r22 * mz);
  }
}

// Rows [begin, end) of the column-major features at `data` (column stride `stride`): full blocks
// with a compile-time size, then the rest. Compiled also for AVX2 and AVX-512 where the compiler
// and the system can pick the code at load time: every row's arithmetic is the same either way,
// so the same bits (contraction into fused multiply-adds, which AVX-512 brings, is off).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
__attribute__((target_clones("avx512f", "avx2", "default"), optimize("fp-contract=off")))
#endif
void transform_rows(float* data, Eigen::Index stride, Eigen::Index begin, Eigen::Index end,
                    const Eigen::Matrix3f& linear, const Eigen::Vector3f& translation,
                    const Eigen::Matrix3f& r) {
  Eigen::Index start = begin;
  float* c = data + start;
  for (; start + block_size <= end; start += block_size, c += block_size) {
    transform_block(c, c + stride, c + 2 * stride, c + 3 * stride, c + 4 * stride, c + 5 * stride,
                    linear, translation, r, std::integral_constant<Eigen::Index, block_size>());
  }
  if (start < end) {
    transform_block(c, c + stride, c + 2 * stride, c + 3 * stride, c + 4 * stride, c + 5 * stride,
                    linear, translation, r, end - start);
  }
}

// Pointers to x, y and z of row `start` of a column-major point matrix.
template <class Matrix>
std::array<const float*, 3> position_columns(const Matrix& points, Eigen::Index start) {
  return {points.col(0).data() + start, points.col(1).data() + start, points.col(2).data() + start};
}

}  // namespace

RigidFitter::RigidFitter() = default;

void RigidFitter::set_input_data(const PointFeatures& corresponding_features,
                                 const WeightVector& weights) {
  set_input_data(
      ConstPointFeaturesMap(corresponding_features.data(), corresponding_features.rows(), 6),
      ConstWeightVectorMap(weights.data(), weights.size()));
}

void RigidFitter::set_input_data(ConstPointFeaturesMap corresponding_features,
                                 ConstWeightVectorMap weights) {
  corresponding_data_ = corresponding_features.data();
  corresponding_rows_ = corresponding_features.rows();
  weights_data_ = weights.data();
  weight_count_ = weights.size();
}

void RigidFitter::set_floating_features(PointFeatures& floating_features) {
  set_floating_features(PointFeaturesMap(floating_features.data(), floating_features.rows(), 6));
}

void RigidFitter::set_floating_features(PointFeaturesMap floating_features) {
  floating_data_ = floating_features.data();
  floating_rows_ = floating_features.rows();
}

void RigidFitter::set_parameters(bool scaling) {
  scaling_ = scaling;
}

void RigidFitter::skip_fit(const char* reason) {
  skipped_ = true;
  transformation_ = Transform4::Identity();
  if (sink_) {
    sink_(reason);
    return;
  }
  warn(std::string("Warning: rigid transformation skipped: ") + reason +
       "; the floating features are left unchanged.");
}

void RigidFitter::warn(std::string text) {
  messages_.send(MessageKind::warning, "pose_fit", std::move(text));
}

void RigidFitter::update() {
  PointFeaturesMap floating(floating_data_, floating_rows_, 6);
  const ConstPointFeaturesMap corresponding(corresponding_data_, corresponding_rows_, 6);
  const ConstWeightVectorMap w(weights_data_, weight_count_);

  element_count_ = floating.rows();
  feature_count_ = floating.cols();
  const Eigen::Index n = element_count_;
  skipped_ = false;
  messages_.clear();
  // The moments and the move are light passes (some 0.2 ms for 10^5 points on one thread).
  const ScopedThreadCount threads(light_pass_threads(n));

  if (!(feature_count_ < element_count_ && feature_count_ == 6)) {
    if (input_check_) input_check_();
    // Too few points to fit seven degrees of freedom: there is nothing sensible to apply.
    if (sink_) {
      skip_fit("fewer than 7 points");
      return;
    }
    warn(
        "Warning: input of rigid transformation expects rows to correspond with elements, not "
        "features, and to have more elements than features per element.");
    skipped_ = true;
    transformation_ = Transform4::Identity();
    return;
  }

  // Positions are read straight from the columns of both matrices, without copies; each floating
  // row is overwritten only in the last pass, after it has been read for the last time.
  // The moments are centred about the weighted means before they are summed: summing raw
  // products and subtracting the product of the means afterwards cancels every digit of single
  // precision once the points lie far from the origin compared with their spread.
  const FitMoments moments = fit_moments(position_columns(floating, 0).data(),
                                         position_columns(corresponding, 0).data(), w.data(), n);
  if (input_check_ &&
      !(std::isfinite(moments.weight) && moments.a_mean.allFinite() && moments.b_mean.allFinite() &&
        moments.cross.allFinite() && std::isfinite(moments.spread))) {
    input_check_();
  }
  const double weight_sum = moments.weight;
  if (!(weight_sum != 0.0 && std::isfinite(weight_sum))) {
    skip_fit("the sum of the weights is 0 or not finite");
    return;
  }
  const Eigen::Matrix3d covariance = moments.cross / weight_sum;
  if (!(covariance.allFinite() && moments.a_mean.allFinite() && moments.b_mean.allFinite() &&
        std::isfinite(moments.spread))) {
    skip_fit("the fitted transformation is not finite (the positions overflow single precision)");
    return;
  }
  const Eigen::Matrix3f s = covariance.cast<float>();

  const Eigen::Matrix4f q = horn_matrix(s);
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix4f> solver(q, Eigen::ComputeEigenvectors);
  if (solver.info() != Eigen::Success) {
    std::ostringstream shown;
    shown << "Q : " << q;
    warn("eigenvector decomposer on Q failed!");
    warn(shown.str());
  }
  const Eigen::Vector4f quaternion =
      solver.eigenvectors().col(largest_positive_eigenvalue(solver.eigenvalues()));
  const Eigen::Matrix3f r = rotation_from_quaternion(quaternion);

  double scale = 1.0;
  if (scaling_) {
    // sum w (b - b_mean) . R (a - a_mean) = trace(R C) with C the centred cross sum, and
    // sum w |R (a - a_mean)|^2 is the spread of a (R is a rotation).
    const double numerator = (r.cast<double>() * moments.cross).trace();
    const double denominator = moments.spread;
    // A spread within the rounding of the positions themselves is no spread: the floating
    // points coincide.
    const double resolution = std::ldexp(moments.a_mean.lpNorm<Eigen::Infinity>(), -20);
    if (!(denominator > weight_sum * resolution * resolution && std::isfinite(denominator))) {
      skip_fit("the scale cannot be estimated (its weighted spread is 0 or not finite)");
      return;
    }
    scale = numerator / denominator;
  }

  // The translation is formed in double: at large coordinates it is the small difference of two
  // large vectors.
  const Eigen::Matrix3f linear = static_cast<float>(scale) * r;
  const Eigen::Vector3f translation =
      (moments.b_mean - linear.cast<double>() * moments.a_mean).cast<float>();
  Transform4 fitted = Transform4::Identity();
  fitted.topLeftCorner<3, 3>() = linear;
  fitted.topRightCorner<3, 1>() = translation;
  if (!fitted.allFinite()) {
    skip_fit("the fitted transformation is not finite (the positions overflow single precision)");
    return;
  }
  // A finite fit can still carry a point beyond the largest float: every moved coordinate is at
  // most the row sum of |s R| times the largest |coordinate| plus |t|, checked before any point
  // is written.
  const double largest = moments.a_largest;
  const double reach = linear.cast<double>().cwiseAbs().rowwise().sum().maxCoeff() * largest +
                       translation.cast<double>().cwiseAbs().maxCoeff();
  if (!(reach < static_cast<double>(std::numeric_limits<float>::max()))) {
    skip_fit("the moved positions would overflow single precision");
    return;
  }
  transformation_ = fitted;

  // Positions take the whole transformation; normals are rotated, never scaled or shifted. Every
  // row is its own, so the chunks may run in any order.
  float* const data = floating.data();
  const Eigen::Index stride = floating.outerStride();
  for_each_chunk(n, chunk_size, [&](int64_t begin, int64_t end) {
    transform_rows(data, stride, begin, end, linear, translation, r);
  });
}

}  // namespace meshreg
