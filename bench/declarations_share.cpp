// tz-olm's command line, then the share of the identifier occurrences of program text whose
// declaration the run found (a use's or the declaring one's), for bench/README.md:
//   declarations_share TZ-OLM-ARGUMENTS...
// Put it beside tz-olm.cfg and tz-olm.rsv, as the program itself: it reads them from its own
// directory.
#include <csignal>
#include <cstdio>

#include "app/batch.h"
#include "platform/memory.h"
#include "platform/run_error.h"
#include "run/declarations.h"
#include "run/listing_run.h"
#include "screen/display.h"
#include "settings/session.h"

int main(int argc, char** argv) {
  Session session;
  Display display;
  ReserveOnlyWhatIsUsed();
  EndOnUncaughtOutOfMemory();
  std::signal(SIGXFSZ, SIG_IGN);
  SetRunDeclarations(true, false);
  const int status = BatchMain(argc, argv);
  const DeclarationResolver& d = RunDeclarations();
  const auto all = static_cast<unsigned long long>(d.Occurrences());
  const auto found = static_cast<unsigned long long>(d.Resolved());
  std::fprintf(stderr, "%llu of %llu identifier occurrences resolved (%.1f %%), %zu declarations\n",
               found, all, all == 0 ? 0.0 : 100.0 * static_cast<double>(found) / all,
               d.Declarations().size());
  return status;
}
