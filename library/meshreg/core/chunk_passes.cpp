#include "meshreg/core/chunk_passes.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "meshreg/core/cancellation.h"
#include "meshreg/core/parallel_chunks.h"
#include "meshreg/core/threads.h"
#include "meshreg/core/worker_pool.h"

namespace meshreg {
namespace {

// The shared state of one run. An item is (pass, chunk), numbered pass * chunks + chunk. Each
// chunk counts, for its next two passes, the adjacent chunks still to finish the pass before
// (pass s waits in slot s % 2): a chunk's neighbours are never more than one pass apart, so when
// pass s + 2 starts counting down in a slot, pass s has long left it.
//
// Every chunk has a home thread (the chunks cut into as many runs of neighbouring chunks as there
// are threads), whose list its ready items join: a chunk keeps running on one core, with its
// points in that core's cache, pass after pass. A thread whose list is empty takes the oldest
// item of the longest other list; one that finds nothing anywhere sleeps until an item joins its
// list, or until a list holds more than its thread can take at once.
class PassScheduler {
 public:
  // threads: how many share the chunks out as their homes; workers: the range of the worker
  // numbers work() may be called with (at least threads).
  PassScheduler(const ChunkGraph& graph, int64_t passes, int threads, int workers, PassTask task)
      : graph_(graph),
        chunks_(graph.chunk_count()),
        passes_(passes),
        threads_(threads),
        task_(task),
        waiting_(new std::atomic<int32_t>[static_cast<size_t>(2 * chunks_)]),
        lists_(static_cast<size_t>(workers)),
        sleeping_(static_cast<size_t>(workers), 0),
        wake_(new std::condition_variable[static_cast<size_t>(workers)]) {
    for (int64_t c = 0; c < chunks_; ++c) {
      const auto degree = static_cast<int32_t>(graph.degree(c));
      waiting_[static_cast<size_t>(c)].store(degree, std::memory_order_relaxed);
      waiting_[static_cast<size_t>(chunks_ + c)].store(degree, std::memory_order_relaxed);
      lists_[static_cast<size_t>(home(c))].push_back(c);
    }
  }

  // One thread's share: runs ready items until every item has run or the run is stopped.
  void work(int worker, bool asks) {
    std::vector<int64_t> queued;  // what one release queues, kept between releases
    queued.reserve(64);
    int64_t item = -1;
    try {
      for (;;) {
        if (stopped_.load(std::memory_order_relaxed)) return;
        if (item < 0) item = take(worker);
        if (item < 0) return;
        if (asks) poll_interrupt();
        const int64_t pass = item / chunks_;
        const int64_t chunk = item % chunks_;
        task_(pass, chunk);
        item = release(worker, pass, chunk, queued);
      }
    } catch (...) {
      stop();
      throw;
    }
  }

 private:
  int64_t home(int64_t chunk) const { return chunk * threads_ / chunks_; }

  // The next item for `worker`, waiting for one; -1 when all have run or the run stopped.
  int64_t take(int worker) {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      if (stopped_.load() || finished_) return -1;
      std::deque<int64_t>* from = &lists_[static_cast<size_t>(worker)];
      if (from->empty()) {
        for (std::deque<int64_t>& other : lists_)
          if (other.size() > from->size()) from = &other;
      }
      if (!from->empty()) {
        const int64_t item = from->front();
        from->pop_front();
        return item;
      }
      sleeping_[static_cast<size_t>(worker)] = 1;
      ++sleepers_;
      wake_[static_cast<size_t>(worker)].wait(hold);
      if (sleeping_[static_cast<size_t>(worker)]) {
        sleeping_[static_cast<size_t>(worker)] = 0;
        --sleepers_;
      }
    }
  }

  // Wakes `worker` if it sleeps; under lock_.
  bool wake(size_t worker) {
    if (!sleeping_[worker]) return false;
    sleeping_[worker] = 0;
    --sleepers_;
    wake_[worker].notify_one();
    return true;
  }

  // Counts (pass, chunk) as done for its adjacent chunks; returns one item it made ready for the
  // calling thread to run next (the same chunk's next pass when that is ready), and queues the
  // others on their home lists.
  int64_t release(int worker, int64_t pass, int64_t chunk, std::vector<int64_t>& queued) {
    if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == passes_ * chunks_) {
      const std::lock_guard<std::mutex> hold(lock_);
      finished_ = true;
      for (size_t w = 0; w < lists_.size(); ++w) wake_[w].notify_all();
      return -1;
    }
    if (pass + 1 == passes_) return -1;
    const int64_t next = pass + 1;
    std::atomic<int32_t>* slot = waiting_.get() + (next % 2) * chunks_;
    int64_t keep = -1;
    queued.clear();
    for (const int32_t* d = graph_.adjacent_begin(chunk); d != graph_.adjacent_end(chunk); ++d) {
      if (slot[*d].fetch_sub(1, std::memory_order_acq_rel) != 1) continue;
      slot[*d].store(static_cast<int32_t>(graph_.degree(*d)), std::memory_order_relaxed);
      const int64_t item = next * chunks_ + *d;
      if ((keep < 0 && home(*d) == worker) || *d == chunk) {
        if (keep >= 0) queued.push_back(keep);
        keep = item;
      } else {
        queued.push_back(item);
      }
    }
    if (queued.empty()) return keep;
    const std::lock_guard<std::mutex> hold(lock_);
    for (const int64_t item : queued) {
      const auto to = static_cast<size_t>(home(item % chunks_));
      lists_[to].push_back(item);
      if (static_cast<int>(to) == worker || wake(to)) continue;
      // Its home thread is busy: a sleeping thread takes it if the list is backing up.
      if (lists_[to].size() > 1 && sleepers_ > 0) {
        for (size_t w = 0; w < lists_.size(); ++w)
          if (wake(w)) break;
      }
    }
    return keep;
  }

  void stop() {
    const std::lock_guard<std::mutex> hold(lock_);
    stopped_.store(true);
    for (size_t w = 0; w < lists_.size(); ++w) wake_[w].notify_all();
  }

  const ChunkGraph& graph_;
  const int64_t chunks_;
  const int64_t passes_;
  const int threads_;
  const PassTask task_;
  std::unique_ptr<std::atomic<int32_t>[]> waiting_;
  std::atomic<int64_t> done_{0};
  std::atomic<bool> stopped_{false};
  std::mutex lock_;
  std::vector<std::deque<int64_t>> lists_;  // under lock_
  std::vector<char> sleeping_;              // under lock_
  int sleepers_ = 0;                        // under lock_
  bool finished_ = false;                   // under lock_
  std::unique_ptr<std::condition_variable[]> wake_;
};

}  // namespace

void run_chunk_passes(const ChunkGraph& graph, int64_t passes, PassTask task) {
  const int64_t chunks = graph.chunk_count();
  if (passes <= 0 || chunks == 0) return;
  const int threads = static_cast<int>(std::min<int64_t>(thread_count(), chunks));
  if (threads <= 1) {
    const bool asks = !on_worker_thread();
    for (int64_t pass = 0; pass < passes; ++pass) {
      if (asks) poll_interrupt();
      for (int64_t chunk = 0; chunk < chunks; ++chunk) task(pass, chunk);
    }
    return;
  }
  // A threading layer may number its workers up to the count in force, whatever the tasks.
  PassScheduler scheduler(graph, passes, threads, std::max(threads, thread_count()), task);
  const bool asks = !on_worker_thread();
  for_each_task(threads, [&](int64_t, int worker) { scheduler.work(worker, asks && worker == 0); });
}

}  // namespace meshreg
