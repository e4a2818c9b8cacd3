#include "platform/memory.h"

#include <malloc.h>

void HeapFigures(std::size_t& freeBytes, std::size_t& largestBlock) {
  struct mallinfo2 mi = mallinfo2();
  freeBytes = mi.fordblks;
  largestBlock = mi.keepcost;  // the top chunk, the one free block it names
}

void ReserveOnlyWhatIsUsed() { mallopt(M_ARENA_MAX, 1); }
