#include "platform/ordered_turns.h"

#include "platform/processors.h"

bool TakePiece(OrderedTurns& turns, std::size_t& piece) {
  piece = turns.Next.fetch_add(1);
  return piece < turns.Count;
}

void WaitForTurn(OrderedTurns& turns, std::size_t piece) {
  // The turn mostly comes within microseconds: a short spin saves the sleep and the wake-up.
  for (int i = 0; i < 20000; ++i) {
    if (turns.Turn.load(std::memory_order_acquire) == piece) return;
    CpuRelax();
  }
  std::unique_lock<std::mutex> held(turns.Lock);
  while (turns.Turn.load(std::memory_order_acquire) != piece) turns.TurnPassed.wait(held);
}

void PassTurn(OrderedTurns& turns, std::size_t piece) {
  {
    std::lock_guard<std::mutex> held(turns.Lock);
    turns.Turn.store(piece + 1, std::memory_order_release);
  }
  turns.TurnPassed.notify_all();
}
