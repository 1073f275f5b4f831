#pragma once

// The warnings a registration gives about its own outcome: each is one line to the stage's sink
// (stage_messages.h), "<stage>: warning: <text>", and the same text in the result's warnings.

#include <string>

#include "meshreg/engine/registration_result.h"
#include "meshreg/engine/repeated_warnings.h"

namespace meshreg {

void report_warning(RegistrationResult& result, const char* owner, const std::string& text);

// Each of the counted warnings once, with its count.
void report_repeated(RegistrationResult& result, const char* owner,
                     const RepeatedWarnings& warnings);

// Ends the stage as failed: `text` is its warning and the result's failure.
void fail_stage(RegistrationResult& result, const char* owner, const std::string& text);

// Inlier shares below this at the end of a stage are reported: most of the floating surface then
// found no trusted partner, so the result rests on a minority of it.
constexpr double low_inlier_share = 0.5;

// Warns when the final inlier share of the result is below low_inlier_share.
void check_final_inlier_share(RegistrationResult& result, const char* owner);

// True when the weights can carry a fit: at least `minimum` positive weights with a finite,
// positive sum.
bool weights_usable(const WeightVector& weights, Eigen::Index minimum);

}  // namespace meshreg
