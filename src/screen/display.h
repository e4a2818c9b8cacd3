// The program's display: the terminal (`Terminal`), the cell grid it shows with its cursor
// (`Screen`) and the windows drawn on the grid (`WindowStack`). The program makes one in main,
// each test program in its own main, and while it lives the drawing code reaches its parts
// through ActiveTerminal(), ActiveScreen() and ActiveWindows(); when it ends, the terminal is
// given back and what was bound before it is bound again.
#pragma once

#include "platform/terminal.h"
#include "screen/screen.h"
#include "screen/windows.h"

class Display {
 public:
  Display();
  ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

 private:
  friend Screen& ActiveScreen();
  friend WindowStack& ActiveWindows();

  Terminal terminal_;
  Screen screen_;
  WindowStack windows_{screen_};
  Terminal* previousTerminal_;
  Display* previous_;
};
