#pragma once

// The frame of every function of the Python module: library errors raised as Python exceptions
// with the library's messages (arguments named by keyword instead of by number), the computation
// run with the interpreter lock released and stopped by Ctrl-C, and the library's messages handed
// to Python's warnings and logging.

#include <pybind11/pybind11.h>

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "meshreg/core/message_sink.h"
#include "meshreg/core/registration_error.h"
#include "signal_polling.h"

namespace meshreg::python {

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

// Hands the messages to Python: a warning to warnings.warn(text, RuntimeWarning), progress and
// notes to the logger "meshreg" at level INFO and, with print_progress, to sys.stdout as well.
// Needs the interpreter lock; throws py::error_already_set when a warning is turned into an error
// or a logging handler raises.
void emit_messages(const std::vector<Message>& messages, bool print_progress = false);

// Runs body(messages) with the interpreter lock released, the library's messages kept in
// `messages` (the sink body hands the library); then, holding the lock again, hands the messages
// not yet taken to deliver(list) and rethrows what body threw. Called with the lock held.
// A signal handler that raised meanwhile (KeyboardInterrupt on Ctrl-C) stops the computation
// early, and its exception is the one the caller gets.
template <class Body, class Deliver>
void compute(Body&& body, Deliver&& deliver) {
  MessageList messages;
  std::exception_ptr failure;
  const SignalPolling signals;
  {
    py::gil_scoped_release release;
    try {
      body(messages);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  deliver(messages.take());
  signals.rethrow_signal();
  if (failure) std::rethrow_exception(failure);
}

// The same with the messages emitted at the end.
template <class Body>
void compute(Body&& body) {
  compute(std::forward<Body>(body),
          [](const std::vector<Message>& messages) { emit_messages(messages); });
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

}  // namespace meshreg::python
