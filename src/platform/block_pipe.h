// Hands blocks of bytes, in order, to a function that runs on a thread of its own, so that the
// caller goes on filling the next block meanwhile. A fixed number of blocks circulates: when
// all of them are on their way, Acquire waits until one comes back.
//
// The thread is made at the first Submit (none on one processor, where the caller consumes each
// block at its Submit) and waits for work while there is none. Unless End is called it is never
// ended: it dies with the process, also when the process ends in the middle of a block (an
// error report, Ctrl-C). A process made by fork from one with a pipe starts a pipe of its own;
// the blocks it holds stay valid.
#pragma once

#include <cstddef>

class BlockPipe {
 public:
  // consume(context, data, size) runs on the pipe's thread, one block after the other.
  using Consumer = void (*)(void* context, const unsigned char* data, std::size_t size);
  // idle(context) runs on the pipe's thread while no block is waiting, a small piece of work at
  // a time: true when it did one (it is asked again, unless a block came meanwhile), false when
  // it has none left (asked again after the next block). Drain waits for a piece under way.
  using Idle = bool (*)(void* context);

  BlockPipe(std::size_t blockSize, int blocks, Consumer consume, void* context,
            Idle idle = nullptr);
  BlockPipe(const BlockPipe&) = delete;
  BlockPipe& operator=(const BlockPipe&) = delete;

  std::size_t BlockSize() const { return blockSize_; }
  // A block of BlockSize bytes to fill; waits while every block is on its way.
  unsigned char* Acquire();
  // Passes on a block from Acquire with its first size bytes filled; it belongs to the pipe now.
  void Submit(unsigned char* block, std::size_t size);
  // Waits until every block submitted so far has been consumed. What the consumer did is then
  // visible to the caller.
  void Drain();
  // Drain, then ends the thread and gives back the blocks, none of which may be in the caller's
  // hand; the next Submit starts anew. A pipe made in the parent of a fork is left as it is.
  void End();

 private:
  struct Shared;
  Shared* Current();

  std::size_t blockSize_;
  int blocks_;
  Consumer consume_;
  void* context_;
  Idle idle_;
  Shared* shared_ = nullptr;  // never freed: its thread lives as long as the process
  // The pipe object itself may end with the program: the thread uses only *shared_ and copies.
};

// Records of a few bytes each, gathered into the blocks of a pipe: the block in hand goes on its
// way when the next record does not fit, or at Send. A record never spans two blocks.
class RecordQueue {
 public:
  RecordQueue(std::size_t blockSize, int blocks, BlockPipe::Consumer consume, void* context)
      : pipe_(blockSize, blocks, consume, context) {}

  // Room for a record of n bytes (at most the block size) at the end of the block in hand.
  // Always inline: the records' writers call it for each record.
  [[gnu::always_inline]] unsigned char* Append(std::size_t n) {
    if (block_ != nullptr && fill_ + n > pipe_.BlockSize()) Send();
    if (block_ == nullptr) {
      block_ = pipe_.Acquire();
      fill_ = 0;
    }
    unsigned char* record = block_ + fill_;
    fill_ += n;
    return record;
  }
  // Hands on the block in hand, if there is one; true when there was.
  bool Send() {
    if (block_ == nullptr) return false;
    pipe_.Submit(block_, fill_);
    block_ = nullptr;
    return true;
  }
  // Send, then wait until every record sent has been consumed.
  void Sync() {
    Send();
    pipe_.Drain();
  }
  // Sync, then the pipe's End.
  void End() {
    Send();
    pipe_.End();
  }

 private:
  BlockPipe pipe_;
  unsigned char* block_ = nullptr;
  std::size_t fill_ = 0;
};
