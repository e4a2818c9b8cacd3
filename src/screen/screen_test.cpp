/*
 * Tests the screen functions through their free-function wrappers, on the grid of the active
 * screen. Each test starts from a fresh DetectVideo, acts, and then compares cells, attributes and
 * the write position with values worked out by hand. Where nothing may change, the whole grid is
 * copied before and compared after. One test points the screen at its own block of memory to watch
 * the bytes behind the buffer.
 */
#include "screen/screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The expected byte offset, computed apart from the code under test: row 7, column 12 is (480 +
// 11) * 2 = 982.
uint16_t PosOf(int row, int col) { return uint16_t(((row - 1) * 80 + (col - 1)) * 2); }

// Detection in SetUp blanks the grid and resets the write position, so no test sees the cells of
// the one before; Snapshot copies the grid by value, which lets it be compared after later writes.
class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { DetectVideo(); }
  std::vector<uint8_t> Snapshot() {
    return std::vector<uint8_t>(ActiveScreen().Cells, ActiveScreen().Cells + ScreenBytes);
  }
};

TEST_F(ScreenTest, DetectionGivesOneColourPageWithoutRetraceWaiting) {
  EXPECT_EQ(ActiveScreen().Info.Rows, 25);
  EXPECT_EQ(ActiveScreen().Info.Columns, 80);
  EXPECT_EQ(ActiveScreen().Info.BufferSize, 4000);
  EXPECT_FALSE(ActiveScreen().Info.SnowCheck);
  EXPECT_EQ(ActiveScreen().MaxPage, 0);
  EXPECT_EQ(ActiveScreen().CpuClass, 3);
  EXPECT_FALSE(ActiveScreen().ShadowBufferFound);
  EXPECT_EQ(ActiveScreen().Info.BufferSegment, ActiveScreen().Cells);
}

TEST_F(ScreenTest, EmptyTextChangesNothingAndLeavesPositionOnItsCell) {
  auto before = Snapshot();
  // An empty text still moves the write position, here to its own starting cell.
  ScreenWrite(7, 12, 0x1F, "");
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(ActiveScreen().Info.WritePos, PosOf(7, 12));
}

TEST_F(ScreenTest, TextPastTheLastColumnGoesOnInTheNextRow) {
  // Columns 79 and 80 take A and B; the next cell in memory is row 2, column 1. The position runs
  // from 156 to 162.
  ScreenWrite(1, 79, 0x1E, "ABC");
  EXPECT_EQ(CellChar(1, 79), 'A');
  EXPECT_EQ(CellChar(1, 80), 'B');
  EXPECT_EQ(CellChar(2, 1), 'C');
  EXPECT_EQ(CellAttr(2, 1), 0x1E);
  EXPECT_EQ(ActiveScreen().Info.WritePos, PosOf(2, 2));
}

TEST_F(ScreenTest, WriteHereContinuesAfterTheLastWrite) {
  ScreenWrite(3, 10, 0x07, "abc");
  EXPECT_EQ(ActiveScreen().Info.WritePos, PosOf(3, 13));
  ScreenWriteHere(0x4F, "de");
  EXPECT_EQ(CellChar(3, 13), 'd');
  EXPECT_EQ(CellChar(3, 14), 'e');
  EXPECT_EQ(CellAttr(3, 14), 0x4F);
  EXPECT_EQ(ActiveScreen().Info.WritePos, PosOf(3, 15));
}

TEST_F(ScreenTest, CentringPutsAnOddSpareColumnOnTheRight) {
  struct Case {
    // Even and odd spare space, a text that fills its span, and a narrow span; for {1, 4, 1, 2}
    // the sum is 1 + 4 - 1 - 1 = 3, and 3 / 2 + 1 = 2.
    int left, right, length, startCol;
  } cases[] = {{2, 79, 10, 36}, {2, 79, 11, 35}, {1, 80, 80, 1}, {1, 4, 1, 2}, {1, 4, 2, 2}};
  for (const Case& c : cases) {
    DetectVideo();
    std::string text(std::size_t(c.length), 'x');
    ScreenWriteCentred(5, uint8_t(c.left), uint8_t(c.right), 0x07, text);
    EXPECT_EQ(ActiveScreen().Info.WritePos, PosOf(5, c.startCol + c.length))
        << c.left << ".." << c.right << " length " << c.length;
    EXPECT_EQ(CellChar(5, c.startCol), 'x') << c.left << ".." << c.right << " length " << c.length;
    // Column 1 has no left neighbour in its row; the cell before it belongs to the row above.
    if (c.startCol > 1) {
      EXPECT_EQ(CellChar(5, c.startCol - 1), ' ');
    }
  }
}

TEST_F(ScreenTest, KeepAttributesWritesCharactersOnly) {
  ScreenFill(2, 1, 1, 5, 0x1F, '.');
  // The low byte 0x4F has to be ignored, so the 0x1F set by the fill stays.
  ScreenWrite(2, 2, KeepAttributes | 0x4F, "ab");
  EXPECT_EQ(CellChar(2, 2), 'a');
  EXPECT_EQ(CellAttr(2, 2), 0x1F);
  ScreenFill(2, 4, 1, 2, KeepAttributes | 0x4F, '#');
  EXPECT_EQ(CellChar(2, 5), '#');
  EXPECT_EQ(CellAttr(2, 5), 0x1F);
}

TEST_F(ScreenTest, FillCoversItsRectangleAndEndsAfterItsLastCell) {
  ScreenFill(4, 10, 3, 5, 0x71, '*');
  // The loops go one cell beyond the rectangle on each side, so a fill that is a row or column too
  // large shows up.
  for (int r = 3; r <= 7; ++r) {
    for (int c = 9; c <= 15; ++c) {
      const bool inside = r >= 4 && r <= 6 && c >= 10 && c <= 14;
      EXPECT_EQ(CellChar(r, c), inside ? '*' : ' ') << r << "," << c;
    }
  }
  EXPECT_EQ(ActiveScreen().Info.WritePos, PosOf(6, 15));
  // The fill starts at the write position: two rows of three cells end at row 11, column 3, which
  // leaves the position on column 4.
  SetWritePosition(10, 1);
  ScreenFillHere(2, 3, 0x07, '+');
  EXPECT_EQ(CellChar(11, 3), '+');
  EXPECT_EQ(CellChar(11, 4), ' ');
  EXPECT_EQ(ActiveScreen().Info.WritePos, PosOf(11, 4));
}

TEST_F(ScreenTest, ZeroSizedFillSaveAndRestoreTouchNothing) {
  auto before = Snapshot();
  ScreenFill(9, 9, 0, 5, 0x4F, '#');
  EXPECT_EQ(ActiveScreen().Info.WritePos, PosOf(9, 9));
  ScreenFill(9, 12, 5, 0, 0x4F, '#');
  EXPECT_EQ(ActiveScreen().Info.WritePos, PosOf(9, 12));
  EXPECT_EQ(Snapshot(), before);
  // Eight bytes hold one row of four cells, so a size taken as one instead of zero would show in
  // the pattern.
  uint8_t buffer[8];
  std::memset(buffer, 0xAA, sizeof buffer);
  ScreenSave(1, 1, 0, 4, buffer);
  ScreenSave(1, 1, 4, 0, buffer);
  for (uint8_t b : buffer) EXPECT_EQ(b, 0xAA);
  ScreenRestore(1, 1, 0, 4, buffer);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(ScreenTest, SaveAndRestoreGiveBackCharactersAndAttributes) {
  ScreenWrite(10, 20, 0x1E, "hello");
  ScreenWrite(11, 20, 0x71, "world");
  uint8_t buffer[2 * 5 * 2];
  const uint16_t pos = ActiveScreen().Info.WritePos;
  ScreenSave(10, 20, 2, 5, buffer);
  EXPECT_EQ(ActiveScreen().Info.WritePos, pos);
  EXPECT_EQ(buffer[0], 'h');
  EXPECT_EQ(buffer[1], 0x1E);
  // A row of five cells takes ten bytes, so byte 10 is the first character of the second row and
  // byte 11 its attribute.
  EXPECT_EQ(buffer[10], 'w');
  EXPECT_EQ(buffer[11], 0x71);
  auto before = Snapshot();
  ScreenFill(10, 20, 2, 5, 0x00, ' ');
  ScreenRestore(10, 20, 2, 5, buffer);
  EXPECT_EQ(Snapshot(), before);
}

// A block of memory in place of the screen, with guard bytes behind it: nothing a caller
// passes may reach them.
TEST_F(ScreenTest, NothingIsWrittenOutsideTheBuffer) {
  std::vector<uint8_t> block(4000 + 64, 0x5A);
  ActiveScreen().Info.BufferSegment = block.data();
  ActiveScreen().Info.BufferSize = 4000;
  std::string longText(255, 'z');
  // From row 25, column 70 only 11 cells are left, so 244 of the 255 characters have to be
  // dropped.
  ScreenWrite(25, 70, 0x07, longText);
  ScreenWrite(255, 255, 0x07, longText);
  ScreenWrite(0, 0, 0x07, longText);
  ScreenWriteCentred(25, 1, 255, 0x07, longText);
  ScreenFill(24, 1, 200, 200, 0x07, '#');
  ScreenFillHere(255, 255, 0x07, '#');
  // Large enough for the whole 255 x 255 request, since Save places cells by the size asked for,
  // not by what lies on the grid.
  std::vector<uint8_t> saved(255 * 255 * 2, 0x11);
  ScreenSave(20, 1, 255, 255, saved.data());
  ScreenRestore(20, 1, 255, 255, saved.data());
  // Row 0, column 0 lies before the buffer; Restore has to return without copying anything.
  ScreenRestore(0, 0, 255, 255, saved.data());
  for (std::size_t i = 4000; i < block.size(); ++i) ASSERT_EQ(block[i], 0x5A) << i;
  EXPECT_EQ(block[3998], '#');  // the last cell itself is reachable
  // The block goes away with this test, so the screen is pointed back at its own grid first.
  ActiveScreen().Info.BufferSegment = ActiveScreen().Cells;
  ActiveScreen().Info.BufferSize = ScreenBytes;
}

TEST_F(ScreenTest, PagesAboveTheLastAreIgnored) {
  // MaxPage is 0, so a request for page 1 leaves both the page and the buffer as they were.
  SetWritePage(1);
  EXPECT_EQ(ActiveScreen().WritePage, 0);
  EXPECT_EQ(ActiveScreen().Info.BufferSegment, ActiveScreen().Cells);
  ShowPage(3);
  SetWritePage(0);
  EXPECT_EQ(ActiveScreen().WritePage, 0);
}

TEST_F(ScreenTest, HidingTheCursorKeepsItsShape) {
  SetCursorShape(0x0B0C);
  SetCursorHidden(0x2000);
  // Only bits 13-14 are replaced: 0x0B0C with 0x2000 set is 0x2B0C, and clearing them gives the
  // old shape back.
  EXPECT_EQ(GetCursorShape(), 0x2B0C);
  SetCursorHidden(0);
  EXPECT_EQ(GetCursorShape(), 0x0B0C);
  PlaceCursor(12, 34);
  EXPECT_EQ(CursorRow(), 12);
  EXPECT_EQ(CursorColumn(), 34);
}

}  // namespace
