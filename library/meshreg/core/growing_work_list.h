#pragma once

// A list of work items that grows while it is worked off: each item, once done, may add new
// items (a cell of a tree, once split, adds its two halves). All of it runs in one parallel
// pass, however many items it ends with: a pass per item, or per generation of items, would wake
// the threads again and again for pieces of work too small to pay for it.
//
// Threads take items from the back of the list (the newest first, so a thread tends to go on
// with the halves of the item it just did). A thread that finds the list empty while others
// still work sleeps until they add items or finish; nobody spins. Which thread does which item,
// and in which order, changes nothing that settle records as long as every item's work depends
// on the item alone.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "meshreg/core/parallel_chunks.h"

namespace meshreg {

// Works off `pending` on up to `threads` threads (at most thread_count()): result = work(item)
// runs unlocked, on any thread; settle(item, result, pending) then runs under the list's lock,
// one at a time, and may push new items onto `pending`. Returns when the list is empty and no
// item is being worked on. When work or settle throws, the threads stop taking items and the
// exception reaches the caller (for_each_task's rule); items left in `pending` are not done.
template <class Item, class Work, class Settle>
void work_off_growing_list(std::vector<Item>& pending, int threads, Work&& work, Settle&& settle) {
  std::mutex lock;
  std::condition_variable changed;
  int64_t busy = 0;
  bool failed = false;
  const auto run = [&](int64_t, int) {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      changed.wait(hold, [&] { return failed || !pending.empty() || busy == 0; });
      if (failed || pending.empty()) return;
      const Item item = std::move(pending.back());
      pending.pop_back();
      ++busy;
      const size_t before = pending.size();
      try {
        hold.unlock();
        auto result = work(item);
        hold.lock();
        settle(item, std::move(result), pending);
      } catch (...) {
        if (!hold.owns_lock()) hold.lock();
        failed = true;
        changed.notify_all();
        throw;
      }
      --busy;
      // This thread goes on with one of the new items itself; the others may wake helpers.
      for (size_t added = pending.size() - std::min(pending.size(), before); added > 1; --added) {
        changed.notify_one();
      }
      if (busy == 0 && pending.empty()) changed.notify_all();
    }
  };
  const int64_t tasks = std::clamp<int64_t>(threads, 1, std::max(1, thread_count()));
  for_each_task(tasks, run);
}

}  // namespace meshreg
