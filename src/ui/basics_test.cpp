/*
 * Drives the key reader and the two message boxes with scripted keys. The fixture sets up the
 * video, the windows and an empty key queue; a test then makes its calls and compares what went to
 * standard error, how many keys are left and, for most boxes, the screen's bytes before and after.
 * The key queue and the active screen are shared state, so keys a test leaves over are cleared
 * before the next.
 */
#include "ui/basics.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/keys.h"
#include "screen/windows.h"

namespace {

class BasicsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DetectVideo();
    RestoreCursorShape();
    InitWindows(7, true);
    ClearScriptedKeys();
  }
  void TearDown() override { ClearScriptedKeys(); }
  std::vector<uint8_t> Snapshot() {
    return std::vector<uint8_t>(ActiveScreen().Cells, ActiveScreen().Cells + ScreenBytes);
  }
};

TEST_F(BasicsTest, KeysComeInTheOrderScriptedThenEsc) {
  PushScriptedKey(59, true);
  PushScriptedKey('H');
  PushScriptedKey(13);
  bool extended = false;
  EXPECT_EQ(ReadKeyCodeEx(extended), 59);
  EXPECT_TRUE(extended);
  EXPECT_EQ(ReadKeyCodeEx(extended), 72);  // a capital H reads like Up
  // The flag still holds true from the first key, so this also shows that a plain key sets it
  // back.
  EXPECT_FALSE(extended);
  EXPECT_EQ(ReadKeyCode(), 13);
  EXPECT_EQ(ReadKeyCodeEx(extended), 27);
  EXPECT_FALSE(extended);
}

TEST_F(BasicsTest, MessageBoxTakesOneKeyAndLeavesTheScreenAsItWas) {
  // Gives the box a coloured window with text to cover, so that a bad restore would show in the
  // bytes.
  OpenWindow(1, 1, 25, 80, 0x1F, 0x1E, 3, 1);
  WriteAt(5, 5, "under the box");
  const auto before = Snapshot();
  const uint16_t attr = WindowTextAttr();
  // Two keys are queued to show that one is taken; the first is extended and must count as a
  // single key.
  PushScriptedKey(80, true);
  PushScriptedKey('x');
  ::testing::internal::CaptureStderr();
  MessageBox("Too many Units referenced");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Too many Units referenced\n");
  EXPECT_EQ(ScriptedKeyCount(), 1u);
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(WindowTextAttr(), attr);
  EXPECT_EQ(WindowCount(), 1);
}

TEST_F(BasicsTest, MessageWindowShowsBothLinesAndResetsTheOptions) {
  const auto before = Snapshot();
  PushScriptedKey(' ');
  ::testing::internal::CaptureStderr();
  MessageWindow("ERROR: No Reserved Word File Found", "Reserved Words Not Defined");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ERROR: No Reserved Word File Found\nReserved Words Not Defined\n");
  EXPECT_EQ(ScriptedKeyCount(), 0u);
  EXPECT_EQ(ActiveWindows().Options, 0);
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(WindowCount(), 0);
}

// The box is cut to the screen; standard error, which has no width, gets the whole text.
TEST_F(BasicsTest, AnOverlongMessageStaysOnTheScreen) {
  ::testing::internal::CaptureStderr();
  // No key is queued, so the wait ends at once with the Esc that an empty queue gives.
  MessageBox(std::string(120, 'm'));
  const std::string expected = std::string(120, 'm').append("\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), expected);
  EXPECT_EQ(WindowCount(), 0);
}

}  // namespace
