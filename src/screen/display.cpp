#include "screen/display.h"

Display::Display()
    : previousScreen_(BindScreen(&screen_)), previousWindows_(BindWindows(&windows_)) {}

Display::~Display() {
  BindWindows(previousWindows_);
  BindScreen(previousScreen_);
}
