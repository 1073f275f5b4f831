/*
 * Maps each stop reason to a fixed text; without a default label, a value outside the enumeration
 * falls past the switch to "unknown".
 */
#include "meshreg/engine/registration_result.h"

namespace meshreg {

const char* stop_reason_text(StopReason reason) {
  switch (reason) {
    case StopReason::converged:
      return "converged";
    case StopReason::completed:
      return "completed";
    case StopReason::iteration_cap:
      return "iteration cap";
    case StopReason::stopped_by_caller:
      return "stopped by caller";
    case StopReason::failed:
      return "failed";
  }
  return "unknown";
}

}  // namespace meshreg
