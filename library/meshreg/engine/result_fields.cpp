/*
 * Holds the one table that describes a run's summary, pairing each name and help text with a
 * function that reads the value from a result. Warnings and failure are handed out as pointers
 * into that result, so it must outlive them.
 */
#include "meshreg/engine/result_fields.h"

namespace meshreg {

const std::vector<ResultField>& result_fields() {
  using R = RegistrationResult;
  // Built on the first call and kept for the program's life, so the returned reference stays
  // valid.
  static const std::vector<ResultField> fields = {
      {"stop_reason",
       "how the run ended: 'converged', 'completed', 'iteration cap', 'stopped by caller' or "
       "'failed' (no registration: degenerate or non-overlapping meshes, a collapsed result; the "
       "result is the last good state and failure says why)",
       [](const R& r) -> ResultValue { return stop_reason_text(r.stop_reason); }},
      {"inlier_share",
       "share of floating vertices with an inlier weight of at least 0.5, last round (0 without "
       "rounds)",
       [](const R& r) -> ResultValue { return r.inlier_share; }, "final_inlier_share"},
      {"warnings", "every warning of the run, in order",
       [](const R& r) -> ResultValue { return &r.warnings; }},
      {"failure", "why the stage failed, in the words of its warning; absent unless it failed",
       [](const R& r) -> ResultValue { return OptionalText{&r.failure}; }},
  };
  return fields;
}

const char* matlab_name(const ResultField& field) {
  // "inlier_share" gives "final_inlier_share"; entries without their own MATLAB name keep the
  // shared one.
  return field.matlab_name ? field.matlab_name : field.name;
}

}  // namespace meshreg
