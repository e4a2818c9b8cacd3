#include <csignal>

#include "app/batch.h"
#include "app/main_loop.h"
#include "platform/memory.h"
#include "platform/run_error.h"
#include "screen/display.h"
#include "settings/session.h"

int main(int argc, char** argv) {
  ReserveOnlyWhatIsUsed();
  EndOnUncaughtOutOfMemory();
  // A file grown past the size limit is a failed write (run-time error 101), not a silent end.
  std::signal(SIGXFSZ, SIG_IGN);
  // What the runs are made with, and the screen, the windows and the terminal of this run of the
  // program, batch or not.
  Session session;
  Display display;
  // With arguments, one listing without the screen; without, the interactive program. Memory
  // that runs out on this thread and is not handled on the way ends the run here (the other
  // threads catch their own).
  int status = 0;
  EndingOnLackOfMemory(
      "the run", [&] { status = argc > 1 ? BatchMain(argc, argv) : InteractiveMain(argc, argv); });
  return status;
}
