#pragma once

// The warnings a registration gives about its own outcome: each is one line to the stage's sink
// (stage_messages.h), "<owner>: warning: <text>", and the same text in the result's warnings.

#include <string>

#include "meshreg/engine/registration_result.h"
#include "meshreg/engine/repeated_warnings.h"
#include "meshreg/engine/stage_messages.h"

namespace meshreg {

void report_warning(const StageMessages& stage, RegistrationResult& result,
                    const std::string& text);

// Each of the counted warnings once, with its count.
void report_repeated(const StageMessages& stage, RegistrationResult& result,
                     const RepeatedWarnings& warnings);

// Ends the stage as failed: `text` is its warning and the result's failure.
void fail_stage(const StageMessages& stage, RegistrationResult& result, const std::string& text);

// Inlier shares below this at the end of a stage are reported: most of the floating surface then
// found no trusted partner, so the result rests on a minority of it.
constexpr double low_inlier_share = 0.5;

// Warns when the final inlier share of the result is below low_inlier_share.
void check_final_inlier_share(const StageMessages& stage, RegistrationResult& result);

// True when the weights can carry a fit: at least `minimum` positive weights with a finite,
// positive sum.
bool weights_usable(const WeightVector& weights, Eigen::Index minimum);

}  // namespace meshreg
