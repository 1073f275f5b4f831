#include "signal_polling.h"

#include <chrono>

namespace meshreg::python {

namespace py = pybind11;

namespace {

using Clock = std::chrono::steady_clock;

// Between two looks at Python's signals: short enough for a prompt answer to Ctrl-C, long enough
// that taking the lock costs nothing measurable even while other Python threads hold it.
constexpr Clock::duration poll_interval = std::chrono::milliseconds(50);

bool on_main_thread() {
  const py::module_ threading = py::module_::import("threading");
  const py::object main_ident = threading.attr("main_thread")().attr("ident");
  return main_ident.equal(threading.attr("get_ident")());
}

thread_local SignalPolling::State* current = nullptr;

// The poller: cheap between looks, and true for the rest of the call once a handler raised.
bool signal_handler_raised() {
  SignalPolling::State* state = current;
  if (state == nullptr) return false;
  if (state->raised) return true;
  const Clock::time_point now = Clock::now();
  if (now < state->next_look) return false;
  state->next_look = now + poll_interval;
  const py::gil_scoped_acquire hold;
  if (PyErr_CheckSignals() == 0) return false;
  state->raised = std::make_exception_ptr(py::error_already_set());
  return true;
}

}  // namespace

SignalPolling::SignalPolling() : previous_(current) {
  if (!on_main_thread()) return;
  state_.next_look = Clock::now() + poll_interval;
  current = &state_;
  poller_.emplace("meshreg", &signal_handler_raised);
}

SignalPolling::~SignalPolling() {
  if (poller_) current = previous_;
}

void SignalPolling::rethrow_signal() const {
  if (state_.raised) std::rethrow_exception(state_.raised);
}

}  // namespace meshreg::python
