// Nested framed, titled, shadowed windows in a real terminal, for the terminal tests.
// Keys: Up/Down change the value field, w opens one more window, m shows a message box,
// Esc closes the top window and, with only the main window left, ends the demo.
#include <cstdio>
#include <string>

#include "platform/keys.h"
#include "platform/terminal.h"
#include "screen/display.h"
#include "screen/windows.h"
#include "text/strings.h"
#include "ui/basics.h"

namespace {

void ShowValue(int value) {
  String255 text = LongToStrWidth(value, 5);
  SetWindowTextAttr(0x71);
  WriteAt(4, 20, text.View());
  SetWindowTextAttr(0x1F);
}

}  // namespace

int main() {
  Display display;
  std::string refusal = StartTerminal();
  if (!refusal.empty()) {
    std::fprintf(stderr, "%s\n", refusal.c_str());
    return 1;
  }
  DetectVideo();
  RestoreCursorShape();
  InitWindows(7, true);

  OpenWindow(1, 1, 25, 80, 0x1F, 0x1E, 3, 26);
  WriteWindowTitle(4, 11, WindowFrameAttr(), " Window Demo ");
  WriteAt(2, 3, "Main window text");
  SetWindowTextAttr(0x1B);
  WriteAt(23, 3, "Up/Down: value   w: window   m: message   Esc: close");
  SetWindowTextAttr(0x1F);

  SetWindowOptions(WinNoCursor | WinExplode | WinShadowLeft);
  OpenWindow(6, 15, 10, 50, 0x1F, 0x1E, 3, 1);
  WriteWindowTitle(4, 8, WindowFrameAttr(), " Second ");
  WriteWindowTitle(5, 9, WindowFrameAttr(), " shadowed ");
  SetWindowTextAttr(0x1E);
  WriteAt(4, 3, "Value:");
  SetWindowTextAttr(0x1F);
  WriteCentred(2, "Nested window");
  int value = 0;
  ShowValue(value);

  int extra = 0;
  for (;;) {
    bool extended = false;
    uint8_t key = ReadKeyCodeEx(extended);
    if (key == KeyEsc) {
      if (WindowCount() <= 1) break;
      CloseWindow();
      if (extra > 0) --extra;
    } else if (extended && (key == KeyUp || key == KeyDown) && extra == 0 && WindowCount() == 2) {
      value += key == KeyUp ? 1 : -1;
      ShowValue(value);
    } else if (key == 'w' && WindowCount() < 25) {
      ++extra;
      OpenWindow(uint8_t(8 + extra), uint8_t(20 + 2 * extra), 6, 30, 0x2F, 0x2E, 2, 3);
      String255 title(" Window ");
      title += LongToStr(extra + 2).View();
      title += " ";
      WriteWindowTitle(4, 11, WindowFrameAttr(), title.View());
      WriteCentred(2, "Esc closes me");
    } else if (key == 'm') {
      MessageBox("A message box over the windows");
    }
  }
  while (WindowCount() > 0) CloseWindow();
  StopTerminal();
  return 0;
}
