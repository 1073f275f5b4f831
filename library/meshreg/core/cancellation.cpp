/*
 * Keeps one poller and one module name per thread: a scope object swaps them in and its destructor
 * puts back what it found, while the polling functions read them.
 */
#include "meshreg/core/cancellation.h"

#include <utility>

#include "meshreg/core/registration_error.h"

namespace meshreg {

namespace {

thread_local InterruptPoller current_poller = nullptr;
thread_local std::string current_module;

}  // namespace

ScopedInterruptPoller::ScopedInterruptPoller(std::string module, InterruptPoller poller)
    : previous_module_(std::move(current_module)), previous_poller_(current_poller) {
  current_module = std::move(module);
  current_poller = poller;
}

ScopedInterruptPoller::~ScopedInterruptPoller() {
  // Scopes must end in reverse order on the thread that made them, or an outer scope's values are
  // overwritten.
  current_module = std::move(previous_module_);
  current_poller = previous_poller_;
}

bool interrupt_requested() {
  return current_poller != nullptr && current_poller();
}

void raise_interrupted() {
  const std::string module = current_module.empty() ? "meshreg" : current_module;
  throw RegistrationError(module + ":interrupted",
                          "Interrupted on request; the arguments are unchanged.");
}

void poll_interrupt() {
  if (interrupt_requested()) raise_interrupted();
}

}  // namespace meshreg
