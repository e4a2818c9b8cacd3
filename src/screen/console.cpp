/*
 * Plays text character by character into ConsoleWindow, keeping row and column in locals and
 * placing the cursor once at the end. Printable characters go through ScreenWrite; passing the
 * bottom row calls ScrollUp, which shifts the window's rows by way of ScreenSave and
 * ScreenRestore. Cells outside the window are left alone as long as the cursor starts inside it.
 */
#include "screen/console.h"

#include "platform/terminal.h"
#include "screen/screen.h"

ConsoleWindowRect ConsoleWindow = {1, 1, ScreenColumns, ScreenRows};
uint8_t ConsoleTextAttr = 0x07;

namespace {

void ScrollUp() {
  const ConsoleWindowRect& w = ConsoleWindow;
  const int width = w.Right - w.Left + 1;
  if (width <= 0 || w.Bottom < w.Top) return;
  uint8_t row[ScreenColumns * 2];
  const uint8_t cells = uint8_t(width > ScreenColumns ? ScreenColumns : width);
  // Top to bottom, so that each row is read before it is overwritten.
  for (int r = w.Top; r < w.Bottom; ++r) {
    ScreenSave(uint8_t(r + 1), w.Left, 1, cells, row);
    ScreenRestore(uint8_t(r), w.Left, 1, cells, row);
  }
  ScreenFill(w.Bottom, w.Left, 1, cells, ConsoleTextAttr, ' ');
}

}  // namespace

void ConsoleWrite(std::string_view text) {
  const ConsoleWindowRect& w = ConsoleWindow;
  // ScreenWrite and ScreenFill move the write position, so it is put back at the end.
  const uint16_t savedPos = ScreenInfo.WritePos;
  int row = CursorRow(), col = CursorColumn();
  auto newLine = [&] {
    if (row < w.Bottom) {
      ++row;
    } else {
      ScrollUp();
    }
  };
  for (char ch : text) {
    switch (ch) {
      case '\r':
        col = w.Left;
        break;
      case '\n':
        newLine();
        break;
      case '\b':
        if (col > w.Left) --col;
        break;
      case '\a':
        TerminalBell();
        break;
      default:
        ScreenWrite(uint8_t(row), uint8_t(col), ConsoleTextAttr, std::string_view(&ch, 1));
        // Wraps as soon as the last column is filled: a character in the bottom right cell scrolls
        // at once.
        if (++col > w.Right) {
          col = w.Left;
          newLine();
        }
    }
  }
  PlaceCursor(uint8_t(row), uint8_t(col));
  ScreenInfo.WritePos = savedPos;
}
