#include "app/batch.h"
#include "app/main_loop.h"
#include "platform/memory.h"

int main(int argc, char** argv) {
  ReserveOnlyWhatIsUsed();
  // With arguments, one listing without the screen; without, the interactive program.
  if (argc > 1) return BatchMain(argc, argv);
  return InteractiveMain(argc, argv);
}
