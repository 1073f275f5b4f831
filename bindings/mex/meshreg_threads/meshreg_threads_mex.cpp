// n = meshreg_threads()      the number of threads the modules use now
// meshreg_threads(n)         sets it for every module of the process (0: the default, which is
//                            MESHREG_THREADS as the process started, else all cores)
// n = meshreg_threads(n)     sets it and returns the count now in force

#include "common/meshreg_threads/run_meshreg_threads.h"
#include "mex/host/mex_call.h"

using namespace meshreg;

REGISTRATION_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                         const mxArray* prhs[]) {
  host::require_argument_range("meshreg_threads", nlhs, 1, nrhs, 0, 1, "At most 1 output: n.",
                               "At most 1 input: the thread count n.");
  host::call_guarded("meshreg_threads", prhs, [&](const host::HostArguments& args) {
    if (nrhs == 1) run_meshreg_threads_set(args.scalar(1, "thread count"));
    if (nrhs == 0 || nlhs == 1) {
      plhs[0] = mxCreateDoubleScalar(static_cast<double>(run_meshreg_threads_count()));
    }
  });
}
