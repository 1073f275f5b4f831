#pragma once

// When the rigid rounds have converged: a plain round when its step moved no point by more than
// the tolerance (a share of the floating mesh's diagonal); rounds whose steps carry estimates of
// the distance from the fixed point (Newton steps) when two rounds running had both their plain
// step and their estimate within it, which one chance small estimate cannot fake. It also says
// how far the last round still was when the rounds ran out.

#include <string>

namespace meshreg {

// A scale that has halved or doubled against the start's is no longer a refinement of it.
bool scale_ran_away(double scale, double start_scale);

class RigidConvergence {
 public:
  // `estimates`: whether the rounds' steps carry estimates (RigidStep::estimates).
  RigidConvergence(double tolerance, double diagonal, bool estimates)
      : tolerance_(tolerance), diagonal_(diagonal), estimates_(estimates) {}

  // The largest move of a point by the round's plain step.
  void set_shift(double shift) { shift_ = shift; }
  double shift() const { return shift_; }
  // Whether the plain step moved a point by more than the tolerance.
  bool moving() const { return shift_ > limit(); }

  // For rounds with estimates: judges this round (its fit usable or not, its estimate, negative
  // for none) and says whether the rounds have converged with it.
  bool judge_estimate(bool fitted, double estimate);
  // The round's estimate, where there is one, counts as its move from here on.
  void count_estimate(double estimate);
  // Whether the round just finished ends the rounds.
  bool converged() const { return estimates_ ? converged_ : shift_ <= limit(); }

  // Why the rounds' cap of `iterations` came first.
  std::string ran_out(int iterations) const;

 private:
  double limit() const { return tolerance_ * diagonal_; }

  double tolerance_;
  double diagonal_;
  bool estimates_;
  double shift_ = 0.0;
  bool within_before_ = false;
  bool converged_ = false;
};

}  // namespace meshreg
