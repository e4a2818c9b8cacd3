// tz-olm's command line with the layout of the line stages chosen by the first argument, for
// bench/layout.sh: what the pipeline's threads buy over the one-thread layout, measured on the
// same processors with everything else as the program does it.
//   run_layout pipeline|one-thread|automatic[:HELPERS] TZ-OLM-ARGUMENTS...
// HELPERS, when given, is the number of threads that help print the cross reference's index
// (0 to 3; the program's own choice otherwise).
// Put it beside tz-olm.cfg and tz-olm.rsv, as the program itself: it reads them from its own
// directory.
#include <csignal>
#include <cstdio>
#include <string_view>

#include "app/batch.h"
#include "platform/memory.h"
#include "platform/run_error.h"
#include "run/listing_run.h"
#include "screen/display.h"
#include "settings/session.h"

int main(int argc, char** argv) {
  Session session;
  Display display;
  struct Choice {
    const char* Name;
    RunLayout Layout;
  };
  static constexpr Choice Choices[] = {{"pipeline", RunLayout::Pipeline},
                                       {"one-thread", RunLayout::OneThread},
                                       {"automatic", RunLayout::Automatic}};
  const Choice* choice = nullptr;
  int helpers = -1;
  if (argc > 2) {
    std::string_view arg = argv[1];
    const std::size_t colon = arg.find(':');
    if (colon != std::string_view::npos) {
      const std::string_view count = arg.substr(colon + 1);
      arg = arg.substr(0, colon);
      if (count.size() == 1 && count[0] >= '0' && count[0] <= '3') {
        helpers = count[0] - '0';
      } else {
        arg = {};  // matches no choice
      }
    }
    for (const Choice& c : Choices)
      if (arg == c.Name) choice = &c;
  }
  if (choice == nullptr) {
    std::fprintf(stderr,
                 "usage: run_layout pipeline|one-thread|automatic[:0-3] TZ-OLM-ARGUMENTS...\n");
    return 2;
  }
  SetXrefPrintHelpers(helpers);
  // As the program's own main does before a listing.
  ReserveOnlyWhatIsUsed();
  EndOnUncaughtOutOfMemory();
  std::signal(SIGXFSZ, SIG_IGN);
  SetRunLayout(choice->Layout);
  argv[1] = argv[0];
  return BatchMain(argc - 1, argv + 1);
}
