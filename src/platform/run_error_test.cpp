#include "platform/run_error.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include <gtest/gtest.h>

#include "platform/threads.h"

namespace {

TEST(RunErrorFromErrno, MapsSystemErrors) {
  struct Case {
    int Err;
    int Reading;
    int Writing;
  };
  // Only ENOENT and EIO depend on the direction: ENOENT gives 2 for reading but 3 for writing.
  const Case cases[] = {
      {ENOENT, 2, 3}, {ENOTDIR, 3, 3},    {EACCES, 5, 5},     {EPERM, 5, 5},
      {EROFS, 5, 5},  {ENOSPC, 101, 101}, {EDQUOT, 101, 101}, {EIO, 100, 101},
      {EISDIR, 5, 5}, {EBADF, 103, 103},  {ENOMEM, 203, 203},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunErrorFromErrno(c.Err, false), c.Reading) << c.Err;
    EXPECT_EQ(RunErrorFromErrno(c.Err, true), c.Writing) << c.Err;
  }
}

// Writes to stderr, the stream EXPECT_EXIT matches, so the pattern can prove the hook ran before
// the report.
void RestoreTerminal() { std::fputs("restored\n", stderr); }

TEST(RunTimeErrorDeathTest, RestoresThenReportsAndExitsWithTheCode) {
  EXPECT_EXIT(
      {
        SetRestoreHook(RestoreTerminal);
        RunTimeError(106, "LoadSettings, tz-olm.cfg line 3");
      },
      testing::ExitedWithCode(106),
      "^restored\nRuntime error 106 at LoadSettings, tz-olm.cfg line 3\\.\n$");
}

// The hook set above stays in that test's child process and does not reach this one.
TEST(RunTimeErrorDeathTest, WorksWithoutAHook) {
  EXPECT_EXIT(RunTimeError(2, "X"), testing::ExitedWithCode(2), "^Runtime error 2 at X\\.\n$");
}

// Memory that runs out on a thread of the run is caught on that thread and is run-time error
// 203 at the thread's place, whatever std::terminate would do; so is memory the run's own work
// runs out of. (It was left to a terminate handler.)
TEST(RunTimeErrorDeathTest, MemoryRunningOutIsCaughtOnItsThread) {
  const auto neverTerminate = [] { std::_Exit(99); };
  EXPECT_EXIT(
      {
        std::set_terminate(neverTerminate);
        pthread_t thread;
        if (!StartThread(
                thread, [](void*) { throw std::bad_alloc(); }, nullptr))
          std::_Exit(98);
        JoinThread(thread);
        std::_Exit(0);
      },
      testing::ExitedWithCode(203), "^Runtime error 203 at a thread of the run\\.\n$");
  EXPECT_EXIT(
      {
        std::set_terminate(neverTerminate);
        EndingOnLackOfMemory("the run", [] { throw std::bad_alloc(); });
        std::_Exit(0);
      },
      testing::ExitedWithCode(203), "^Runtime error 203 at the run\\.\n$");
}

}  // namespace
