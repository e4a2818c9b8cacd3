/*
 * Shows the title screen with scripted keys and reads the result back from the screen's cells. The
 * fixture fills the screen with 'x' first, so a cell the image failed to write would be seen. One
 * test checks the picture and the cursor, the other how many keys the screen consumes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/keys.h"
#include "screen/screen.h"
#include "ui/basics.h"

// Joins the characters of a run of cells, leaving out their attributes; row and column count from
// 1.
static std::string RowText(int row, int col, int length) {
  std::string s;
  for (int i = 0; i < length; ++i) s += static_cast<char>(CellChar(row, col + i));
  return s;
}

struct TitleScreenTest : ::testing::Test {
  void SetUp() override {
    ClearScriptedKeys();
    DetectVideo();
    std::memset(ActiveScreen().Cells, 'x', sizeof ActiveScreen().Cells);  // the image must replace all of it
  }
  void TearDown() override { ClearScriptedKeys(); }
};

TEST_F(TitleScreenTest, ShowsTheImage) {
  PushScriptedKey('a');
  ShowTitleScreen();
  // Every cell, checked against the layout: the red edge, the blue box, the four texts, and
  // white-on-black blanks everywhere else.
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      // The regions below do not overlap, so their order does not matter. Text is indexed by its
      // distance from its first column: column 32 gives character 0.
      uint8_t ch = ' ', attr = 0x0F;
      if (row == 7 && col >= 14 && col <= 63) ch = 0xDB, attr = 0x0C;
      if (row >= 8 && row <= 14 && col == 14) ch = 0xDB, attr = 0x0C;
      if (row == 15 && col == 14) ch = 0xDF, attr = 0x0C;
      if (row >= 8 && row <= 15 && (col == 15 || col == 64)) ch = 0xDB, attr = 0x09;
      if (row == 8 && col >= 16 && col <= 63) ch = 0xDF, attr = 0x09;
      if (row == 15 && col >= 16 && col <= 63) ch = 0xDC, attr = 0x09;
      if (row == 10 && col >= 22 && col <= 27) ch = "TZ-OLM"[col - 22], attr = 0x0C;
      if (row == 10 && col >= 32 && col <= 56) ch = "A Pascal Cross Referencer"[col - 32];
      if (row == 14 && col >= 25 && col <= 53) ch = "Version 2.1   August 24, 1990"[col - 25];
      if (row == 23 && col >= 29 && col <= 56) ch = "Press Any Key To Continue..."[col - 29];
      // Stops at the first wrong cell, where a shifted image could otherwise report thousands.
      ASSERT_EQ(CellChar(row, col), ch) << "row " << row << " col " << col;
      ASSERT_EQ(CellAttr(row, col), attr) << "row " << row << " col " << col;
    }
  }
  EXPECT_EQ(RowText(14, 25, 29), "Version 2.1   August 24, 1990");
  // The prompt's 28 characters fill columns 29 to 56, so the cursor stands just after it.
  EXPECT_EQ(CursorRow(), 23);
  EXPECT_EQ(CursorColumn(), 57);
}

TEST_F(TitleScreenTest, OneKeyEndsItExtendedOrNot) {
  // The second pass starts with an empty queue, because the first one reads its 'n' too.
  for (bool extended : {false, true}) {
    PushScriptedKey(extended ? static_cast<int>(KeyF1) : 'q', extended);
    PushScriptedKey('n');
    ShowTitleScreen();
    ASSERT_EQ(ScriptedKeyCount(), 1u);
    EXPECT_EQ(ReadKeyCode(), 'n');  // the next reader gets the next key, nothing left behind
  }
}
