// The threads of a listing run each go through their own variables for every line. A variable
// that one of them reads or writes that often starts a cache line of its own (alignas(CacheLine)
// on its definition), so that a write by one thread never takes away the line another is using.
#pragma once

#include <cstddef>

constexpr std::size_t CacheLine = 64;
