/*
 * Checks how many workers start, how their exceptions reach the caller and how numbers are shared
 * out, also when threads run short. Cases using LimitedStart set StartsLeft before they start
 * workers. Unlocked results are read only after a join, when no worker can still write them.
 */
#include "platform/worker_pool.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A thread maker that makes the first StartsLeft threads and then fails, as pthread_create
// does when the process has no room for another stack.
std::atomic<int> StartsLeft{0};
bool LimitedStart(pthread_t& thread, void (*run)(void*), void* argument) {
  // fetch_sub gives the value before the subtraction: from 2, three calls see 2, 1 and 0, and the
  // third fails.
  if (StartsLeft.fetch_sub(1) <= 0) return false;
  return StartThread(thread, run, argument);
}

TEST(WorkerPool, StartsWhatCanBeMadeAndEachWorkerRunsOnce) {
  struct Case {
    int Wanted;
    int Makeable;
    int Workers;
  };
  // In {4, 2, 2} the third start fails and Start gives up there, so two workers run.
  const Case cases[] = {{0, 5, 0}, {1, 5, 1}, {4, 5, 4}, {4, 2, 2}, {3, 0, 0}};
  for (const Case& c : cases) {
    StartsLeft = c.Makeable;
    WorkerPool pool("the test's work", LimitedStart);
    std::atomic<int> runs{0};
    std::mutex lock;
    std::vector<std::thread::id> ids;
    auto work = [&] {
      ++runs;
      std::lock_guard<std::mutex> held(lock);
      ids.push_back(std::this_thread::get_id());
    };
    EXPECT_EQ(pool.Start(c.Wanted, work), c.Workers) << c.Wanted << " " << c.Makeable;
    EXPECT_EQ(pool.Workers(), c.Workers);
    pool.Join();
    EXPECT_EQ(pool.Workers(), 0);
    EXPECT_EQ(runs.load(), c.Workers);
    for (std::thread::id id : ids) EXPECT_NE(id, std::this_thread::get_id());
  }
}

TEST(WorkerPool, AWorkersExceptionIsThrownAtTheJoinAndThePoolGoesOn) {
  WorkerPool pool("the test's work");
  std::atomic<int> runs{0};
  auto fails = [&] {
    ++runs;
    throw std::runtime_error("worker failed");
  };
  ASSERT_EQ(pool.Start(3, fails), 3);
  EXPECT_THROW(pool.Join(), std::runtime_error);
  // Every worker ran, though Join throws only one of the three exceptions; the two started next
  // bring the count to 5.
  EXPECT_EQ(runs.load(), 3);
  EXPECT_EQ(pool.Workers(), 0);
  auto works = [&] { ++runs; };
  ASSERT_EQ(pool.Start(2, works), 2);
  EXPECT_NO_THROW(pool.Join());
  EXPECT_EQ(runs.load(), 5);
}

// Memory that runs out on a worker ends the program as run-time error 203 at the pool's place,
// not in std::terminate.
TEST(WorkerPoolDeathTest, MemoryRunningOutOnAWorkerIsReported) {
  // The child's other exit codes tell wrong ends apart: 99 for std::terminate, 98 for a worker not
  // started, 0 for a join that returned.
  EXPECT_EXIT(
      {
        std::set_terminate([] { std::_Exit(99); });
        WorkerPool pool("the test's pages");
        auto work = [] { throw std::bad_alloc(); };
        if (pool.Start(1, work) != 1) std::_Exit(98);
        pool.Join();
        std::_Exit(0);
      },
      testing::ExitedWithCode(203), "^Runtime error 203 at the test's pages\\.\n$");
}

TEST(ShareOut, DoesEveryNumberOnceWithAnyNumberOfWorkers) {
  struct Case {
    int Helpers;
    int Makeable;
    std::size_t Count;
  };
  // The caller takes numbers too, so {8, 8, 2} asks for min(8, 2 - 1) = 1 worker, and counts of 0
  // and 1 ask for none.
  const Case cases[] = {{0, 8, 100}, {3, 8, 1000}, {3, 1, 1000}, {3, 0, 50},
                        {8, 8, 2},   {4, 8, 0},    {2, 8, 1}};
  for (const Case& c : cases) {
    StartsLeft = c.Makeable;
    WorkerPool pool("the test's work", LimitedStart);
    std::vector<std::atomic<int>> done(c.Count);
    std::mutex lock;
    std::vector<std::size_t> hereInOrder;
    const std::thread::id caller = std::this_thread::get_id();
    ShareOut(pool, c.Helpers, c.Count, [&](std::size_t i) {
      ++done[i];
      if (std::this_thread::get_id() == caller) {
        std::lock_guard<std::mutex> held(lock);
        hereInOrder.push_back(i);
      }
    });
    for (std::size_t i = 0; i < c.Count; ++i) EXPECT_EQ(done[i].load(), 1) << i;
    // Numbers are handed out rising, so the caller's own stay in order, with gaps where workers
    // took some.
    for (std::size_t i = 1; i < hereInOrder.size(); ++i)
      EXPECT_LT(hereInOrder[i - 1], hereInOrder[i]);
    // Without a worker the caller did every one, in order.
    if (c.Helpers == 0 || c.Makeable == 0) {
      EXPECT_EQ(hereInOrder.size(), c.Count);
    }
    EXPECT_EQ(pool.Workers(), 0);
  }
}

TEST(ShareOut, AFailureStopsTheSharingAndIsThrownToTheCaller) {
  for (int helpers : {0, 3}) {
    WorkerPool pool("the test's work");
    std::atomic<int> done{0};
    EXPECT_THROW(ShareOut(pool, helpers, 100000,
                          [&](std::size_t i) {
                            if (i == 10) throw std::runtime_error("part failed");
                            ++done;
                          }),
                 std::runtime_error)
        << helpers;
    // Workers may take more numbers before the failure is marked, so only number 10 is sure to be
    // missing.
    EXPECT_LE(done.load(), 100000 - 1) << helpers;
    // Alone, the caller stops at the failure.
    if (helpers == 0) {
      // Numbers 0 to 9 are counted; 10 throws before its increment.
      EXPECT_EQ(done.load(), 10);
    }
    EXPECT_EQ(pool.Workers(), 0);
  }
}

}  // namespace
