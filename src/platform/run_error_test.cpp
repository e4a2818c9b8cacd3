/*
 * Checks which run-time error code each errno value gives for reading and writing, and, in child
 * processes, that a reported error exits with its code.
 */
#include "platform/run_error.h"

#include <cerrno>
#include <cstdio>

#include <gtest/gtest.h>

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

}  // namespace
