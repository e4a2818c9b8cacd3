/*
 * Makes joinable threads with stacks of ThreadStackBytes: run and argument travel to the new
 * thread in a heap block, which that thread frees before it calls run.
 */
#include "platform/threads.h"

#include <new>

#include "platform/run_error.h"

bool StartThread(pthread_t& thread, void (*run)(void*), void* argument) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, ThreadStackBytes);
  // The start routine's type differs from run's only in its result.
  struct Call {
    static void* Enter(void* p) {
      auto* call = static_cast<Call*>(p);
      void (*fn)(void*) = call->Run;
      void* arg = call->Argument;
      delete call;
      EndingOnLackOfMemory("a thread of the run", [&] { fn(arg); });
      return nullptr;
    }
    void (*Run)(void*);
    void* Argument;
  };
  auto* call = new (std::nothrow) Call{run, argument};
  bool made = call != nullptr && pthread_create(&thread, &attr, Call::Enter, call) == 0;
  // Once pthread_create succeeds the new thread owns call; otherwise no thread will free it, so it
  // goes here.
  if (!made) delete call;
  pthread_attr_destroy(&attr);
  return made;
}

void JoinThread(pthread_t thread) { pthread_join(thread, nullptr); }
