#include "screen/display.h"

Display::Display() : previousScreen_(BindScreen(&screen_)) {}

Display::~Display() { BindScreen(previousScreen_); }
