// How the program makes a thread (the worker pool, platform/worker_pool.h, is its one user).
// Each gets a stack of a fixed, small size: the default reserves as much address space as the
// stack limit (8 MiB mostly) for every thread, which an address-space limit runs out of long
// before memory. A thread that cannot be made is no failure of the program: the caller does the
// work itself.
#pragma once

#include <pthread.h>

constexpr unsigned long ThreadStackBytes = 1024 * 1024;

// False when the thread cannot be made (no memory, no more threads).
bool StartThread(pthread_t& thread, void (*run)(void*), void* argument);
void JoinThread(pthread_t thread);
