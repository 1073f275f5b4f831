#include "meshreg/core/worker_pool.h"

#include <algorithm>
#include <atomic>

#include "meshreg/core/threads.h"

#if defined(MESHREG_THREADING_OPENMP)
#include <omp.h>
#elif defined(MESHREG_THREADING_TBB)
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#include <map>
#include <memory>
#include <mutex>
#else
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>
#endif

#include <thread>

namespace meshreg {
namespace {

// Set on the threads that run chunks for another thread. In the static TLS block (see
// core/threads.cpp): a worker of a module loaded at run time must never need a lazily allocated
// one.
thread_local bool worker_thread __attribute__((tls_model("initial-exec"))) = false;

// Marks the calling thread as a worker while it runs a chunk for `caller`.
class WorkingFor {
 public:
  explicit WorkingFor(std::thread::id caller) : previous_(worker_thread) {
    worker_thread = worker_thread || std::this_thread::get_id() != caller;
  }
  ~WorkingFor() { worker_thread = previous_; }
  WorkingFor(const WorkingFor&) = delete;
  WorkingFor& operator=(const WorkingFor&) = delete;

 private:
  bool previous_;
};

std::atomic<int64_t> passes_run{0};
std::atomic<int64_t> parallel_passes_run{0};

// Counts one call of run_chunks over `chunks` chunks on at most `threads` threads.
void count_pass(int64_t chunks, int threads) {
  passes_run.fetch_add(1, std::memory_order_relaxed);
  if (threads > 1 && chunks > 1) parallel_passes_run.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

bool on_worker_thread() {
  return worker_thread;
}

PassCounts pass_counts() {
  PassCounts counts;
  counts.passes = passes_run.load(std::memory_order_relaxed);
  counts.parallel = parallel_passes_run.load(std::memory_order_relaxed);
  return counts;
}

#if defined(MESHREG_THREADING_OPENMP)

// OpenMP's team: how idle members wait is the runtime's choice (OMP_WAIT_POLICY).
void run_chunks(int64_t chunks, int threads, ChunkTask task) {
  count_pass(chunks, threads);
  const std::thread::id caller = std::this_thread::get_id();
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (int64_t chunk = 0; chunk < chunks; ++chunk) {
    const WorkingFor working(caller);
    const ScopedThreadCount count(threads);
    task(chunk, omp_get_thread_num());
  }
}

const char* threading_layer() {
  return "openmp";
}

#elif defined(MESHREG_THREADING_TBB)

namespace {

// One arena per thread count, made once: an arena's workers come from oneTBB's own pool.
oneapi::tbb::task_arena& arena_of(int threads) {
  static std::mutex lock;
  static std::map<int, std::unique_ptr<oneapi::tbb::task_arena> > arenas;
  const std::lock_guard<std::mutex> hold(lock);
  auto& arena = arenas[threads];
  if (!arena) arena = std::make_unique<oneapi::tbb::task_arena>(threads);
  return *arena;
}

}  // namespace

void run_chunks(int64_t chunks, int threads, ChunkTask task) {
  count_pass(chunks, threads);
  const std::thread::id caller = std::this_thread::get_id();
  arena_of(threads).execute([&] {
    oneapi::tbb::parallel_for(
        oneapi::tbb::blocked_range<int64_t>(0, chunks, 1),
        [&](const oneapi::tbb::blocked_range<int64_t>& range) {
          const WorkingFor working(caller);
          const ScopedThreadCount count(threads);
          const int worker = oneapi::tbb::this_task_arena::current_thread_index();
          for (int64_t chunk = range.begin(); chunk < range.end(); ++chunk) task(chunk, worker);
        },
        oneapi::tbb::simple_partitioner());
  });
}

const char* threading_layer() {
  return "tbb";
}

#else

namespace {

// One pass: its chunks are taken one at a time by whoever runs it.
struct Pass {
  Pass(int64_t chunks, int threads, int helpers, ChunkTask task)
      : chunks(chunks), threads(threads), helpers_wanted(helpers), task(task) {}
  const int64_t chunks;
  const int threads;
  const int helpers_wanted;
  const ChunkTask task;
  int helpers_joined = 0;  // under the pool's lock
  std::atomic<int64_t> next{0};
  std::atomic<int64_t> finished{0};
  std::mutex done_lock;
  std::condition_variable done;

  // Runs chunks until none is left; returns after the last one it ran.
  void work(int worker) {
    for (;;) {
      const int64_t chunk = next.fetch_add(1, std::memory_order_relaxed);
      if (chunk >= chunks) return;
      task(chunk, worker);
      if (finished.fetch_add(1, std::memory_order_acq_rel) + 1 == chunks) {
        const std::lock_guard<std::mutex> hold(done_lock);
        done.notify_all();
      }
    }
  }
};

class Pool {
 public:
  Pool() { pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child); }

  ~Pool() {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      forget_parent_workers();
      stopping_ = true;
    }
    wake_.notify_all();
    for (const pthread_t worker : workers_) pthread_join(worker, nullptr);
  }

  void run(const std::shared_ptr<Pass>& pass) {
    const int helpers = offer(pass);
    pass->work(0);
    withdraw(pass);
    if (helpers == 0) return;
    std::unique_lock<std::mutex> hold(pass->done_lock);
    pass->done.wait(hold,
                    [&] { return pass->finished.load(std::memory_order_acquire) == pass->chunks; });
  }

 private:
  // Queues the pass for up to helpers_wanted idle workers, creating workers up to that many, and
  // wakes them; returns how many may come. They are woken after the lock is released, so that
  // none wakes only to wait for it.
  int offer(const std::shared_ptr<Pass>& pass) {
    int helpers = 0;
    int workers = 0;
    {
      const std::lock_guard<std::mutex> hold(lock_);
      forget_parent_workers();
      while (static_cast<int>(workers_.size()) < pass->helpers_wanted) {
        // pthread_create, not std::thread: a std::thread's state lives on the heap, pointed to
        // only from its own stack, which a child of fork() does not have (its heap then counts
        // as lost there).
        pthread_t worker;
        workers_.reserve(workers_.size() + 1);
        if (pthread_create(&worker, nullptr, serve_on, this) != 0) {
          break;  // no more threads: the caller and the workers there are run the chunks
        }
        workers_.push_back(worker);
      }
      workers = static_cast<int>(workers_.size());
      helpers = std::min(pass->helpers_wanted, workers);
      if (helpers == 0) return 0;
      open_.push_back(pass);
    }
    if (helpers == workers) {
      wake_.notify_all();
    } else {
      for (int h = 0; h < helpers; ++h) wake_.notify_one();
    }
    return helpers;
  }

  void withdraw(const std::shared_ptr<Pass>& pass) {
    const std::lock_guard<std::mutex> hold(lock_);
    open_.erase(std::remove(open_.begin(), open_.end(), pass), open_.end());
  }

  static void* serve_on(void* pool) {
    static_cast<Pool*>(pool)->serve();
    return nullptr;
  }

  void serve() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [&] { return stopping_ || !open_.empty(); });
      if (stopping_) return;
      const std::shared_ptr<Pass> pass = open_.front();
      const int worker = ++pass->helpers_joined;
      if (pass->helpers_joined >= pass->helpers_wanted) open_.pop_front();
      hold.unlock();
      {
        worker_thread = true;
        const ScopedThreadCount count(pass->threads);
        pass->work(worker);
      }
      hold.lock();
    }
  }

  // A child of fork() has only the thread that forked: the pool's lock is held across the fork
  // (so that no worker holds it in the child's copy), and the child forgets the parent's workers
  // (joining them would wait forever) and starts its own when it needs them.
  static void before_fork();
  static void after_fork_in_parent();
  static void after_fork_in_child();
  void forget_parent_workers();  // under lock_
  bool forked_ = false;          // under lock_, or in the child's fork handler

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Pass> > open_;  // passes that still take helpers
  std::vector<pthread_t> workers_;
  bool stopping_ = false;
};

Pool& pool() {
  static Pool instance;
  return instance;
}

void Pool::before_fork() {
  pool().lock_.lock();
}

void Pool::after_fork_in_parent() {
  pool().lock_.unlock();
}

void Pool::after_fork_in_child() {
  // Nothing here may allocate: a sanitizer's allocator may still be locked by the fork. The
  // parent's workers are forgotten on the child's next pass (or at its exit).
  Pool& self = pool();
  self.forked_ = true;
  self.lock_.unlock();
  // The condition variable may have had waiters in the parent; a fresh one has none.
  new (&self.wake_) std::condition_variable();
}

void Pool::forget_parent_workers() {
  if (!forked_) return;
  // The threads of the parent do not exist in this process: they are never joined.
  workers_.clear();
  open_.clear();
  forked_ = false;
}

}  // namespace

void run_chunks(int64_t chunks, int threads, ChunkTask task) {
  count_pass(chunks, threads);
  const int helpers = static_cast<int>(std::min<int64_t>(threads, chunks)) - 1;
  if (helpers <= 0) {
    for (int64_t chunk = 0; chunk < chunks; ++chunk) task(chunk, 0);
    return;
  }
  pool().run(std::make_shared<Pass>(chunks, threads, helpers, task));
}

const char* threading_layer() {
  return "pool";
}

#endif

}  // namespace meshreg
