/*
 * Opens, writes to and closes windows on the program's own screen, then compares cells,
 * attributes, the cursor, the write position and the save box with worked-out figures. The tests
 * share one active screen and window stack, so the fixture initialises both before a test and
 * closes what is still open afterwards. Coordinates come in two kinds: the window calls count from
 * the interior, while CellChar, CellAttr, Text and PosOf count from the screen's corner, so a
 * framed window at row 1 puts its interior row 1 on screen row 2. The cases that halt the program
 * run as death tests, whose child process keeps the exit away from the other tests.
 */
#include "screen/windows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Wider ints than the hook's bytes, so that a failed comparison prints numbers and not characters.
struct Frame {
  int row, col, height, width;
  bool operator==(const Frame&) const = default;
};
// Global because the hook is a plain function pointer, which cannot carry a capture; SetUp empties
// it for each test.
std::vector<Frame> frames;
void RecordFrame(uint8_t row, uint8_t col, uint8_t height, uint8_t width) {
  frames.push_back({row, col, height, width});
}
// Fits SaveBufferAllocator and fails for every size, which forces the error path of a window that
// gets no save buffer.
uint8_t* NoMemory(std::size_t) { return nullptr; }

// Byte offset of a screen cell, in the unit of WritePos: two bytes a cell, 80 cells a row.
// PosOf(2, 3) is (80 + 2) * 2 = 164.
uint16_t PosOf(int row, int col) { return uint16_t(((row - 1) * 80 + (col - 1)) * 2); }

// Reads along one row in screen coordinates; the caller keeps col + length - 1 within column 80.
std::string Text(int row, int col, int length) {
  std::string s;
  for (int i = 0; i < length; ++i) s += char(CellChar(row, col + i));
  return s;
}

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DetectVideo();
    RestoreCursorShape();
    InitWindows(7, true);
    frames.clear();
    SetExplodeFrameHook(nullptr);
    SetSaveBufferAllocator(nullptr);
  }
  // Stops at the base window, because closing that one ends the process. The options outlive the
  // windows opened under them, so they go back to 0 here for the next test.
  void TearDown() override {
    while (WindowCount() > 0) CloseWindow();
    SetWindowOptions(0);
    SetExplodeFrameHook(nullptr);
    SetSaveBufferAllocator(nullptr);
  }
  std::vector<uint8_t> Snapshot() {
    return std::vector<uint8_t>(ActiveScreen().Cells, ActiveScreen().Cells + ScreenBytes);
  }
  // Something recognisable in every cell, so that a restore that misses one shows.
  void Paint() {
    // The letters repeat after 26 cells and the attributes after 128, so the same pair returns
    // only after 1664 cells, and a restore shifted by a column or a row cannot match by chance.
    for (int i = 0; i < ScreenBytes; i += 2) {
      ActiveScreen().Cells[i] = uint8_t('A' + (i / 2) % 26);
      ActiveScreen().Cells[i + 1] = uint8_t((i / 2) % 128);
    }
  }
};

TEST_F(WindowsTest, FullScreenWindowHasTheInteriorInsideItsDoubleFrame) {
  OpenWindow(1, 1, 25, 80, 0x1F, 0x1E, 3, 26);
  EXPECT_EQ(ActiveWindows().Current.InnerTop, 2);
  EXPECT_EQ(ActiveWindows().Current.InnerBottom, 24);
  EXPECT_EQ(ActiveWindows().Current.InnerLeft, 2);
  EXPECT_EQ(ActiveWindows().Current.InnerRight, 79);
  EXPECT_EQ(CellChar(1, 1), 0xC9);
  EXPECT_EQ(CellChar(1, 2), 0xCD);
  EXPECT_EQ(CellChar(1, 80), 0xBB);
  EXPECT_EQ(CellChar(2, 1), 0xBA);
  EXPECT_EQ(CellChar(24, 80), 0xBA);
  EXPECT_EQ(CellChar(25, 1), 0xC8);
  EXPECT_EQ(CellChar(25, 79), 0xCD);
  EXPECT_EQ(CellChar(25, 80), 0xBC);
  EXPECT_EQ(CellAttr(1, 1), 0x1E);
  EXPECT_EQ(CellAttr(13, 40), 0x1F);
  WriteAt(1, 1, "X");
  EXPECT_EQ(CellChar(2, 2), 'X');
  EXPECT_EQ(CellAttr(2, 2), 0x1F);
  // The write position stands behind the X: interior column 1 is screen column 2, so the next cell
  // is column 3.
  EXPECT_EQ(ActiveScreen().Info.WritePos, PosOf(2, 3));
}

TEST_F(WindowsTest, EachFrameStyleDrawsItsEightCharacters) {
  for (uint8_t style = 1; style <= 14; ++style) {
    OpenWindow(3, 5, 4, 6, 0x07, 0x0E, style, 1);
    // The box covers rows 3 to 6 and columns 5 to 10. The eight characters run corner, top,
    // corner, left side, right side, corner, bottom, corner.
    const uint8_t* f = FrameStyles[style - 1];
    EXPECT_EQ(CellChar(3, 5), f[0]) << int(style);
    EXPECT_EQ(CellChar(3, 6), f[1]) << int(style);
    EXPECT_EQ(CellChar(3, 10), f[2]) << int(style);
    EXPECT_EQ(CellChar(4, 5), f[3]) << int(style);
    EXPECT_EQ(CellChar(5, 10), f[4]) << int(style);
    EXPECT_EQ(CellChar(6, 5), f[5]) << int(style);
    EXPECT_EQ(CellChar(6, 9), f[6]) << int(style);
    EXPECT_EQ(CellChar(6, 10), f[7]) << int(style);
    CloseWindow();
  }
  // The loop compares the screen with the table itself, so a wrong byte in the table would pass
  // there. These fixed values pin a few entries, the last one beyond the eight frame characters.
  EXPECT_EQ(FrameStyles[1][0], 0xDA);
  EXPECT_EQ(FrameStyles[6][1], 0xDF);
  EXPECT_EQ(FrameStyles[8][3], 0xDD);
  EXPECT_EQ(FrameStyles[13][14], 0xF9);
}

// Row: (25 - 5) / 2 + 1 = 11. Column: (80 - 42) / 2 + 1 = 20. The far corner follows at row 15,
// column 61.
TEST_F(WindowsTest, ZeroRowAndColumnCentreTheWindow) {
  OpenWindow(0, 0, 5, 42, 0x70, 0xF0, 3, 1);
  EXPECT_EQ(ActiveWindows().Current.Top, 11);
  EXPECT_EQ(ActiveWindows().Current.Left, 20);
  EXPECT_EQ(CellChar(11, 20), 0xC9);
  EXPECT_EQ(CellChar(15, 61), 0xBC);
}

TEST_F(WindowsTest, LeftShadowIsSavedDrawnAndRestored) {
  Paint();
  const auto before = Snapshot();
  SetWindowOptions(WinShadowLeft);
  OpenWindow(8, 20, 5, 40, 0x1F, 0x1E, 3, 1);
  // The save box takes in the shadow: two columns more on the left (20 - 2 = 18, 40 + 2 = 42) and
  // one row more below (5 + 1 = 6), at two bytes a cell.
  EXPECT_EQ(ActiveWindows().Current.SaveLeft, 18);
  EXPECT_EQ(ActiveWindows().Current.SaveWidth, 42);
  EXPECT_EQ(ActiveWindows().Current.SaveHeight, 6);
  EXPECT_EQ(ActiveWindows().Current.SaveSize, 6 * 42 * 2);
  // The scan reaches beyond the save box on each side, so that a shadow drawn too far shows up as
  // well.
  for (int r = 7; r <= 14; ++r) {
    for (int c = 16; c <= 61; ++c) {
      // The side strip starts one row below the window's top, and the bottom strip ends two
      // columns short of its right edge.
      const bool shadow =
          (r >= 9 && r <= 12 && (c == 18 || c == 19)) || (r == 13 && c >= 18 && c <= 57);
      const bool window = r >= 8 && r <= 12 && c >= 20 && c <= 59;
      const int i = ((r - 1) * 80 + (c - 1)) * 2;
      if (shadow) {
        EXPECT_EQ(CellChar(r, c), ' ') << r << "," << c;
        EXPECT_EQ(CellAttr(r, c), 0x00) << r << "," << c;
      } else if (!window) {
        EXPECT_EQ(ActiveScreen().Cells[i], before[i]) << r << "," << c;
        EXPECT_EQ(ActiveScreen().Cells[i + 1], before[i + 1]) << r << "," << c;
      }
    }
  }
  CloseWindow();
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(WindowsTest, OptionsStayInForceAndBothShadowsMeanRight) {
  SetWindowOptions(WinShadowLeft | WinShadowRight);
  EXPECT_EQ(ActiveWindows().Options, WinShadowRight);
  OpenWindow(5, 5, 4, 10, 0x07, 0x07, 3, 1);
  // No SetWindowOptions call comes between the two windows, so the second one has its shadow from
  // the options still in force.
  OpenWindow(10, 5, 4, 10, 0x07, 0x07, 3, 2);
  EXPECT_TRUE(ActiveWindows().Current.Flags & WinShadowRight);
  EXPECT_EQ(ActiveWindows().Current.SaveLeft, 5);
  EXPECT_EQ(ActiveWindows().Current.SaveWidth, 12);
  // Right shadow: two columns right of the window, and the row below from Left + 2.
  EXPECT_EQ(CellAttr(11, 15), 0x00);
  EXPECT_EQ(CellAttr(11, 16), 0x00);
  EXPECT_EQ(CellAttr(14, 7), 0x00);
  EXPECT_EQ(CellAttr(14, 16), 0x00);
  EXPECT_EQ(CellAttr(14, 6), 0x07);
}

TEST_F(WindowsTest, OpeningEffectDrawsFiveGrowingFrames) {
  SetExplodeFrameHook(RecordFrame);
  SetWindowOptions(WinExplode);
  OpenWindow(8, 20, 5, 40, 0x1F, 0x1E, 3, 1);
  // The width grows by 8 a frame up to 40, the height by 2 until it meets the window's 5. The left
  // column moves back by 4 each time and by 3 at the end, to land on column 20.
  const std::vector<Frame> expected = {
      {8, 35, 2, 8}, {8, 31, 4, 16}, {8, 27, 5, 24}, {8, 23, 5, 32}, {8, 20, 5, 40}};
  EXPECT_EQ(frames, expected);
  EXPECT_EQ(CellChar(8, 20), 0xC9);
  EXPECT_EQ(CellChar(12, 59), 0xBC);
  EXPECT_EQ(ActiveWindows().ExplodeDelay, 18);
}

TEST_F(WindowsTest, ClosingGivesTheWindowBelowBackItsState) {
  OpenWindow(1, 1, 25, 80, 0x1F, 0x1E, 3, 1);
  SetWindowTextAttr(0x71);
  SetWindowCursor(3, 4);
  WriteAt(5, 6, "abc");
  const uint16_t pos = ActiveScreen().Info.WritePos;
  const uint16_t shape = GetCursorShape();
  // Taken after the lower window's text and before the upper one opens; the upper window's frame,
  // shadow and text must all be gone again at the close.
  const auto before = Snapshot();

  SetWindowOptions(WinNoCursor | WinShadowLeft);
  OpenWindow(6, 10, 8, 30, 0x4F, 0x4F, 3, 2);
  EXPECT_EQ(WindowTextAttr(), 0x4F);
  // Bit 0x2000 of the shape marks the hidden cursor that WinNoCursor asks for. The position moves
  // all the same, to the new interior's first cell.
  EXPECT_TRUE(GetCursorShape() & 0x2000);
  EXPECT_EQ(CursorRow(), 7);
  EXPECT_EQ(CursorColumn(), 11);
  WriteAt(1, 1, "inside");
  CloseWindow();

  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(WindowTextAttr(), 0x71);
  EXPECT_EQ(ActiveScreen().Info.WritePos, pos);
  EXPECT_EQ(GetCursorShape(), shape);
  EXPECT_FALSE(GetCursorShape() & 0x2000);
  // Interior row 3, column 4 of the full-screen window, one further each way on the screen.
  EXPECT_EQ(CursorRow(), 4);
  EXPECT_EQ(CursorColumn(), 5);
  EXPECT_EQ(WindowCount(), 1);
}

TEST_F(WindowsTest, TitlesKeepTheirMarginAndAreCutToTheInterior) {
  OpenWindow(1, 1, 25, 80, 0x1F, 0x1E, 3, 1);
  // Edge 4 is the top and 5 the bottom; align 8 is left, 9 right and 11 centred. One frame
  // character stays on either side of a title, so 78 interior columns leave 76 for the longest
  // one, and a right-aligned one of ten runs from column 69 to 78.
  struct Case {
    uint8_t edge, align;
    std::string text;
    int row, firstCol, length;
  } cases[] = {
      {4, 8, "Left", 1, 3, 4},
      {4, 9, "0123456789", 1, 69, 10},
      {5, 11, "Middle", 25, 38, 6},  // 78 columns, 72 spare: 36 on each side
      {4, 11, "Odd", 1, 39, 3},      // 75 spare: the odd one on the right
      {4, 8, std::string(100, 'x'), 1, 3, 76},
  };
  for (const Case& c : cases) {
    // A fresh window for each case redraws the frame, so the title of the case before cannot
    // satisfy or spoil the checks.
    OpenWindow(1, 1, 25, 80, 0x1F, 0x1E, 3, 1);
    const uint16_t pos = ActiveScreen().Info.WritePos;
    WriteWindowTitle(c.edge, c.align, 0x4F, c.text);
    const std::string shown = c.text.substr(0, std::size_t(c.length));
    EXPECT_EQ(Text(c.row, c.firstCol, c.length), shown) << c.text;
    EXPECT_EQ(CellChar(c.row, c.firstCol - 1), 0xCD) << c.text;
    EXPECT_EQ(CellChar(c.row, c.firstCol + c.length), c.firstCol + c.length == 80 ? 0xBB : 0xCD)
        << c.text;
    EXPECT_EQ(CellAttr(c.row, c.firstCol), 0x4F) << c.text;
    // Writing a title must not disturb where the program's own text goes on.
    EXPECT_EQ(ActiveScreen().Info.WritePos, pos) << c.text;
    CloseWindow();
  }
}

TEST_F(WindowsTest, ClearToLineEndBlanksToTheInteriorsRightEdge) {
  OpenWindow(1, 1, 25, 80, 0x1F, 0x1E, 3, 1);
  WriteAt(3, 1, std::string(78, '#'));
  ClearToLineEnd(3, 10, 0x71);
  int blanked = 0;
  for (int c = 1; c <= 80; ++c) {
    // Neither the window nor its frame uses 0x71, so the attribute alone tells the blanked cells:
    // columns 11 to 79, which makes 69.
    if (CellAttr(4, c) == 0x71) {
      ++blanked;
      EXPECT_EQ(CellChar(4, c), ' ');
    }
  }
  EXPECT_EQ(blanked, 69);
  EXPECT_EQ(CellChar(4, 10), '#');
  EXPECT_EQ(CellAttr(4, 11), 0x71);
  EXPECT_EQ(CellChar(4, 80), 0xBA);
  // The write position stays at the first blanked cell, ready for new text there.
  EXPECT_EQ(ActiveScreen().Info.WritePos, PosOf(4, 11));
}

TEST_F(WindowsTest, ClearingTheWindowAndALine) {
  OpenWindow(5, 5, 6, 20, 0x1F, 0x1E, 3, 1);
  WriteAt(2, 3, "text");
  SetWindowTextAttr(0x71);
  ClearWindowLine(2);
  // The interior is 18 wide, screen columns 6 to 23, and its row 2 is screen row 7.
  EXPECT_EQ(Text(7, 6, 18), std::string(18, ' '));
  EXPECT_EQ(CellAttr(7, 6), 0x71);
  EXPECT_EQ(CellChar(7, 5), 0xBA);
  EXPECT_EQ(ActiveScreen().Info.WritePos, PosOf(7, 6));
  SetWindowTextAttr(0x1B);
  // Moves the cursor off the first cell, so that the checks below prove that clearing brings it
  // back.
  SetWindowCursor(3, 3);
  ClearWindow();
  EXPECT_EQ(CellAttr(6, 6), 0x1B);
  EXPECT_EQ(CellAttr(9, 23), 0x1B);
  EXPECT_EQ(CellAttr(10, 23), 0x1E);
  EXPECT_EQ(ActiveScreen().Info.WritePos, PosOf(6, 6));
  EXPECT_EQ(CursorRow(), 6);
  EXPECT_EQ(CursorColumn(), 6);
}

TEST_F(WindowsTest, CentredTextIsCutToTheInterior) {
  OpenWindow(5, 5, 5, 12, 0x1F, 0x1E, 3, 1);
  WriteCentred(1, "much too long for this window");
  // Ten interior columns: text that is too long starts at the first one and loses its tail, and
  // the frame at column 16 stays whole.
  EXPECT_EQ(Text(6, 6, 10), "much too l");
  EXPECT_EQ(CellChar(6, 16), 0xBA);
}

using WindowsDeathTest = WindowsTest;

// The base window is not counted, so 25 opens succeed. The line printed after them is part of the
// expected output and proves that it is the next open that halts.
TEST_F(WindowsDeathTest, TheTwentySixthWindowIsRefused) {
  EXPECT_EXIT(
      {
        for (int i = 0; i < 25; ++i) OpenWindow(1, 1, 3, 3, 0x07, 0x07, 3, 1);
        std::fprintf(stderr, "opened 25\n");
        OpenWindow(1, 1, 3, 3, 0x07, 0x07, 3, 1);
      },
      ::testing::ExitedWithCode(1), "opened 25\nToo many Windows!\n\nProgram halted.");
}

TEST_F(WindowsDeathTest, TheBaseWindowCannotBeClosed) {
  EXPECT_EXIT(CloseWindow(), ::testing::ExitedWithCode(1), "No window to remove!");
}

// The memory figures differ between machines, so the pattern asks only for digits.
TEST_F(WindowsDeathTest, NoMemoryForTheSaveBufferEndsWithTheFigures) {
  EXPECT_EXIT(
      {
        SetSaveBufferAllocator(NoMemory);
        OpenWindow(2, 2, 5, 10, 0x07, 0x07, 3, 1);
      },
      ::testing::ExitedWithCode(1),
      "Not enough Heap space!\nMem=[0-9]+/Max=[0-9]+\nProgram halted.");
}

}  // namespace
