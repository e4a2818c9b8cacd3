/*
 * Gives each worker a heap record that carries its work in and its exception out. Start lists the
 * record, Enter fills Failure on the worker's thread, and Join reads it only once that thread has
 * ended, so no lock is needed.
 */
#include "platform/worker_pool.h"

#include <new>

#include "platform/run_error.h"

struct WorkerPool::Worker {
  pthread_t Thread{};
  void (*Work)(void*);
  void* Context;
  std::string_view Place;
  std::exception_ptr Failure;
};

void WorkerPool::Enter(void* worker) {
  auto* w = static_cast<Worker*>(worker);
  try {
    w->Work(w->Context);
  } catch (const std::bad_alloc&) {
    EndForLackOfMemory(w->Place);
  } catch (...) {
    w->Failure = std::current_exception();
  }
}

int WorkerPool::Start(int wanted, void (*work)(void*), void* context) {
  int started = 0;
  for (; started < wanted; ++started) {
    auto* w = new (std::nothrow) Worker{{}, work, context, place_, nullptr};
    if (w == nullptr) break;
    try {
      // Listed before the thread exists, so a push_back that fails leaves no running thread that
      // Join would miss.
      workers_.push_back(w);
    } catch (const std::bad_alloc&) {
      delete w;
      break;
    }
    if (!start_(w->Thread, Enter, w)) {
      workers_.pop_back();
      delete w;
      break;
    }
  }
  return started;
}

void WorkerPool::Join() {
  std::exception_ptr first;
  for (Worker* w : workers_) {
    JoinThread(w->Thread);
    if (!first) first = w->Failure;
    delete w;
  }
  // Emptied before the throw, so that a later Join meets no deleted Worker.
  workers_.clear();
  if (first) std::rethrow_exception(first);
}

WorkerPool::~WorkerPool() {
  if (std::uncaught_exceptions() > 0) {
    for (Worker* w : workers_) pthread_detach(w->Thread);  // each Worker is theirs now
    return;
  }
  try {
    Join();
  } catch (...) {
    // Reported only to a caller that joins.
  }
}
