/*
 * Keeps the pose as seven coordinates for the accelerator and as a matrix for moving points, both
 * measured from the stored start features. A round applies the pose, fits a step and asks whether
 * to reject; it then either falls back or advances, and settling ends the rounds.
 */
#include "meshreg/engine/rigid/accelerated_pose.h"

#include <cmath>

namespace meshreg {
namespace {

Eigen::Vector3d centroid_of(const PointFeatures& features) {
  if (features.rows() == 0) return Eigen::Vector3d::Zero();
  return features.leftCols<3>().cast<double>().colwise().mean().transpose();
}

// Root mean square distance from the centre; 1 without points avoids dividing by zero.
double rms_radius(const PointFeatures& features, const Eigen::Vector3d& centre) {
  if (features.rows() == 0) return 1.0;
  double sum = 0.0;
  for (Eigen::Index r = 0; r < features.rows(); ++r)
    sum += (features.row(r).head<3>().cast<double>().transpose() - centre).squaredNorm();
  return std::sqrt(sum / static_cast<double>(features.rows()));
}

}  // namespace

AcceleratedPose::AcceleratedPose(const PointFeatures& start, bool scaling, int memory)
    : start_(start),
      coordinates_(centroid_of(start), rms_radius(start, centroid_of(start)), scaling),
      accelerator_(memory) {}

void AcceleratedPose::set(const AndersonAcceleration::Vector& coordinates) {
  current_ = coordinates;
  pose_ = coordinates_.similarity(coordinates);
}

void AcceleratedPose::apply(PointFeatures& floating) const {
  apply_similarity(start_, pose_, floating);
}

bool AcceleratedPose::rejects(const Eigen::Matrix4d* step, double residual) const {
  if (!on_trial_) return false;
  if (!step) return true;
  // Written as a negated comparison so that a NaN residual also rejects the trial.
  return !(residual <= accepted_residual_);
}

void AcceleratedPose::fall_back() {
  accelerator_.reset();
  set(plain_image_);
  on_trial_ = false;
}

void AcceleratedPose::advance(const Eigen::Matrix4d& step, double residual) {
  // The step was fitted at the current pose, so it multiplies from the left. This image is what
  // fall_back returns to.
  plain_image_ = coordinates_.of(step * pose_);
  accepted_residual_ = residual;
  set(accelerator_.next(current_, plain_image_));
  on_trial_ = accelerator_.extrapolated();
}

void AcceleratedPose::settle(const Eigen::Matrix4d& step) {
  set(coordinates_.of(step * pose_));
  on_trial_ = false;
}

void AcceleratedPose::restart(int memory) {
  accelerator_ = AndersonAcceleration(memory);
  on_trial_ = false;
}

}  // namespace meshreg
