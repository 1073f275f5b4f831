#pragma once

// Ctrl-C during a long call from Python. Python's own signal handler only records a signal; the
// handlers written in Python (the one that raises KeyboardInterrupt among them) run when the
// interpreter next looks, which it cannot do while a call holds the main thread with the
// interpreter lock released. So, while a call computes, the library's long loops ask here
// whether to stop (core/cancellation.h), and at most every few hundredths of a second the
// calling thread takes the lock back and lets Python run its handlers. When one raised, the
// exception is kept, the library ends the call as an interrupted one, and the caller gets the
// handler's own exception.
//
// Python runs signal handlers on its main thread only, so calls from other threads are not
// polled at all: they never wait for the lock in the middle of a computation.

#include <pybind11/pybind11.h>

#include <chrono>
#include <exception>
#include <optional>

#include "meshreg/core/cancellation.h"

namespace meshreg::python {

class SignalPolling {
 public:
  // Needs the interpreter lock; the computation then runs on the same thread without it.
  SignalPolling();
  ~SignalPolling();
  SignalPolling(const SignalPolling&) = delete;
  SignalPolling& operator=(const SignalPolling&) = delete;

  // Throws the exception a signal handler raised during the call, if one did. Needs the lock.
  void rethrow_signal() const;

  struct State {
    std::chrono::steady_clock::time_point next_look;
    std::exception_ptr raised;
  };

 private:
  State state_;
  State* previous_;
  std::optional<ScopedInterruptPoller> poller_;
};

}  // namespace meshreg::python
