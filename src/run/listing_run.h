// One listing: the main file, the include files it names and the queued unit files, through
// the formatter into the listing file, then the cross reference.
#pragma once

#include <cstdint>
#include <string_view>

extern int32_t LineCounter;

void ListingRun(std::string_view inputFileName, std::string_view outputFileName);
