// The processors a run may spread its work over, and the wait of a thread that spins.
#pragma once

// How many processors this process may run on (its affinity mask, so that a run held to a few
// cores by taskset or a container sees those few), at least 1.
int UsableProcessors();

// Tells the processor that the thread is in a spin wait: the other hardware thread of the core
// gets its share, and the loop leaves the pipeline gently.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}
