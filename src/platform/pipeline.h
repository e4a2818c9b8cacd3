// A line of stages, each taking the records that come to it, one at a time and in order, and
// handing on what it makes to the stage after it. The same stage objects run in either layout,
// and every stage sees the same records in the same order:
//   Threads    each stage on a thread of its own (a pipe's worker, platform/block_pipe), fed by
//              a RecordQueue of blocks: a record handed on is written into the next stage's
//              queue by the codec and read back from it there;
//   OneThread  the stages called in order on the caller's thread: a record handed on is given
//              to the next stage at once, by reference, nothing copied.
// A record's views (the text it points to) hold only while the stage is in its Take.
//
// The codec of the records (a struct with static functions):
//   static void Put(RecordQueue& to, const Record& r);            // r written at the queue's end
//   static std::size_t Get(const unsigned char* at, Record& r);   // r read, its size returned
// A stage's thread reads every record of a block into the same Record, so Get sets every field
// the record's kind has (the others keep what an earlier record left).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/block_pipe.h"
#include "platform/cache_line.h"

enum class PipelineLayout : uint8_t { Threads, OneThread };

// What a pipeline is apart from its records: its queues, and the first exception a stage ended
// in on a thread of its own, kept for the caller's thread.
class PipelineQueues {
 public:
  explicit PipelineQueues(PipelineLayout layout) : layout_(layout) {}
  PipelineQueues(const PipelineQueues&) = delete;
  PipelineQueues& operator=(const PipelineQueues&) = delete;
  ~PipelineQueues() { End(); }

  PipelineLayout Layout() const { return layout_; }

 protected:
  RecordQueue& AddQueue(std::size_t blockSize, int blocks, BlockPipe::Consumer consume,
                        void* context);
  // Waits until every record put so far has gone through every queue.
  void Drain();
  // Keeps the first failure for TakeFailure.
  void Fail(std::exception_ptr failure);
  std::exception_ptr TakeFailure();
  // Waits for every record and ends the stages' threads, the first queue's first.
  void End();

 private:
  PipelineLayout layout_;
  // Each queue on cache lines of its own: the stage before writes its end at every record, the
  // stage after reads its pipe's size.
  struct alignas(CacheLine) Queue {
    Queue(std::size_t blockSize, int blocks, BlockPipe::Consumer consume, void* context)
        : Records(blockSize, blocks, consume, context) {}
    RecordQueue Records;
  };
  std::vector<std::unique_ptr<Queue>> queues_;
  std::mutex failureLock_;
  std::exception_ptr failure_;
};

template <class Record, class Codec>
class Pipeline : public PipelineQueues {
 public:
  class Out;
  class Stage {
   public:
    virtual ~Stage() = default;
    // Takes one record, which it may change; hands on to out what the next stage is to take
    // (the last stage's out takes nothing).
    virtual void Take(Record& record, Out& out) = 0;
  };

  // Where a stage hands on its records: the next stage's queue, or the next stage itself.
  class Out {
   public:
    [[gnu::always_inline]] void Hand(Record& record) {
      if (queue_ != nullptr)
        Codec::Put(*queue_, record);
      else if (next_ != nullptr)
        next_->Take(record, *nextOut_);
    }

   private:
    friend class Pipeline;
    RecordQueue* queue_ = nullptr;
    Stage* next_ = nullptr;
    Out* nextOut_ = nullptr;
  };

  explicit Pipeline(PipelineLayout layout) : PipelineQueues(layout) {}
  // The threads end while the stages they call are there.
  ~Pipeline() { End(); }

  // Adds a stage after the ones added so far, before the first Put; with threads, its queue
  // holds up to blocks blocks of blockSize bytes (a record is at most a block). The stage's own
  // type is the one whose Take its thread calls, without the virtual call.
  template <class StageType>
  void Add(StageType& stage, std::size_t blockSize = 512 * 1024, int blocks = 4) {
    links_.push_back(std::make_unique<Link>(Link{this, &stage, {}, false}));
    Link& link = *links_.back();
    Out& before = links_.size() == 1 ? entry_ : links_[links_.size() - 2]->Output;
    if (Layout() == PipelineLayout::Threads) {
      before.queue_ = &AddQueue(blockSize, blocks, Consume<StageType>, &link);
    } else {
      before.next_ = &stage;
      before.nextOut_ = &link.Output;
    }
  }

  // Gives the first stage a record.
  [[gnu::always_inline]] void Put(Record& record) { entry_.Hand(record); }

  // Waits until every record put so far has gone through every stage: what the stages own can
  // be read then. An exception a stage ended in on its thread is thrown again here (once), on
  // the caller's thread; that stage took nothing more since, the stages after it took what it
  // had handed on before.
  void Sync() {
    Drain();
    for (const auto& link : links_) link->Dropping = false;
    if (std::exception_ptr failure = TakeFailure()) std::rethrow_exception(failure);
  }

 private:
  struct Link {
    Pipeline* Owner;
    Stage* Taker;
    Out Output;
    bool Dropping = false;  // the stage failed on its thread: until Sync it takes nothing
  };

  template <class StageType>
  static void Consume(void* context, const unsigned char* data, std::size_t size) {
    auto& link = *static_cast<Link*>(context);
    if (link.Dropping) return;
    auto& stage = static_cast<StageType&>(*link.Taker);
    try {
      Record record;  // made once: Get sets what each kind has
      for (std::size_t at = 0; at < size;) {
        at += Codec::Get(data + at, record);
        stage.StageType::Take(record, link.Output);
      }
    } catch (const std::bad_alloc&) {
      throw;  // the thread's own report: run-time error 203
    } catch (...) {
      link.Dropping = true;
      link.Owner->Fail(std::current_exception());
    }
  }

  Out entry_;
  std::vector<std::unique_ptr<Link>> links_;
};
