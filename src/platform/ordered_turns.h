// Numbered pieces of work that several threads share: each thread takes the next number, does
// the piece as far as it can on its own, then waits for the piece's turn to do what must happen
// in the order of the numbers, and passes the turn on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "platform/cache_line.h"

struct OrderedTurns {
  std::size_t Count = 0;                                // pieces 0 to Count - 1
  alignas(CacheLine) std::atomic<std::size_t> Next{0};  // the next piece to take
  alignas(CacheLine) std::atomic<std::size_t> Turn{0};  // the piece whose turn it is
  std::mutex Lock;
  std::condition_variable TurnPassed;
};

// The next piece nobody has taken; false when all are taken.
bool TakePiece(OrderedTurns& turns, std::size_t& piece);
// Waits until it is piece's turn (the pieces before it have passed theirs).
void WaitForTurn(OrderedTurns& turns, std::size_t piece);
// Ends piece's turn: the next piece's comes.
void PassTurn(OrderedTurns& turns, std::size_t piece);
