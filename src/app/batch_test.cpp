#include "app/batch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/test_dir.h"
#include "ui/basics.h"

// The batch entry run in this process: while it runs, a box's lines are its own messages; once
// it has returned, the hooks it set are gone with the reporter they called, and a box's line
// goes to standard error plainly again.
TEST(BatchMainTest, BoxLinesAreItsMessagesOnlyWhileItRuns) {
  TempDir dir;
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path);
  // No reserved-word file anywhere the run looks: the run's box says so.
  setenv("XDG_DATA_DIRS", (dir / "none").c_str(), 1);
  dir.Write("prog.pas", "Program Demo;\r\nBegin\r\nEnd.\r\n");
  std::vector<std::string> args = {"tz-olm", "-q", "prog.pas"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  testing::internal::CaptureStderr();
  const int status = BatchMain(static_cast<int>(args.size()), argv.data(), dir.Path + "/");
  const std::string during = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  MessageBox("After the run");
  const std::string after = testing::internal::GetCapturedStderr();
  std::filesystem::current_path(saved);

  EXPECT_EQ(status, 0);
  EXPECT_NE(during.find("tz-olm: ERROR: No Reserved Word File Found\n"), std::string::npos)
      << during;
  EXPECT_EQ(after, "After the run\n");
  EXPECT_TRUE(std::filesystem::exists(dir / "prog.lst"));
}
