// What the heap can tell about itself, for the window manager's out-of-memory report.
#pragma once

#include <cstddef>

// Free bytes the allocator holds, and the largest block it can name (a lower bound: the
// allocator cannot tell its largest free block).
void HeapFigures(std::size_t& freeBytes, std::size_t& largestBlock);

// At start-up: the allocator keeps to one arena. An arena for each thread reserves 64 MiB of
// address space apiece, which an address-space limit runs out of with little memory in use.
void ReserveOnlyWhatIsUsed();
