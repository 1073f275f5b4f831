/*
 * Measures the rounds' last move or estimate against tolerance times diagonal, and words the
 * warning when the cap came first.
 */
#include "meshreg/engine/rigid/rigid_convergence.h"

#include <cstdio>

namespace meshreg {

bool scale_ran_away(double scale, double start_scale) {
  const double ratio = scale / start_scale;
  // Negated so that a NaN ratio also counts as run away, as do exactly 0.5 and 2.
  return !(ratio > 0.5 && ratio < 2.0);
}

bool RigidConvergence::judge_estimate(bool fitted, double estimate) {
  const double within_limit = limit();
  const bool within = fitted && shift_ <= within_limit && estimate <= within_limit;
  // Must read the previous round's verdict before the next line overwrites it; one miss restarts
  // the pair.
  converged_ = within && within_before_;
  within_before_ = within;
  return converged_;
}

void RigidConvergence::count_estimate(double estimate) {
  if (estimate > shift_) shift_ = estimate;
}

std::string RigidConvergence::ran_out(int iterations) const {
  char text[240];
  std::snprintf(text, sizeof text,
                "reached the iteration cap (%d rounds) before converging: the last round %s "
                "%.2g of the diagonal (tolerance %.2g)",
                iterations,
                estimates_ ? "still put a point an estimated" : "still moved a point by",
                diagonal_ > 0.0 ? shift_ / diagonal_ : 0.0, tolerance_);
  return text;
}

}  // namespace meshreg
