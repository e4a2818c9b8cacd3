// The session and the display the program's main would make, for every fuzz program: libFuzzer
// brings its own main, so they are made before main, as static objects.
#include "screen/display.h"
#include "settings/session.h"

namespace {
Session FuzzSession;
Display FuzzDisplay;
}  // namespace
