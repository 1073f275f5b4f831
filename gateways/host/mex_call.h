#pragma once

// The host side of every module: argument-count checks, the description of argument arrays for
// the shared checks, and the guarded call that turns a C++ failure into a host error.
//
// mexErrMsgIdAndTxt does not return, and in MATLAB it unwinds without running C++ destructors, so
// it is raised only from scopes that hold no C++ object with a destructor: the message is kept in
// a local buffer and raised after the try block has been left.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "exchange/argument_checks.h"
#include "exchange/exchange_error.h"
#include "host/stream_forwarding.h"
#include "mex.h"

// Exports a module's entry points with C linkage and default visibility.
#define REGISTRATION_MEX_EXPORT extern "C" __attribute__((visibility("default")))

REGISTRATION_MEX_EXPORT void mexfilerequiredapiversion(uint32_t* built_by_release,
                                                       uint32_t* target_api_version);

namespace registration::host {

// Raises the count errors, the output count first; both identifiers are shared by all modules.
void require_argument_counts(int nlhs, int nrhs, int expected_nrhs, const char* output_message,
                             const char* input_message);

// For modules with outputs and optional inputs: at most max_outputs outputs, between min_inputs
// and max_inputs inputs. Raises "<module>:nlhs" or "<module>:nrhs", the output count first.
void require_argument_range(const char* module, int nlhs, int max_outputs, int nrhs, int min_inputs,
                            int max_inputs, const char* output_message, const char* input_message);

ArrayInfo inspect(const mxArray* array);

// New rows x columns arrays holding a copy of column-major data; the host owns them.
mxArray* create_single_matrix(const float* data, int64_t rows, int64_t columns);
mxArray* create_int32_matrix(const int32_t* data, int64_t rows, int64_t columns);

// The arguments of one call, checked on the way out: each accessor checks class and shape with
// the module's ArgumentChecks and only then hands out the data pointer.
class HostArguments {
 public:
  HostArguments(const char* module, const mxArray* const* arguments)
      : checks_(module), arguments_(arguments) {}

  const ArgumentChecks& checks() const { return checks_; }

  // Row count of argument `number` (one-based).
  int64_t rows(int number) const;

  float* point_features(int number, const char* role,
                        int64_t rows = ArgumentChecks::any_rows) const;
  float* weight_vector(int number, const char* role, int64_t length) const;
  int32_t* triangle_indices(int number, const char* role) const;
  float* transformation(int number, const char* role) const;
  double scalar(int number, const char* role) const;
  // A finite, non-negative scalar, still as the host's 64-bit float.
  double count(int number, const char* role) const;
  // The characters of a char row vector (a file name, an option word).
  std::string text(int number, const char* role) const;
  // R x columns single (R = rows unless any_rows).
  float* single_matrix(int number, const char* role, int64_t columns,
                       int64_t rows = ArgumentChecks::any_rows) const;
  // rows x 3 colours: exactly one of the two pointers is set, by the class of the argument.
  struct Colours {
    const float* unit_values = nullptr;
    const uint8_t* bytes = nullptr;
  };
  Colours vertex_colours(int number, const char* role, int64_t rows) const;
  // True for a 0 x 0 array ([]), which stands for an optional argument left out.
  bool is_absent(int number) const;
  bool is_text(int number) const;

 private:
  const mxArray* at(int number) const { return arguments_[number - 1]; }

  ArgumentChecks checks_;
  const mxArray* const* arguments_;
};

constexpr size_t identifier_capacity = 128;
constexpr size_t message_capacity = 2048;

// Runs body(arguments), with the library's standard streams forwarded to the host's output, and
// raises whatever it throws as a host error. std::bad_alloc is let
// through in Octave, which reports it as its own out-of-memory error with the arrays unchanged.
template <class Body>
void call_guarded(const char* module, const mxArray* const* prhs, Body&& body) {
  char identifier[identifier_capacity];
  char message[message_capacity];
  bool failed = false;
  try {
    const StreamForwarding forwarding;
    HostArguments arguments(module, prhs);
    body(arguments);
  } catch (const ExchangeError& error) {
    std::snprintf(identifier, sizeof identifier, "%s", error.identifier().c_str());
    std::snprintf(message, sizeof message, "%s", error.what());
    failed = true;
  } catch (const std::bad_alloc&) {
#ifdef REGISTRATION_HOST_MATLAB
    std::snprintf(identifier, sizeof identifier, "%s:outOfMemory", module);
    std::snprintf(message, sizeof message, "Out of memory; the arguments are unchanged.");
    failed = true;
#else
    throw;
#endif
  } catch (const std::exception& error) {
    std::snprintf(identifier, sizeof identifier, "%s:internal", module);
    std::snprintf(message, sizeof message, "Internal error: %s", error.what());
    failed = true;
  } catch (...) {
    std::snprintf(identifier, sizeof identifier, "%s:internal", module);
    std::snprintf(message, sizeof message, "Internal error of unknown kind.");
    failed = true;
  }
  if (failed) mexErrMsgIdAndTxt(identifier, "%s", message);
}

}  // namespace registration::host
