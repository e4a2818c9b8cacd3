#include "screen/display.h"

#include <utility>

namespace {

// The Display that lives, bound by its constructor for as long as it lives; the drawing code
// reaches its screen and windows through ActiveScreen() and ActiveWindows(), where giving each
// call its display would rewrite every window, form and progress report.
// Global: the one pointer to the program's display (see above).
Display* active = nullptr;

}  // namespace

Display::Display()
    : previousTerminal_(BindTerminal(&terminal_)), previous_(std::exchange(active, this)) {}

Display::~Display() {
  // Given back while the grid it shows is still there.
  terminal_.Stop();
  active = previous_;
  BindTerminal(previousTerminal_);
}

Screen& ActiveScreen() { return active->screen_; }

WindowStack& ActiveWindows() { return active->windows_; }
