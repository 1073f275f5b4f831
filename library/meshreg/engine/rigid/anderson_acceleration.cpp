/*
 * Extrapolates a fixed-point iteration from paired differences of residuals and images, returning
 * the plain image when there is no history or the least-squares solve gives nothing usable. Each
 * call stores its residual and image for the next one's difference.
 */
#include "meshreg/engine/rigid/anderson_acceleration.h"

#include <Eigen/QR>
#include <algorithm>

namespace meshreg {

AndersonAcceleration::AndersonAcceleration(int memory) : memory_(std::max(1, memory)) {}

void AndersonAcceleration::reset() {
  // Clearing this flag is enough to retire the stored previous vectors, which are not read while
  // it is false.
  has_previous_ = false;
  residual_differences_.clear();
  image_differences_.clear();
  extrapolated_ = false;
}

AndersonAcceleration::Vector AndersonAcceleration::next(const Vector& x, const Vector& g) {
  const Vector f = g - x;
  if (has_previous_) {
    // Both lists drop their oldest entry together, so column j stays paired across them.
    if (static_cast<int>(residual_differences_.size()) == memory_) {
      residual_differences_.erase(residual_differences_.begin());
      image_differences_.erase(image_differences_.begin());
    }
    residual_differences_.push_back(f - previous_f_);
    image_differences_.push_back(g - previous_g_);
  }
  has_previous_ = true;
  previous_f_ = f;
  previous_g_ = g;
  extrapolated_ = false;
  const auto columns = static_cast<Eigen::Index>(residual_differences_.size());
  if (columns == 0) return g;

  Eigen::Matrix<double, 7, Eigen::Dynamic> df(7, columns);
  Eigen::Matrix<double, 7, Eigen::Dynamic> dg(7, columns);
  for (Eigen::Index j = 0; j < columns; ++j) {
    df.col(j) = residual_differences_[static_cast<size_t>(j)];
    dg.col(j) = image_differences_[static_cast<size_t>(j)];
  }
  // Columns that are (nearly) dependent on the others carry no information but noise: the QR
  // leaves them out of the solution below a relative threshold.
  Eigen::ColPivHouseholderQR<Eigen::Matrix<double, 7, Eigen::Dynamic>> qr(df);
  qr.setThreshold(1e-10);
  if (qr.rank() == 0) return g;
  const Eigen::VectorXd gamma = qr.solve(f);
  if (!gamma.allFinite()) return g;
  extrapolated_ = true;
  // In one coordinate with g(x) = x/2, iterates 8 and 4 give f = -4 then -2, df = 2, dg = -2 and
  // gamma = -1, so the result is 2 - 2 = 0, the fixed point.
  return g - dg * gamma;
}

}  // namespace meshreg
