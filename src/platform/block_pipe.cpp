#include "platform/block_pipe.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/processors.h"
#include "platform/run_error.h"
#include "platform/worker_pool.h"

namespace {

// The process's id, kept up to date over fork: Current runs for every line of a run, and a
// getpid call each time was a tenth of a document run's time.
// Global: set by the fork handler (pthread_atfork), which takes no argument.
std::atomic<pid_t> ProcessId{0};

pid_t ThisProcess() {
  static const bool registered = [] {
    ProcessId.store(getpid());
    pthread_atfork(nullptr, nullptr, [] { ProcessId.store(getpid()); });
    return true;
  }();
  (void)registered;
  return ProcessId.load(std::memory_order_relaxed);
}

}  // namespace

struct BlockPipe::Shared {
  struct Item {
    unsigned char* Data;
    std::size_t Size;
  };
  std::mutex Lock;
  std::condition_variable WorkCame;  // to the thread: a block was queued
  std::condition_variable WorkDone;  // to the caller: a block came back
  std::deque<Item> Queue;
  std::vector<unsigned char*> Free;
  int Made = 0;
  bool Busy = false;      // the thread is consuming a block that has left the queue, or idle work
  bool IdleDone = false;  // the idle work said it had none left: asked again after a block
  bool Started = false;
  bool Quit = false;    // End: the thread returns once the queue is empty
  bool Inline = false;  // no thread could be made: the caller consumes each block at its Submit
  BlockPipe::Consumer Consume = nullptr;
  BlockPipe::Idle Idle = nullptr;
  void* Context = nullptr;
  pid_t Owner = ThisProcess();
  WorkerPool Thread{"a thread of the run"};  // one worker, never joined

  static void Run(void* self) {
    auto* s = static_cast<Shared*>(self);
    std::unique_lock<std::mutex> held(s->Lock);
    while (true) {
      if (s->Queue.empty()) {
        if (s->Quit) return;
        if (s->Idle == nullptr || s->IdleDone) {
          s->WorkCame.wait(held);
          continue;
        }
        s->Busy = true;
        held.unlock();
        const bool more = s->Idle(s->Context);
        held.lock();
        s->Busy = false;
        s->IdleDone = !more;
        s->WorkDone.notify_all();
        continue;
      }
      s->IdleDone = false;
      Item item = s->Queue.front();
      s->Queue.pop_front();
      s->Busy = true;
      held.unlock();
      s->Consume(s->Context, item.Data, item.Size);
      held.lock();
      s->Busy = false;
      s->Free.push_back(item.Data);
      s->WorkDone.notify_all();
    }
  }
};

BlockPipe::BlockPipe(std::size_t blockSize, int blocks, Consumer consume, void* context, Idle idle)
    : blockSize_(blockSize),
      blocks_(blocks < 1 ? 1 : blocks),
      consume_(consume),
      context_(context),
      idle_(idle) {}

BlockPipe::Shared* BlockPipe::Current() {
  // After a fork the thread and the lock of the parent's pipe are not ours: start anew and
  // leave them as they are.
  if (shared_ == nullptr || shared_->Owner != ThisProcess()) {
    shared_ = new (std::nothrow) Shared;
    if (shared_ == nullptr) RunTimeError(ErrHeapOverflow, "BlockPipe");
    shared_->Consume = consume_;
    shared_->Idle = idle_;
    shared_->Context = context_;
  }
  return shared_;
}

unsigned char* BlockPipe::Acquire() {
  Shared* s = Current();
  std::unique_lock<std::mutex> lock(s->Lock);
  while (s->Free.empty() && s->Made >= blocks_) s->WorkDone.wait(lock);
  if (!s->Free.empty()) {
    unsigned char* block = s->Free.back();
    s->Free.pop_back();
    return block;
  }
  lock.unlock();
  auto* block = new (std::nothrow) unsigned char[blockSize_];
  lock.lock();
  if (block != nullptr) {
    ++s->Made;
    return block;
  }
  // Without memory for another block the pipe does with the ones it has.
  if (s->Made == 0) RunTimeError(ErrHeapOverflow, "BlockPipe");
  blocks_ = s->Made;
  while (s->Free.empty()) s->WorkDone.wait(lock);
  block = s->Free.back();
  s->Free.pop_back();
  return block;
}

void BlockPipe::Submit(unsigned char* block, std::size_t size) {
  Shared* s = Current();
  {
    std::lock_guard<std::mutex> lock(s->Lock);
    if (!s->Started) {
      s->Started = true;
      // On one processor the thread would only take turns with the caller, and a thread
      // switch at each block costs what the overlap cannot give back: the caller consumes.
      s->Inline = UsableProcessors() < 2 || s->Thread.Start(1, Shared::Run, s) == 0;
    }
    if (!s->Inline) s->Queue.push_back(Shared::Item{block, size});
  }
  if (s->Inline) {
    s->Consume(s->Context, block, size);
    std::lock_guard<std::mutex> lock(s->Lock);
    s->Free.push_back(block);
    s->WorkDone.notify_all();
    return;
  }
  s->WorkCame.notify_one();
}

void BlockPipe::Drain() {
  Shared* s = Current();
  std::unique_lock<std::mutex> lock(s->Lock);
  while (!s->Queue.empty() || s->Busy) s->WorkDone.wait(lock);
}

void BlockPipe::End() {
  if (shared_ == nullptr || shared_->Owner != ThisProcess()) return;
  Shared* s = shared_;
  {
    std::unique_lock<std::mutex> lock(s->Lock);
    while (!s->Queue.empty() || s->Busy) s->WorkDone.wait(lock);
    s->Quit = true;
  }
  s->WorkCame.notify_all();
  try {
    s->Thread.Join();
  } catch (...) {
    // A consumer's exception ended the thread; it was the consumer's to report.
  }
  for (unsigned char* block : s->Free) delete[] block;
  delete s;
  shared_ = nullptr;
}
