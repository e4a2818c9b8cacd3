// The display the program's main would make, for every fuzz program: libFuzzer brings its own
// main, so it is made before main, as a static object.
#include "screen/display.h"

namespace {
Display FuzzDisplay;
}  // namespace
