// tz-olm INPUT [OUTPUT]: one listing from the command line, without the screen.
#pragma once

#include <string_view>

// The program directory is the executable's, or programDir when one is given (a harness that
// runs the batch entry in a process of its own; with its trailing slash).
int BatchMain(int argc, char** argv, std::string_view programDir = {});

// What a listing needs before ListingRun when no screen is used: the cell grid and windows,
// the default settings, then the settings file, printer definitions and reserved words of
// programDir (the settings file is read, never written), and the chosen printer's codes.
void PrepareBatchListing(std::string_view programDir);
