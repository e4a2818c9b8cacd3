// The program's display: the cell grid and its cursor (`Screen`) and the windows drawn on it
// (`WindowStack`). The program makes one in main, each test program in its own main, and while
// it lives the drawing code reaches its parts through ActiveScreen() and ActiveWindows(); when
// it ends, what was bound before it is bound again.
#pragma once

#include "screen/screen.h"
#include "screen/windows.h"

class Display {
 public:
  Display();
  ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

 private:
  Screen screen_;
  WindowStack windows_{screen_};
  Screen* previousScreen_;
  WindowStack* previousWindows_;
};
