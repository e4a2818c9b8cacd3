// Every thread of the program is started here: a pool of workers on the small stacks of
// platform/threads, each calling the work it was started with until that work returns. A
// thread that cannot be made is no failure: the pool has fewer workers, down to none, and
// whoever started it does the work on its own thread.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <string_view>
#include <vector>

#include "platform/threads.h"

class WorkerPool {
 public:
  // How a thread is made (StartThread; a test gives one that fails).
  using Starter = bool (*)(pthread_t& thread, void (*run)(void*), void* argument);

  // place names the work in the report when memory runs out on a worker (run-time error 203
  // at place, however many workers run out at once).
  explicit WorkerPool(std::string_view place, Starter start = StartThread)
      : place_(place), start_(start) {}
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Waits for the workers; an exception one of them ended in is dropped then (Join reports it).
  // Left by an exception, it leaves the workers to run (they may wait for the thread it
  // unwinds, whose exception ends the run): what they use must not be on that thread's stack.
  ~WorkerPool();

  // Starts up to wanted more workers, each calling work(context) once; fewer when a thread
  // cannot be made. Returns how many it started.
  int Start(int wanted, void (*work)(void*), void* context);
  // The same for a callable, which must outlive the workers (until Join; see the destructor).
  template <class Work>
  int Start(int wanted, Work& work) {
    return Start(wanted, [](void* w) { (*static_cast<Work*>(w))(); }, &work);
  }
  // The workers started and not yet joined.
  int Workers() const { return static_cast<int>(workers_.size()); }
  // Waits until every worker has returned. The first exception a worker's work ended in (in
  // the order they were started) is thrown again here, on the caller's thread; the pool can be
  // started again afterwards.
  void Join();

 private:
  struct Worker;
  static void Enter(void* worker);

  std::string_view place_;
  Starter start_;
  std::vector<Worker*> workers_;
};

// Runs work(i) for every i from 0 to count - 1, spread over up to helpers workers of pool and
// the calling thread: each takes the next number nobody has taken yet. With no worker the caller
// does them all, in order. An exception work throws is thrown again here once every worker has
// stopped taking numbers.
template <class Work>
void ShareOut(WorkerPool& pool, int helpers, std::size_t count, const Work& work) {
  struct Share {
    const Work& Run;
    std::size_t Count;
    std::size_t Next = 0;
    bool Failed = false;
    pthread_mutex_t Lock = PTHREAD_MUTEX_INITIALIZER;
    bool Take(std::size_t& i) {
      pthread_mutex_lock(&Lock);
      const bool any = !Failed && Next < Count;
      if (any) i = Next++;
      pthread_mutex_unlock(&Lock);
      return any;
    }
    void Stop() {
      pthread_mutex_lock(&Lock);
      Failed = true;
      pthread_mutex_unlock(&Lock);
    }
    void operator()() {
      try {
        for (std::size_t i; Take(i);) Run(i);
      } catch (...) {
        Stop();
        throw;
      }
    }
  } share{work, count};
  if (count > 1 && helpers > 0)
    pool.Start(static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(helpers), count - 1)),
               share);
  std::exception_ptr failed;
  try {
    share();
  } catch (...) {
    failed = std::current_exception();
  }
  pool.Join();  // the workers stop before what they share is gone
  if (failed) std::rethrow_exception(failed);
}
