/*
 * Counts the processors in the affinity mask, or asks the standard library when that fails.
 */
#include "platform/processors.h"

#include <sched.h>

#include <thread>

int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  // Zero here means the number is unknown, so 1 is returned.
  const unsigned all = std::thread::hardware_concurrency();
  return all > 0 ? static_cast<int>(all) : 1;
}
