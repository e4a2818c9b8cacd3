/*
 * Checks that console output stays inside the current window: the tests open windows through the
 * window manager, write with ConsoleWrite, and read the cells, the cursor and the console
 * rectangle back from the active screen.
 */
#include "screen/console.h"

#include <gtest/gtest.h>

#include <string>

#include "screen/windows.h"

namespace {

std::string Text(int row, int col, int length) {
  std::string s;
  for (int i = 0; i < length; ++i) s += char(CellChar(row, col + i));
  return s;
}

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DetectVideo();
    InitWindows(7, true);
  }
  // The first test leaves its window open, so whatever is still on the stack is closed here.
  void TearDown() override {
    while (WindowCount() > 0) CloseWindow();
  }
};

TEST_F(ConsoleTest, OutputStaysInsideTheCurrentWindowInItsAttribute) {
  OpenWindow(5, 10, 4, 8, 0x1F, 0x1E, 3, 1);  // interior rows 6-7, columns 11-16
  EXPECT_EQ(ActiveScreen().ConsoleWindow.Left, 11);
  EXPECT_EQ(ActiveScreen().ConsoleWindow.Top, 6);
  EXPECT_EQ(ActiveScreen().ConsoleWindow.Right, 16);
  EXPECT_EQ(ActiveScreen().ConsoleWindow.Bottom, 7);
  EXPECT_EQ(ActiveScreen().ConsoleTextAttr, 0x1F);
  const uint16_t pos = ActiveScreen().Info.WritePos;
  ConsoleWrite("abcdefgh");  // six fit, two go on in the next row
  EXPECT_EQ(Text(6, 11, 6), "abcdef");
  EXPECT_EQ(Text(7, 11, 2), "gh");
  // Column 17 is the right side of the frame: the seventh character wrapped to row 7 instead of
  // overwriting it.
  EXPECT_EQ(CellChar(6, 17), 0xBA);
  EXPECT_EQ(CellAttr(7, 11), 0x1F);
  EXPECT_EQ(CursorRow(), 7);
  EXPECT_EQ(CursorColumn(), 13);
  EXPECT_EQ(ActiveScreen().Info.WritePos, pos);

  ConsoleWrite("\r\nxy");  // below the last row: the interior scrolls up by one
  EXPECT_EQ(Text(6, 11, 6), "gh    ");
  EXPECT_EQ(Text(7, 11, 6), "xy    ");
  EXPECT_EQ(CellChar(8, 11), 0xCD);
  // After "xy" the cursor is on column 13; BS takes it back to 12, so z replaces y.
  ConsoleWrite("\bz");
  EXPECT_EQ(Text(7, 11, 2), "xz");
}

TEST_F(ConsoleTest, ClosingAWindowGivesTheConsoleBackToTheOneBelow) {
  OpenWindow(1, 1, 25, 80, 0x1F, 0x1E, 3, 1);
  OpenWindow(5, 10, 4, 8, 0x4F, 0x4F, 3, 2);
  CloseWindow();
  // The remaining window fills the screen, and its frame leaves rows 2-24 and columns 2-79 as the
  // interior.
  EXPECT_EQ(ActiveScreen().ConsoleWindow.Left, 2);
  EXPECT_EQ(ActiveScreen().ConsoleWindow.Bottom, 24);
  EXPECT_EQ(ActiveScreen().ConsoleTextAttr, 0x1F);
}

}  // namespace
