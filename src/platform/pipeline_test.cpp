#include "platform/pipeline.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/processors.h"

namespace {

// A toy record: a kind, a number and a text that points into wherever the record stands.
struct Toy {
  char Kind = '?';
  int32_t Value = 0;
  std::string_view Text;
};

// [size][kind][value: 4][text]
struct ToyCodec {
  static void Put(RecordQueue& to, const Toy& r) {
    const std::size_t size = 6 + r.Text.size();
    unsigned char* p = to.Append(size);
    p[0] = static_cast<unsigned char>(size);
    p[1] = static_cast<unsigned char>(r.Kind);
    std::memcpy(p + 2, &r.Value, 4);
    if (!r.Text.empty()) std::memcpy(p + 6, r.Text.data(), r.Text.size());
  }
  static std::size_t Get(const unsigned char* at, Toy& r) {
    r.Kind = static_cast<char>(at[1]);
    std::memcpy(&r.Value, at + 2, 4);
    r.Text = std::string_view(reinterpret_cast<const char*>(at + 6), at[0] - 6u);
    return at[0];
  }
};

using ToyPipeline = Pipeline<Toy, ToyCodec>;

// Numbers the records of kind 'n' in the order they come, and hands every record on.
struct Counter : ToyPipeline::Stage {
  int32_t Count = 0;
  void Take(Toy& r, ToyPipeline::Out& out) override {
    if (r.Kind == 'n') r.Value = ++Count;
    out.Hand(r);
  }
};

// Takes the records of kind 'n' and hands on, in their place, their text doubled as a record of
// kind 'd' (its own buffer, kept until the next record); passes on what it does not take.
struct Doubler : ToyPipeline::Stage {
  std::string Made;
  void Take(Toy& r, ToyPipeline::Out& out) override {
    if (r.Kind != 'n') return out.Hand(r);
    Made = std::string(r.Text) + std::string(r.Text);
    Toy d{'d', r.Value, Made};
    out.Hand(d);
  }
};

// Fails at the record whose value is FailAt.
struct Failing : ToyPipeline::Stage {
  int32_t FailAt = -1;
  void Take(Toy& r, ToyPipeline::Out& out) override {
    if (r.Value == FailAt) throw std::runtime_error("the stage failed");
    out.Hand(r);
  }
};

// The end of the line: what came, as text, and the threads it came on.
struct Collector : ToyPipeline::Stage {
  std::vector<std::string> Seen;
  std::vector<std::thread::id> Threads;
  void Take(Toy& r, ToyPipeline::Out& out) override {
    Seen.push_back(std::string(1, r.Kind) + std::to_string(r.Value) + ":" + std::string(r.Text));
    Threads.push_back(std::this_thread::get_id());
    out.Hand(r);  // the last stage's out takes nothing
  }
};

// A run of records of each kind, with texts long enough that the small blocks below hold only
// a few of them each.
std::vector<std::string> Texts() {
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i)
    texts.push_back(std::string(static_cast<std::size_t>(i % 40), static_cast<char>('a' + i % 26)));
  return texts;
}

struct ToyRun {
  std::vector<std::string> Seen;
  std::vector<std::thread::id> Threads;
  int32_t Counted = 0;
};

ToyRun RunToys(PipelineLayout layout, std::size_t blockSize) {
  Counter counter;
  Doubler doubler;
  Collector collector;
  ToyRun run;
  {
    ToyPipeline pipeline(layout);
    pipeline.Add(counter, blockSize, 2);
    pipeline.Add(doubler, blockSize, 2);
    pipeline.Add(collector, blockSize, 2);
    const std::vector<std::string> texts = Texts();
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // Every seventh record is one the doubler passes on as it is.
      Toy r{i % 7 == 0 ? 'x' : 'n', -1, texts[i]};
      pipeline.Put(r);
      if (i == 150) {
        pipeline.Sync();
        // Everything put so far has gone through: the stages' state can be read here.
        EXPECT_EQ(collector.Seen.size(), 151u);
      }
    }
    pipeline.Sync();
  }
  run.Seen = collector.Seen;
  run.Threads = collector.Threads;
  run.Counted = counter.Count;
  return run;
}

// Both layouts give the last stage the same records in the same order, also when the blocks
// of the queues are small enough that a run of records of one kind is cut between two of them
// (the counter's and the doubler's state carries on across the boundary).
TEST(Pipeline, BothLayoutsGiveTheSameRecordsInOrderAcrossBlockBoundaries) {
  const ToyRun one = RunToys(PipelineLayout::OneThread, 256);
  ASSERT_EQ(one.Seen.size(), 300u);
  EXPECT_EQ(one.Seen[0], "x-1:");
  EXPECT_EQ(one.Seen[1], "d1:bb");
  EXPECT_EQ(one.Seen[7], "x-1:hhhhhhh");
  EXPECT_EQ(one.Seen[8], "d7:iiiiiiiiiiiiiiii");
  EXPECT_EQ(one.Counted, 300 - 43);
  for (std::thread::id id : one.Threads) EXPECT_EQ(id, std::this_thread::get_id());
  for (std::size_t blockSize : {std::size_t{128}, std::size_t{256}, std::size_t{64 * 1024}}) {
    const ToyRun threads = RunToys(PipelineLayout::Threads, blockSize);
    EXPECT_EQ(threads.Seen, one.Seen) << blockSize;
    EXPECT_EQ(threads.Counted, one.Counted) << blockSize;
    // Where another processor can run a stage, it runs on a thread of its own.
    if (UsableProcessors() >= 2) {
      for (std::thread::id id : threads.Threads) EXPECT_NE(id, std::this_thread::get_id());
    }
  }
}

// A stage that fails ends the line there: what came before it has gone through, nothing after
// it goes on, and its exception reaches the caller in both layouts (at once with one thread, at
// the next Sync with threads).
TEST(Pipeline, AStageThatFailsStopsTheLineAndItsExceptionReachesTheCaller) {
  for (PipelineLayout layout : {PipelineLayout::OneThread, PipelineLayout::Threads}) {
    Counter counter;
    Failing failing;
    failing.FailAt = 40;
    Collector collector;
    ToyPipeline pipeline(layout);
    pipeline.Add(counter, 128);
    pipeline.Add(failing, 128);
    pipeline.Add(collector, 128);
    bool thrown = false;
    try {
      for (int i = 0; i < 100; ++i) {
        Toy r{'n', 0, "text"};
        pipeline.Put(r);
      }
      pipeline.Sync();
    } catch (const std::runtime_error& e) {
      thrown = true;
      EXPECT_STREQ(e.what(), "the stage failed");
    }
    EXPECT_TRUE(thrown);
    ASSERT_EQ(collector.Seen.size(), 39u);
    EXPECT_EQ(collector.Seen.back(), "n39:text");
    // Reported once: the pipeline goes on with what comes next.
    Toy r{'x', 7, "after"};
    pipeline.Put(r);
    EXPECT_NO_THROW(pipeline.Sync());
    EXPECT_EQ(collector.Seen.back(), "x7:after");
  }
}

}  // namespace
