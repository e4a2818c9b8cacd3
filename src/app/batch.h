// tz-olm INPUT [OUTPUT]: one listing from the command line, without the screen.
#pragma once

#include <string_view>

int BatchMain(int argc, char** argv);

// What a listing needs before ListingRun when no screen is used: the cell grid and windows,
// the default settings, then the settings file, printer definitions and reserved words of
// programDir (the settings file is read, never written), and the chosen printer's codes.
void PrepareBatchListing(std::string_view programDir);
