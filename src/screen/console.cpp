/*
 * Writes text into the active screen's console window, handling control characters, wrapping at
 * the right edge and scrolling at the bottom. The position is kept in local variables and reaches
 * the cursor once, after the last character.
 */
#include "screen/console.h"

#include "platform/terminal.h"
#include "screen/screen.h"

namespace {

void ScrollUp(Screen& screen) {
  const ConsoleWindowRect& w = screen.ConsoleWindow;
  const int width = w.Right - w.Left + 1;
  if (width <= 0 || w.Bottom < w.Top) return;
  uint8_t row[ScreenColumns * 2];
  const uint8_t cells = uint8_t(width > ScreenColumns ? ScreenColumns : width);
  // Rows go from the top down, so each is read before it is overwritten. A window of one row skips
  // the loop and is just blanked.
  for (int r = w.Top; r < w.Bottom; ++r) {
    screen.Save(uint8_t(r + 1), w.Left, 1, cells, row);
    screen.Restore(uint8_t(r), w.Left, 1, cells, row);
  }
  screen.Fill(w.Bottom, w.Left, 1, cells, screen.ConsoleTextAttr, ' ');
}

}  // namespace

void ConsoleWrite(std::string_view text) {
  Screen& screen = ActiveScreen();
  const ConsoleWindowRect& w = screen.ConsoleWindow;
  const uint16_t savedPos = screen.Info.WritePos;
  int row = screen.CursorRow(), col = screen.CursorColumn();
  auto newLine = [&] {
    if (row < w.Bottom) {
      ++row;
    } else {
      ScrollUp(screen);
    }
  };
  for (char ch : text) {
    switch (ch) {
      case '\r':
        col = w.Left;
        break;
      // Only the row changes; a return to the left edge takes '\r' as well.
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
        screen.Write(uint8_t(row), uint8_t(col), screen.ConsoleTextAttr, std::string_view(&ch, 1));
        if (++col > w.Right) {
          col = w.Left;
          newLine();
        }
    }
  }
  screen.PlaceCursor(uint8_t(row), uint8_t(col));
  screen.Info.WritePos = savedPos;
}
