#pragma once

// Working memory a module keeps from one call to the next. A call that faults in fresh pages for
// every tree, list and buffer spends much of its time in the kernel, one page at a time and mostly
// on one thread; a module called in a loop (as a host's registration loop calls it) reuses the
// memory of the call before instead. The kept workspace is the one of the last call, at most one
// per module; release_kept_workspaces() lets every one go (the host modules call it when they are
// unloaded: `clear point_match` in MATLAB or Octave). Concurrent calls (host threads, Python
// threads) never share one: a call that finds the kept workspace in use works in a fresh one.
//
// The workspace must give the same results whatever an earlier call left in it: every call sets
// all of its inputs before it computes.

#include <mutex>
#include <optional>

namespace meshreg {

// Lets the memory of every kept workspace of this program (or host module) go.
void release_kept_workspaces();

namespace kept_workspace_detail {
// Adds a release function to the ones release_kept_workspaces() calls.
void enrol(void (*release)(void* workspace), void* workspace);
}  // namespace kept_workspace_detail

// Meant as a function-local static of the module's call.
template <class Workspace>
class KeptWorkspace {
 public:
  KeptWorkspace() { kept_workspace_detail::enrol(&KeptWorkspace::release, this); }
  KeptWorkspace(const KeptWorkspace&) = delete;
  KeptWorkspace& operator=(const KeptWorkspace&) = delete;

  // The kept workspace while it lives, or a fresh one when another call holds it.
  class Lease {
   public:
    explicit Lease(KeptWorkspace& kept) : hold_(kept.lock_, std::try_to_lock) {
      if (hold_.owns_lock()) {
        workspace_ = kept.workspace_ ? &*kept.workspace_ : &kept.workspace_.emplace();
      } else {
        workspace_ = &fresh_.emplace();
      }
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    Workspace& operator*() { return *workspace_; }
    Workspace* operator->() { return workspace_; }

   private:
    std::unique_lock<std::mutex> hold_;
    std::optional<Workspace> fresh_;
    Workspace* workspace_ = nullptr;
  };

 private:
  static void release(void* self) {
    auto& kept = *static_cast<KeptWorkspace*>(self);
    const std::lock_guard<std::mutex> hold(kept.lock_);
    kept.workspace_.reset();
  }

  std::mutex lock_;
  std::optional<Workspace> workspace_;
};

}  // namespace meshreg
