#pragma once

// The frame of every function of the Python module: library errors raised as Python exceptions
// with the library's messages (arguments named by keyword instead of by number), the computation
// run with the interpreter lock released and stopped by Ctrl-C, and what the library printed
// meanwhile handed to Python's warnings and standard output.

#include <pybind11/pybind11.h>

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "core/registration_error.h"
#include "output_capture.h"
#include "signal_polling.h"

namespace registration::python {

namespace py = pybind11;

// One Python function: its name in messages and identifiers ("pose_fit") and the keyword name of
// every argument the library's messages refer to by number (argument 1 first; nullptr where the
// Python function has no such argument).
struct PythonFunction {
  const char* name;
  std::vector<const char*> argument_names;
};

// Sets the Python exception for a rejected call, its message written from the error's fields
// (python_error_text.h): TypeError for a wrong class ("argumentType",
// "unknownOption"), FileNotFoundError or OSError when the file system refused ("fileNotFound",
// "notAFile", "unreadable", "cannotWrite"), ValueError otherwise; the exception carries the
// identifier as its attribute `identifier`. Then throws py::error_already_set.
[[noreturn]] void raise_python_error(const RegistrationError& error,
                                     const PythonFunction& function);

// A rejected call found by the binding itself, before the library sees the arguments.
[[noreturn]] void reject(const PythonFunction& function, const char* mnemonic,
                         const std::string& message);

// How a line the library printed reaches Python: a warning (RuntimeWarning), or progress, which
// goes to the logger "meshreg" at level INFO and, when asked for, to sys.stdout as well.
enum class LineDestination { warning, progress };
using LineClassifier = LineDestination (*)(const OutputLine& line);

// Every line a warning (RuntimeWarning).
LineDestination every_line_a_warning(const OutputLine& line);

// Hands the lines to Python: warnings.warn(line, RuntimeWarning), or logging and (with
// print_progress) sys.stdout. Needs the interpreter lock; throws py::error_already_set when a
// warning is turned into an error or a logging handler raises.
void emit_lines(const std::vector<OutputLine>& lines, LineClassifier classify,
                bool print_progress = false);

// Runs body(output) with the interpreter lock released and the calling thread's output captured
// in `output`; then, holding the lock again, hands the rest of what was printed to deliver(lines)
// and rethrows what body threw. Called with the lock held.
// A signal handler that raised meanwhile (KeyboardInterrupt on Ctrl-C) stops the computation
// early, and its exception is the one the caller gets.
template <class Body, class Deliver>
void compute(Body&& body, Deliver&& deliver) {
  CapturedOutput output;
  std::exception_ptr failure;
  const SignalPolling signals;
  {
    py::gil_scoped_release release;
    try {
      body(output);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  deliver(output.take(true));
  signals.rethrow_signal();
  if (failure) std::rethrow_exception(failure);
}

// The same with every printed line issued as a RuntimeWarning.
template <class Body>
void compute(Body&& body) {
  compute(std::forward<Body>(body),
          [](const std::vector<OutputLine>& lines) { emit_lines(lines, every_line_a_warning); });
}

// Runs body() and raises a RegistrationError it throws as the Python exception.
template <class Body>
auto guarded(const PythonFunction& function, Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const RegistrationError& error) {
    raise_python_error(error, function);
  }
}

}  // namespace registration::python
