// tz-olm INPUT [OUTPUT]: one listing from the command line, without the screen.
#pragma once

int BatchMain(int argc, char** argv);
