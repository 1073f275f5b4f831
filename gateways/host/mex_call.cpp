/*
 * Describes host arrays in the form the shared checks understand and hands out their contents once
 * those checks pass. A failed check throws before the data pointer is fetched, so each cast meets
 * only the class it names. The pointers lead into the host's own arrays, not copies, so writing
 * through them changes the caller's data.
 */
#include "host/mex_call.h"

REGISTRATION_MEX_EXPORT void mexfilerequiredapiversion(uint32_t* built_by_release,
                                                       uint32_t* target_api_version) {
  *built_by_release = 0x2020B;
  *target_api_version = 0;
}

namespace registration::host {

void require_argument_counts(int nlhs, int nrhs, int expected_nrhs, const char* output_message,
                             const char* input_message) {
  // The "%s" keeps any percent sign in the message from being read as a format.
  if (nlhs != 0) mexErrMsgIdAndTxt("MyToolbox:arrayProduct:nlhs", "%s", output_message);
  if (nrhs != expected_nrhs) mexErrMsgIdAndTxt("MyToolbox:arrayProduct:nrhs", "%s", input_message);
}

ArrayInfo inspect(const mxArray* array) {
  ArrayInfo info;
  info.class_name = mxGetClassName(array);
  const mwSize dimension_count = mxGetNumberOfDimensions(array);
  const mwSize* dims = mxGetDimensions(array);
  info.dims.assign(dims, dims + dimension_count);
  info.is_complex = mxIsComplex(array);
  info.is_sparse = mxIsSparse(array);
  // mxIsNumeric is false for logical arrays, so they are added here.
  info.is_numeric = mxIsNumeric(array) || mxIsLogical(array);
  return info;
}

int64_t HostArguments::rows(int number) const {
  // Nothing is checked here, so a 4 x 3 x 2 array also gives 4.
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

double HostArguments::scalar(int number, const char* role) const {
  checks_.scalar(number, role, inspect(at(number)));
  return mxGetScalar(at(number));
}

double HostArguments::count(int number, const char* role) const {
  // Going through scalar first means class and size errors come before the value error.
  const double value = scalar(number, role);
  checks_.count(number, role, value);
  return value;
}

}  // namespace registration::host
