// The program's display: the cell grid and its cursor (`Screen`). The program makes one in
// main, each test program in its own main, and while it lives the drawing code reaches it
// through ActiveScreen(); when it ends, what was bound before it is bound again.
#pragma once

#include "screen/screen.h"

class Display {
 public:
  Display();
  ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

 private:
  Screen screen_;
  Screen* previousScreen_;
};
