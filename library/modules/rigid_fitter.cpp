#include "modules/rigid_fitter.h"

#include <Eigen/Eigenvalues>
#include <array>
#include <cmath>
#include <iostream>
#include <type_traits>

namespace registration {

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

// Points per block of the scale and application passes. Each block's per-point work runs in plain
// loops of a fixed trip count over local arrays, which compilers vectorise without changing any
// result (every point's arithmetic stays its own); only the sums then run point by point.
constexpr Eigen::Index block_size = 64;

// Sums of three products are taken as p0 + (p1 + p2), the order of Eigen's fixed-size 3-vector
// products and dot products, so that every point gets exactly the bits of those expressions.
inline float sum3(float p0, float p1, float p2) {
  return p0 + (p1 + p2);
}

// The weight, centroid and cross sums of `size` points, added in order: sums[0] gathers
// (W, sum w a_x, sum w a_y, sum w a_z) and sums[1 + j] (sum w b_j, sum w a_x b_j, sum w a_y b_j,
// sum w a_z b_j). Four sums share one packet: with p = w (1, a_x, a_y, a_z), sums[0] grows by p
// and sums[1 + j] by p b_j, so every lane computes exactly the plain products and sums (the
// cross term as (w a_i) b_j). The packets p of the whole block are laid out first, so that each
// is one load when the sums take it.
template <class Size>
void add_fit_sums(const float* const a[3], const float* const b[3], const float* w, Size size,
                  Eigen::Array4f sums[4]) {
  alignas(16) float p[block_size][4];
  for (Eigen::Index k = 0; k < size; ++k) {
    p[k][0] = w[k];
    p[k][1] = w[k] * a[0][k];
    p[k][2] = w[k] * a[1][k];
    p[k][3] = w[k] * a[2][k];
  }
  Eigen::Array4f weight_and_a = sums[0], bx_and_cross = sums[1], by_and_cross = sums[2],
                 bz_and_cross = sums[3];
  for (Eigen::Index k = 0; k < size; ++k) {
    const Eigen::Array4f packet = Eigen::Map<const Eigen::Array4f, Eigen::Aligned16>(p[k]);
    weight_and_a += packet;
    bx_and_cross += packet * b[0][k];
    by_and_cross += packet * b[1][k];
    bz_and_cross += packet * b[2][k];
  }
  sums[0] = weight_and_a;
  sums[1] = bx_and_cross;
  sums[2] = by_and_cross;
  sums[3] = bz_and_cross;
}

// The terms w (v . u) and w (u . u) of the scale estimate for `size` points, with
// u = R (a - a_mean) and v = b - b_mean, added in order to the two sums.
template <class Size>
void add_scale_terms(const float* const a[3], const float* const b[3], const float* w,
                     const Eigen::Matrix3f& r, const Eigen::Vector3f& a_mean,
                     const Eigen::Vector3f& b_mean, Size size, float& numerator,
                     float& denominator) {
  float numerator_terms[block_size];
  float denominator_terms[block_size];
  const float r00 = r(0, 0), r01 = r(0, 1), r02 = r(0, 2);
  const float r10 = r(1, 0), r11 = r(1, 1), r12 = r(1, 2);
  const float r20 = r(2, 0), r21 = r(2, 1), r22 = r(2, 2);
  const float am0 = a_mean(0), am1 = a_mean(1), am2 = a_mean(2);
  const float bm0 = b_mean(0), bm1 = b_mean(1), bm2 = b_mean(2);
  for (Eigen::Index k = 0; k < size; ++k) {
    const float dx = a[0][k] - am0, dy = a[1][k] - am1, dz = a[2][k] - am2;
    const float ux = sum3(r00 * dx, r01 * dy, r02 * dz);
    const float uy = sum3(r10 * dx, r11 * dy, r12 * dz);
    const float uz = sum3(r20 * dx, r21 * dy, r22 * dz);
    const float vx = b[0][k] - bm0, vy = b[1][k] - bm1, vz = b[2][k] - bm2;
    numerator_terms[k] = w[k] * sum3(vx * ux, vy * uy, vz * uz);
    denominator_terms[k] = w[k] * sum3(ux * ux, uy * uy, uz * uz);
  }
  for (Eigen::Index k = 0; k < size; ++k) {
    numerator += numerator_terms[k];
    denominator += denominator_terms[k];
  }
}

// One output column of the application: row m of a 3 x 3 matrix times (x, y, z), plus `shift`.
template <class Size>
void transform_column(float* out, const float* x, const float* y, const float* z, float m0,
                      float m1, float m2, float shift, Size size) {
  for (Eigen::Index k = 0; k < size; ++k) out[k] = sum3(m0 * x[k], m1 * y[k], m2 * z[k]) + shift;
}

// Positions of `size` rows to s R a + t, normals to R n; the block is read whole before any of it
// is written.
template <class Size>
void transform_block(float* const columns[6], const Eigen::Matrix3f& linear,
                     const Eigen::Vector3f& translation, const Eigen::Matrix3f& r, Size size) {
  float in[6][block_size];
  for (int c = 0; c < 6; ++c) {
    for (Eigen::Index k = 0; k < size; ++k) in[c][k] = columns[c][k];
  }
  for (int i = 0; i < 3; ++i) {
    transform_column(columns[i], in[0], in[1], in[2], linear(i, 0), linear(i, 1), linear(i, 2),
                     translation(i), size);
  }
  for (int i = 0; i < 3; ++i) {
    // The normal gets R n alone: adding 0 would turn a -0 into +0.
    float* out = columns[3 + i];
    const float m0 = r(i, 0), m1 = r(i, 1), m2 = r(i, 2);
    for (Eigen::Index k = 0; k < size; ++k)
      out[k] = sum3(m0 * in[3][k], m1 * in[4][k], m2 * in[5][k]);
  }
}

// Runs body(offset, size) over [0, n) in blocks: full blocks with a compile-time size, then the
// rest.
template <class Body>
void for_each_block(Eigen::Index n, Body body) {
  Eigen::Index start = 0;
  for (; start + block_size <= n; start += block_size) {
    body(start, std::integral_constant<Eigen::Index, block_size>());
  }
  if (start < n) body(start, n - start);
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
  std::cerr << "Warning: rigid transformation skipped: " << reason
            << "; the floating features are left unchanged." << std::endl;
  transformation_ = Transform4::Identity();
}

void RigidFitter::update() {
  PointFeaturesMap floating(floating_data_, floating_rows_, 6);
  const ConstPointFeaturesMap corresponding(corresponding_data_, corresponding_rows_, 6);
  const ConstWeightVectorMap w(weights_data_, weight_count_);

  element_count_ = floating.rows();
  feature_count_ = floating.cols();
  const Eigen::Index n = element_count_;

  if (!(feature_count_ < element_count_ && feature_count_ == 6)) {
    std::cerr << "Warning: input of rigid transformation expects rows to correspond with elements, "
                 "not features, and to have more elements than features per element."
              << std::endl;
    // Too few points to fit seven degrees of freedom: there is nothing sensible to apply.
    transformation_ = Transform4::Identity();
    return;
  }

  // Positions are read straight from the columns of both matrices, without copies; each floating
  // row is overwritten only in the last pass, after it has been read for the last time.
  // One pass gathers the weight sum, both weighted position sums and the weighted cross sums: no
  // sum depends on another, and each runs over k in ascending order.
  Eigen::Array4f sums[4] = {Eigen::Array4f::Zero(), Eigen::Array4f::Zero(), Eigen::Array4f::Zero(),
                            Eigen::Array4f::Zero()};
  for_each_block(n, [&](Eigen::Index start, auto size) {
    add_fit_sums(position_columns(floating, start).data(),
                 position_columns(corresponding, start).data(), w.data() + start, size, sums);
  });
  const float weight_sum = sums[0](0);
  const Eigen::Vector3f a_sum = sums[0].tail<3>().matrix();
  Eigen::Vector3f b_sum;
  Eigen::Matrix3f cross;
  for (int j = 0; j < 3; ++j) {
    b_sum(j) = sums[1 + j](0);
    cross.col(j) = sums[1 + j].tail<3>().matrix();
  }
  if (!(weight_sum != 0.0f && std::isfinite(weight_sum))) {
    skip_fit("the sum of the weights is 0 or not finite");
    return;
  }
  const Eigen::Vector3f a_mean = a_sum / weight_sum;
  const Eigen::Vector3f b_mean = b_sum / weight_sum;

  const Eigen::Matrix3f s = cross / weight_sum - a_mean * b_mean.transpose();

  const Eigen::Matrix4f q = horn_matrix(s);
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix4f> solver(q, Eigen::ComputeEigenvectors);
  if (solver.info() != Eigen::Success) {
    std::cerr << "eigenvector decomposer on Q failed!" << std::endl;
    std::cerr << "Q : " << q << std::endl;
  }
  const Eigen::Vector4f quaternion =
      solver.eigenvectors().col(largest_positive_eigenvalue(solver.eigenvalues()));
  const Eigen::Matrix3f r = rotation_from_quaternion(quaternion);

  float scale = 1.0f;
  if (scaling_) {
    float numerator = 0.0f;
    float denominator = 0.0f;
    for_each_block(n, [&](Eigen::Index start, auto size) {
      add_scale_terms(position_columns(floating, start).data(),
                      position_columns(corresponding, start).data(), w.data() + start, r, a_mean,
                      b_mean, size, numerator, denominator);
    });
    if (!(denominator != 0.0f && std::isfinite(denominator))) {
      skip_fit("the scale cannot be estimated (its weighted spread is 0 or not finite)");
      return;
    }
    scale = numerator / denominator;
  }

  const Eigen::Matrix3f linear = scale * r;
  const Eigen::Vector3f translation = b_mean - linear * a_mean;
  Transform4 fitted = Transform4::Identity();
  fitted.topLeftCorner<3, 3>() = linear;
  fitted.topRightCorner<3, 1>() = translation;
  if (!fitted.allFinite()) {
    skip_fit("the fitted transformation is not finite (the positions overflow single precision)");
    return;
  }
  transformation_ = fitted;

  // Positions take the whole transformation; normals are rotated, never scaled or shifted.
  for_each_block(n, [&](Eigen::Index start, auto size) {
    float* const columns[6] = {&floating(start, 0), &floating(start, 1), &floating(start, 2),
                               &floating(start, 3), &floating(start, 4), &floating(start, 5)};
    transform_block(columns, linear, translation, r, size);
  });
}

}  // namespace registration
