#include "rigid_fitter.h"

#include <Eigen/Eigenvalues>
#include <cmath>
#include <iostream>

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
  // row is overwritten only in the last pass, right after it has been read for the last time.
  const auto position = [](const auto& m, Eigen::Index k) {
    return Eigen::Vector3f(m(k, 0), m(k, 1), m(k, 2));
  };

  // One pass gathers the weight sum, both weighted position sums and the weighted cross sums: no
  // sum depends on another, and each still runs over k in ascending order.
  float weight_sum = 0.0f;
  Eigen::Vector3f a_sum = Eigen::Vector3f::Zero();
  Eigen::Vector3f b_sum = Eigen::Vector3f::Zero();
  Eigen::Matrix3f cross = Eigen::Matrix3f::Zero();
  for (Eigen::Index k = 0; k < n; ++k) {
    const Eigen::Vector3f a_k = position(floating, k);
    const Eigen::Vector3f b_k = position(corresponding, k);
    weight_sum += w(k);
    a_sum += w(k) * a_k;
    b_sum += w(k) * b_k;
    cross += w(k) * a_k * b_k.transpose();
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
    for (Eigen::Index k = 0; k < n; ++k) {
      const Eigen::Vector3f u = r * (position(floating, k) - a_mean);
      const Eigen::Vector3f v = position(corresponding, k) - b_mean;
      numerator += w(k) * v.dot(u);
      denominator += w(k) * u.dot(u);
    }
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
  for (Eigen::Index k = 0; k < n; ++k) {
    const Eigen::Vector3f a_k = position(floating, k);
    floating.row(k).head<3>() = (linear * a_k + translation).transpose();
    const Eigen::Vector3f normal = floating.row(k).segment<3>(3).transpose();
    floating.row(k).segment<3>(3) = (r * normal).transpose();
  }
}

}  // namespace registration
