#pragma once

// Stopping a long call on request. A host that can tell whether its user asked to stop (Ctrl-C in
// Octave or MATLAB, a signal, a Python KeyboardInterrupt) installs a poller for the duration of
// a call; the library's long loops call poll_interrupt() between passes or every few thousand
// elements. When the poller answers true, poll_interrupt throws RegistrationError
// "<module>:interrupted": the call ends as a rejected one, before anything reached the caller's
// arrays. Without a poller, poll_interrupt costs one thread-local read.

#include <string>

namespace registration {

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

}  // namespace registration
