/*
 * Keeps the sink and the result in step: a warning goes through report_warning, which writes to
 * both, and a failure adds the stop reason and its text on top. The weight check stands apart and
 * reports nothing itself.
 */
#include "meshreg/engine/run_warnings.h"

#include <cmath>
#include <cstdio>

namespace meshreg {

void report_warning(const StageMessages& stage, RegistrationResult& result,
                    const std::string& text) {
  stage.send(MessageKind::warning, std::string(stage.owner()) + ": warning: " + text);
  result.warnings.push_back(text);
}

void report_repeated(const StageMessages& stage, RegistrationResult& result,
                     const RepeatedWarnings& warnings) {
  for (const std::string& line : warnings.lines()) report_warning(stage, result, line);
}

void fail_stage(const StageMessages& stage, RegistrationResult& result, const std::string& text) {
  report_warning(stage, result, text);
  result.stop_reason = StopReason::failed;
  result.failure = text;
}

void check_final_inlier_share(const StageMessages& stage, RegistrationResult& result) {
  // Without a round there is no share to judge.
  if (result.iterations.empty() || result.inlier_share >= low_inlier_share) return;
  char text[200];
  std::snprintf(text, sizeof text,
                "only %.1f %% of the floating points are inliers after the last round; the "
                "result may be wrong (little overlap, or a wrong start pose)",
                100.0 * result.inlier_share);
  report_warning(stage, result, text);
}

bool weights_usable(const WeightVector& weights, Eigen::Index minimum) {
  Eigen::Index positive = 0;
  double sum = 0.0;
  for (Eigen::Index i = 0; i < weights.size(); ++i) {
    // A NaN weight is not counted here but makes the sum NaN, which the last test rejects. Weights
    // 1, 0, 2 pass a minimum of 2, not 3.
    positive += weights[i] > 0.0f ? 1 : 0;
    sum += weights[i];
  }
  return positive >= minimum && std::isfinite(sum) && sum > 0.0;
}

}  // namespace meshreg
