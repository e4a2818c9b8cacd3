#include "platform/block_pipe.h"

#include <sched.h>

#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/processors.h"

namespace {

// What the consumer saw: the first byte of every block, in order, and the threads it ran on.
struct Seen {
  std::vector<unsigned char> Firsts;
  std::vector<std::thread::id> Threads;
};

void Note(void* context, const unsigned char* data, std::size_t size) {
  auto* seen = static_cast<Seen*>(context);
  ASSERT_GT(size, 0u);
  seen->Firsts.push_back(data[0]);
  seen->Threads.push_back(std::this_thread::get_id());
}

// Holds the calling thread to its first `count` processors while it lives.
class HeldTo {
 public:
  explicit HeldTo(int count) {
    sched_getaffinity(0, sizeof before_, &before_);
    cpu_set_t fewer;
    CPU_ZERO(&fewer);
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < count; ++cpu)
      if (CPU_ISSET(cpu, &before_)) {
        CPU_SET(cpu, &fewer);
        ++kept;
      }
    sched_setaffinity(0, sizeof fewer, &fewer);
  }
  ~HeldTo() { sched_setaffinity(0, sizeof before_, &before_); }

 private:
  cpu_set_t before_;
};

// The blocks reach the consumer in the order they were submitted, on a thread of the pipe's own
// where another processor can run it; on one processor the caller consumes each block itself
// (a thread there only takes turns with it).
TEST(BlockPipe, ConsumesInOrderOnItsOwnThreadOnlyWhereThatCanPay) {
  const int all = UsableProcessors();
  for (int processors : {1, 2}) {
    if (processors > all) continue;
    HeldTo held(processors);
    ASSERT_EQ(UsableProcessors(), processors);
    Seen seen;
    // A pipe's state lives as long as the process, as its thread does: kept where it is found.
    static BlockPipe* kept[3];
    kept[processors] = new BlockPipe(16, 3, Note, &seen);
    BlockPipe& pipe = *kept[processors];
    for (unsigned char i = 0; i < 50; ++i) {
      unsigned char* block = pipe.Acquire();
      std::memset(block, i, 16);
      pipe.Submit(block, 1 + i % 16);
    }
    pipe.Drain();
    ASSERT_EQ(seen.Firsts.size(), 50u) << processors;
    for (unsigned char i = 0; i < 50; ++i) EXPECT_EQ(seen.Firsts[i], i) << processors;
    for (std::thread::id id : seen.Threads) {
      if (processors == 1) {
        EXPECT_EQ(id, std::this_thread::get_id());
      } else {
        EXPECT_NE(id, std::this_thread::get_id());
      }
    }
  }
}

// End waits for the blocks submitted, and the pipe goes on after it with a thread of its own again.
TEST(BlockPipe, EndConsumesWhatWasSubmittedAndThePipeStartsAnew) {
  Seen seen;
  {
    BlockPipe pipe(8, 2, Note, &seen);
    for (int round = 0; round < 3; ++round) {
      for (unsigned char i = 0; i < 10; ++i) {
        unsigned char* block = pipe.Acquire();
        block[0] = static_cast<unsigned char>(round * 10 + i);
        pipe.Submit(block, 1);
      }
      pipe.End();
      ASSERT_EQ(seen.Firsts.size(), 10u * (round + 1));
    }
  }
  for (unsigned char i = 0; i < 30; ++i) EXPECT_EQ(seen.Firsts[i], i);
}

}  // namespace
