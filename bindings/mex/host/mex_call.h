#pragma once

// The host side of every module: argument-count checks, the description of argument arrays for
// the shared checks, and the guarded call that turns a C++ failure into a host error.
//
// mexErrMsgIdAndTxt does not return, and in MATLAB it unwinds without running C++ destructors, so
// it is raised only from scopes that hold no C++ object with a destructor: the message is kept in
// a local buffer and raised after the try block has been left.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "common/exchange/argument_checks.h"
#include "common/exchange/exchange_error.h"
#include "meshreg/core/cancellation.h"
#include "mex.h"
#include "mex/host/host_messages.h"
#include "mex/host/mex_error_text.h"

// Exports a module's entry points with C linkage and default visibility.
#define REGISTRATION_MEX_EXPORT extern "C" __attribute__((visibility("default")))

REGISTRATION_MEX_EXPORT void mexfilerequiredapiversion(uint32_t* built_by_release,
                                                       uint32_t* target_api_version);

namespace meshreg::host {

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

// True when the host's user asked to stop (Ctrl-C, or a signal such as SIGTERM for the process).
bool host_interrupt_pending();

// Lets the host act on a signal it has recorded; returns when it has none to act on, or when the
// host leaves that to its own next statement (MATLAB).
void handle_host_signal();

// Where a module's results wait between the guarded call that computes them and the creation of
// the host arrays they are copied into. It is a static object, not a local one: the host arrays
// are made after call_guarded has returned, in a scope that holds no C++ object with a
// destructor, since MATLAB unwinds a failed allocation without running destructors. Release it
// (assign a default-constructed value) once the arrays are made; a failed allocation leaves it
// filled until the next call.
template <class Result>
Result& pending_result() {
  static Result result;
  return result;
}

constexpr size_t identifier_capacity = 128;
constexpr size_t message_capacity = 2048;

// Has the working memory the module keeps between calls let go when the host unloads it
// (exchange/kept_workspace.h); the first call registers it.
void release_memory_on_unload();

// Runs body(arguments) (which hands the library host_messages() for its messages) and raises
// whatever it throws as a host error. std::bad_alloc is let
// through in Octave, which reports it as its own out-of-memory error with the arrays unchanged.
// The library's long loops ask the host whether to stop while the body runs.
template <class Body>
void call_guarded(const char* module, const mxArray* const* prhs, Body&& body) {
  release_memory_on_unload();
  char identifier[identifier_capacity];
  char message[message_capacity];
  bool failed = false;
  try {
    const ScopedInterruptPoller interrupts(module, host_interrupt_pending);
    HostArguments arguments(module, prhs);
    body(arguments);
  } catch (const ExchangeError& error) {
    std::snprintf(identifier, sizeof identifier, "%s", error.identifier().c_str());
    write_mex_error_text(error, message, sizeof message);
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
  if (failed) {
    // A signal that stopped the call is handed to the host, which acts on it as it would between
    // statements (Octave ends the process on SIGTERM, interrupts the statement on Ctrl-C); a
    // host that has nothing to do returns, and the call ends with the module's error.
    if (std::strstr(identifier, ":interrupted") != nullptr) handle_host_signal();
    mexErrMsgIdAndTxt(identifier, "%s", message);
  }
}

}  // namespace meshreg::host
