// v = meshreg_version()
// [v, numbers] = meshreg_version()
// The version this module was built with: v as the text "major.minor.patch", numbers as the
// 1 x 3 double row [major minor patch].

#include "meshreg/core/version.h"
#include "mex/host/mex_call.h"

using namespace meshreg;

REGISTRATION_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                         const mxArray* prhs[]) {
  host::require_argument_range("meshreg_version", nlhs, 2, nrhs, 0, 0,
                               "At most 2 outputs: the version text and its numbers.",
                               "No inputs allowed.");
  host::call_guarded("meshreg_version", prhs, [&](const host::HostArguments&) {
    plhs[0] = mxCreateString(version());
    if (nlhs > 1) {
      plhs[1] = mxCreateDoubleMatrix(1, 3, mxREAL);
      double* numbers = mxGetPr(plhs[1]);
      numbers[0] = version_major();
      numbers[1] = version_minor();
      numbers[2] = version_patch();
    }
  });
}
