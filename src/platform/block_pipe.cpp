#include "platform/block_pipe.h"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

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
  bool Busy = false;  // the thread is consuming a block that has left the queue
  bool Started = false;
  pid_t Owner = getpid();
};

BlockPipe::BlockPipe(std::size_t blockSize, int blocks, Consumer consume, void* context)
    : blockSize_(blockSize), blocks_(blocks < 1 ? 1 : blocks), consume_(consume), context_(context) {}

BlockPipe::Shared* BlockPipe::Current() {
  // After a fork the thread and the lock of the parent's pipe are not ours: start anew and
  // leave them as they are.
  if (shared_ == nullptr || shared_->Owner != getpid()) shared_ = new Shared;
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
  ++s->Made;
  lock.unlock();
  return new unsigned char[blockSize_];
}

void BlockPipe::Submit(unsigned char* block, std::size_t size) {
  Shared* s = Current();
  {
    std::lock_guard<std::mutex> lock(s->Lock);
    s->Queue.push_back(Shared::Item{block, size});
    if (!s->Started) {
      s->Started = true;
      std::thread([s, consume = consume_, context = context_] {
        std::unique_lock<std::mutex> held(s->Lock);
        while (true) {
          while (s->Queue.empty()) s->WorkCame.wait(held);
          Shared::Item item = s->Queue.front();
          s->Queue.pop_front();
          s->Busy = true;
          held.unlock();
          consume(context, item.Data, item.Size);
          held.lock();
          s->Busy = false;
          s->Free.push_back(item.Data);
          s->WorkDone.notify_all();
        }
      }).detach();
    }
  }
  s->WorkCame.notify_one();
}

void BlockPipe::Drain() {
  Shared* s = Current();
  std::unique_lock<std::mutex> lock(s->Lock);
  while (!s->Queue.empty() || s->Busy) s->WorkDone.wait(lock);
}
