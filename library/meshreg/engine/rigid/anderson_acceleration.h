#pragma once

// Anderson acceleration of a fixed-point iteration x -> g(x) in a small vector space (the seven
// coordinates of a similarity, see similarity_coordinates.h).
//
// From the last few iterates x_j and their images g_j = g(x_j) it forms the residuals
// f_j = g_j - x_j and takes the combination of the images whose combined residual is smallest:
// with the differences dF, dG of consecutive residuals and images, gamma minimises
// |f_k - dF gamma| and the next iterate is g_k - dG gamma. A fixed point of g (f = 0) is a fixed
// point of the accelerated sequence, so the iteration ends where the plain one would, only sooner.
// The least-squares problem is solved by a rank-revealing QR (a nearly parallel column drops out)
// in double precision; everything is sequential, so the result never depends on threads.
//
// The caller safeguards the step: when the accelerated iterate turns out worse than the one it was
// made from, the caller continues from the plain image g_k instead and calls reset().

#include <Eigen/Core>
#include <vector>

namespace meshreg {

class AndersonAcceleration {
 public:
  using Vector = Eigen::Matrix<double, 7, 1>;

  // `memory`: how many past differences are combined (at least 1).
  explicit AndersonAcceleration(int memory);

  // The next iterate after x with image g = g(x). The first call after construction or reset()
  // returns g itself (the plain step).
  Vector next(const Vector& x, const Vector& g);

  // Forgets the history; the next call of next() takes the plain step.
  void reset();

  // Whether the last next() returned something other than the plain image.
  bool extrapolated() const { return extrapolated_; }

 private:
  int memory_;
  bool has_previous_ = false;
  Vector previous_f_ = Vector::Zero();
  Vector previous_g_ = Vector::Zero();
  // Columns of differences, oldest first, at most memory_ of them.
  std::vector<Vector> residual_differences_;
  std::vector<Vector> image_differences_;
  bool extrapolated_ = false;
};

}  // namespace meshreg
