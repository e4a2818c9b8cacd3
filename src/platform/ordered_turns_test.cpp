#include "platform/ordered_turns.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Four threads take 2000 pieces as they come and write each one's number in its turn: the
// numbers stand in order, each once.
TEST(OrderedTurnsTest, PiecesTakenInAnyOrderFinishInTheirs) {
  OrderedTurns turns;
  turns.Count = 2000;
  std::vector<std::size_t> finished;
  auto work = [&] {
    std::size_t piece = 0;
    while (TakePiece(turns, piece)) {
      if (piece % 7 == 0) std::this_thread::yield();  // some pieces take longer
      WaitForTurn(turns, piece);
      finished.push_back(piece);
      PassTurn(turns, piece);
    }
  };
  std::thread helpers[3] = {std::thread(work), std::thread(work), std::thread(work)};
  work();
  for (std::thread& t : helpers) t.join();
  ASSERT_EQ(finished.size(), 2000u);
  for (std::size_t i = 0; i < finished.size(); ++i) ASSERT_EQ(finished[i], i);
}

}  // namespace
