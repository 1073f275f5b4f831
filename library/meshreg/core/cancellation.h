#pragma once

// Stopping a long call on request. A host that can tell whether its user asked to stop (Ctrl-C in
// Octave or MATLAB, a signal, a Python KeyboardInterrupt) installs a poller for the duration of
// a call; the library's long loops call poll_interrupt() between passes or every few thousand
// elements. When the poller answers true, poll_interrupt throws RegistrationError
// "<module>:interrupted": the call ends as a rejected one, before anything reached the caller's
// arrays. Without a poller, poll_interrupt costs one thread-local read.
//
// Where the checks are: every chunk of a parallel pass (core/parallel_chunks.h) polls, on the
// thread that started the call, so every pass over points or triangles can stop within one
// chunk; loops of their own (smoothing passes, collapses, the lines and elements of a file) poll
// themselves, with a PeriodicInterruptCheck where one step is too short to poll each. A check
// only ever ends a call: an uninterrupted call computes exactly what it would without it.

#include <cstdint>
#include <string>

namespace meshreg {

// True when the caller asked to stop. Called from the thread that started the call only.
using InterruptPoller = bool (*)();

// Installs `poller` on the calling thread while the object lives; `module` names the call in the
// error ("surface_warp" gives "surface_warp:interrupted"). Nests: the previous poller returns
// with the end of the scope.
class ScopedInterruptPoller {
 public:
  ScopedInterruptPoller(std::string module, InterruptPoller poller);
  ~ScopedInterruptPoller();
  ScopedInterruptPoller(const ScopedInterruptPoller&) = delete;
  ScopedInterruptPoller& operator=(const ScopedInterruptPoller&) = delete;

 private:
  std::string previous_module_;
  InterruptPoller previous_poller_;
};

// Throws RegistrationError "<module>:interrupted" when the poller installed on this thread says
// the caller asked to stop; returns at once otherwise.
void poll_interrupt();

// The same question without the throw, for code that must not throw where it asks (an OpenMP
// task, a callback inside another library): it winds down and calls raise_interrupted() once it
// is back where an exception may pass.
bool interrupt_requested();
[[noreturn]] void raise_interrupted();

// Polls every `period` steps of a loop whose single steps are too short to poll each (a line of
// a file, a vertex added to a mesh): tick() once per step.
class PeriodicInterruptCheck {
 public:
  explicit PeriodicInterruptCheck(uint32_t period = 4096) : period_(period) {}
  void tick() {
    if (++steps_ < period_) return;
    steps_ = 0;
    poll_interrupt();
  }

 private:
  uint32_t period_;
  uint32_t steps_ = 0;
};

}  // namespace meshreg
