/*
 * Carries out the host side of a module call: it rejects wrong argument counts, hands out checked
 * views of the arguments, builds output arrays and passes on interrupts. The count checks raise
 * host errors directly, so modules run them before the guarded call. Inside that call, the
 * accessors describe an array with inspect, let the module's checks throw on a mismatch, and only
 * then give out its data pointer. These pointers refer to the host's own memory, which is how some
 * modules write results into their arguments.
 */
#include "mex/host/mex_call.h"

#include <algorithm>
#include <csignal>

#include "common/exchange/kept_workspace.h"

#ifdef REGISTRATION_HOST_MATLAB
// MATLAB's own (undocumented) query of a pending Ctrl-C, in libut.
extern "C" bool utIsInterruptPending(void);
#else
// Octave's signal handlers only record a signal (Ctrl-C, SIGTERM, ...) and leave it to the
// interpreter to act on between statements; a MEX function sees the record here.
#include <octave/quit.h>
#endif

REGISTRATION_MEX_EXPORT void mexfilerequiredapiversion(uint32_t* built_by_release,
                                                       uint32_t* target_api_version) {
  *built_by_release = 0x2020B;
  *target_api_version = 0;
}

namespace meshreg::host {

// In Octave this only reads the record and does not clear it, so handle_host_signal still finds
// the signal after the guarded call has failed.
bool host_interrupt_pending() {
#ifdef REGISTRATION_HOST_MATLAB
  return utIsInterruptPending();
#else
  return octave_signal_caught != 0 || octave_interrupt_state > 0;
#endif
}

void handle_host_signal() {
#ifndef REGISTRATION_HOST_MATLAB
  // Does not return when Octave has an interrupt to act on, so the caller's own error is then
  // never raised.
  octave_quit();
#endif
}

namespace {

void release_on_unload() {
  release_kept_workspaces();
}

}  // namespace

void release_memory_on_unload() {
  // The static initialiser runs once per loaded module, so later guarded calls pass through here
  // without registering again.
  static const bool registered = [] {
    mexAtExit(&release_on_unload);
    return true;
  }();
  (void)registered;
}

void require_argument_counts(int nlhs, int nrhs, int expected_nrhs, const char* output_message,
                             const char* input_message) {
  if (nlhs != 0) mexErrMsgIdAndTxt("MyToolbox:arrayProduct:nlhs", "%s", output_message);
  if (nrhs != expected_nrhs) mexErrMsgIdAndTxt("MyToolbox:arrayProduct:nrhs", "%s", input_message);
}

void require_argument_range(const char* module, int nlhs, int max_outputs, int nrhs, int min_inputs,
                            int max_inputs, const char* output_message, const char* input_message) {
  // A plain array rather than std::string, because mexErrMsgIdAndTxt leaves this scope without
  // running destructors in MATLAB.
  char identifier[identifier_capacity];
  if (nlhs > max_outputs) {
    std::snprintf(identifier, sizeof identifier, "%s:nlhs", module);
    mexErrMsgIdAndTxt(identifier, "%s", output_message);
  }
  // Both limits are allowed values: with 3 and 6, counts 3 to 6 pass while 2 and 7 raise the
  // error.
  if (nrhs < min_inputs || nrhs > max_inputs) {
    std::snprintf(identifier, sizeof identifier, "%s:nrhs", module);
    mexErrMsgIdAndTxt(identifier, "%s", input_message);
  }
}

mxArray* create_single_matrix(const float* data, int64_t rows, int64_t columns) {
  mxArray* array = mxCreateNumericMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(columns),
                                         mxSINGLE_CLASS, mxREAL);
  // An empty matrix keeps its shape, such as 0 x 3, but its data pointer is not touched, as it may
  // be null.
  if (rows * columns > 0) std::copy_n(data, rows * columns, static_cast<float*>(mxGetData(array)));
  return array;
}

mxArray* create_int32_matrix(const int32_t* data, int64_t rows, int64_t columns) {
  mxArray* array = mxCreateNumericMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(columns),
                                         mxINT32_CLASS, mxREAL);
  if (rows * columns > 0) {
    std::copy_n(data, rows * columns, static_cast<int32_t*>(mxGetData(array)));
  }
  return array;
}

ArrayInfo inspect(const mxArray* array) {
  ArrayInfo info;
  info.class_name = mxGetClassName(array);
  const mwSize dimension_count = mxGetNumberOfDimensions(array);
  const mwSize* dims = mxGetDimensions(array);
  info.dims.assign(dims, dims + dimension_count);
  info.is_complex = mxIsComplex(array);
  info.is_sparse = mxIsSparse(array);
  // mxIsNumeric is false for logical arrays, so they are admitted separately and true or false can
  // serve as a number.
  info.is_numeric = mxIsNumeric(array) || mxIsLogical(array);
  return info;
}

int64_t HostArguments::rows(int number) const {
  return static_cast<int64_t>(mxGetM(at(number)));
}

float* HostArguments::point_features(int number, const char* role, int64_t rows) const {
  checks_.point_features(number, role, inspect(at(number)), rows);
  return static_cast<float*>(mxGetData(at(number)));
}

float* HostArguments::weight_vector(int number, const char* role, int64_t length) const {
  checks_.weight_vector(number, role, inspect(at(number)), length);
  return static_cast<float*>(mxGetData(at(number)));
}

int32_t* HostArguments::triangle_indices(int number, const char* role) const {
  checks_.triangle_indices(number, role, inspect(at(number)));
  return static_cast<int32_t*>(mxGetData(at(number)));
}

float* HostArguments::transformation(int number, const char* role) const {
  checks_.transformation(number, role, inspect(at(number)));
  return static_cast<float*>(mxGetData(at(number)));
}

// The check must come first: mxGetScalar reads the first element whatever the array's shape.
double HostArguments::scalar(int number, const char* role) const {
  checks_.scalar(number, role, inspect(at(number)));
  return mxGetScalar(at(number));
}

double HostArguments::count(int number, const char* role) const {
  const double value = scalar(number, role);
  checks_.count(number, role, value);
  return value;
}

std::string HostArguments::text(int number, const char* role) const {
  checks_.text(number, role, inspect(at(number)));
  // A NUL would end the converted text early and name another file than the one given.
  const mxChar* characters = mxGetChars(at(number));
  const size_t length = mxGetNumberOfElements(at(number));
  // Looks at the host's characters before conversion, since afterwards an embedded NUL could not
  // be told from the terminator.
  for (size_t c = 0; c < length; ++c) {
    if (characters[c] == 0) {
      checks_.fail("argumentType", argument_field(number, role),
                   {ErrorSlot::argument, " contains a NUL character."});
    }
  }
  // Room for every character in the longest multibyte encoding.
  std::string converted(4 * length + 1, '\0');
  if (mxGetString(at(number), converted.data(), converted.size()) != 0) {
    checks_.fail("argumentType", argument_field(number, role),
                 {ErrorSlot::argument, " could not be converted to text."});
  }
  // Drops the terminator and unused room: "abc" gets a buffer of 13 bytes and is cut back to 3.
  converted.resize(converted.find('\0'));
  return converted;
}

float* HostArguments::single_matrix(int number, const char* role, int64_t columns,
                                    int64_t rows) const {
  checks_.single_matrix(number, role, inspect(at(number)), columns, rows);
  return static_cast<float*>(mxGetData(at(number)));
}

HostArguments::Colours HostArguments::vertex_colours(int number, const char* role,
                                                     int64_t rows) const {
  checks_.vertex_colours(number, role, inspect(at(number)), rows);
  Colours colours;
  // The check has already limited the class, so whatever is not uint8 is read as single.
  if (mxIsUint8(at(number))) {
    colours.bytes = static_cast<const uint8_t*>(mxGetData(at(number)));
  } else {
    colours.unit_values = static_cast<const float*>(mxGetData(at(number)));
  }
  return colours;
}

bool HostArguments::is_absent(int number) const {
  // Both dimensions must be zero: a 0 x 3 array counts as given and goes on to the shape checks.
  return mxGetM(at(number)) == 0 && mxGetN(at(number)) == 0;
}

bool HostArguments::is_text(int number) const {
  return mxIsChar(at(number));
}

}  // namespace meshreg::host
