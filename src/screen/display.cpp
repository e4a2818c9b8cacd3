#include "screen/display.h"

Display::Display()
    : previousTerminal_(BindTerminal(&terminal_)),
      previousScreen_(BindScreen(&screen_)),
      previousWindows_(BindWindows(&windows_)) {}

Display::~Display() {
  // Given back while the grid it shows is still there.
  terminal_.Stop();
  BindWindows(previousWindows_);
  BindScreen(previousScreen_);
  BindTerminal(previousTerminal_);
}
