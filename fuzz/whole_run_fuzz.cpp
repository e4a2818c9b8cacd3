// The whole run over a directory of sources made from the input: a main file, include files
// and unit files under names in mixed letter case, some in a subdirectory. The run is made
// twice, with the line stages on their threads and all in one thread, each in a child process
// of its own with a bound on the size of the files it writes (an include bomb, a file that
// includes itself three times, stops there as a failed write). Both must end with the same
// status, say the same, leave the same listing, and leave every source as it was.
//
// Input: 11 bytes of settings, an output byte, then files: the main file first, then records
// of a name byte and the file; each file is a length (two bytes, little-endian, at most 4096)
// and its bytes.
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/batch.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/run_support.h"
#include "listing/xref_index.h"
#include "run/listing_run.h"
#include "settings/printers.h"
#include "settings/settings.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MaxInput = 1 << 15;
constexpr std::size_t MaxFileBytes = 4096;
constexpr std::size_t MaxFiles = 9;
// The harness's bound: a listing grows to at most this (a bomb gets run-time error 101 there).
constexpr rlim_t ListingBound = 4 << 20;

constexpr std::string_view Words =
    "AND\nARRAY\nBEGIN\nCASE\nCONST\nDIV\nDO\nDOWNTO\nELSE\nEND\nFILE\nFOR\nFORWARD\nFUNCTION\n"
    "GOTO\nIF\nIMPLEMENTATION\nIN\nINTERFACE\nLABEL\nMOD\nNIL\nNOT\nOBJECT\nOF\nOR\nPROCEDURE\n"
    "PROGRAM\nRECORD\nREPEAT\nSET\nTHEN\nTO\nTYPE\nUNIT\nUNTIL\nUSES\nVAR\nWHILE\nWITH\n";

// The names on disk; the sources name them in any case (the dictionary holds the spellings).
constexpr const char* FileNames[] = {"Defs.Inc",  "MORE.INC",  "sub/Inner.inc", "sub/DEEP.INC",
                                     "UnitA.pas", "UNITB.PAS", "unitc.pas",     "Self.inc"};
constexpr const char* OutputNames[] = {"MAIN.LST",  "OUT.LST",  "SUB/OUT.LST",   "DEFS.INC",
                                       "UNITA.PAS", "MAIN.PAS", "NODIR/OUT.LST", "Sub"};

const std::vector<std::string> SubDirs = {"sub"};

struct Outcome {
  int Status = -1;  // exit status, or 1000 + signal
  std::string Said;
  std::string Listing;
  bool HaveListing = false;
};

// Runs the listing in a child process in dir.
ChildOutcome RunListing(bool single, const std::string& dir, const uint8_t* settings,
                        const std::string& output) {
  return RunInChild(
      dir,
      [&] {
        ApplySettingsBytes(settings);
        ResetPrinterTable();
        SelectPrinterCodes();
        SetRunLayout(single ? RunLayout::OneThread : RunLayout::Pipeline);
        SetXrefPrintHelpers(single ? 0 : 3);
        const bool written = ListingRun("MAIN.PAS", output);
        const bool lost = RunIndex().Losses().Any();
        return !written ? 2 : lost ? 8 : 0;
      },
      ListingBound);
}

Outcome OneWay(bool single, const std::string& dir, const Files& files, const uint8_t* settings,
               const std::string& output) {
  MakeDirectory(dir, SubDirs, files);
  ReadWatch watch(dir, SubDirs);
  const ChildOutcome run = RunListing(single, dir, settings, output);
  Outcome o;
  o.Status = run.Status;
  o.Said = run.Said;
  const std::set<std::string> read = watch.Read();
  std::map<std::string, std::string> made = MadeEntries(dir, SubDirs, files);
  for (const auto& [name, bytes] : files) {
    FUZZ_CHECK(fs::is_regular_file(dir + "/" + name));
    const std::string now = ReadWholeFile(dir + "/" + name);
    if (now == bytes) continue;
    // No source of the run is ever written; a file it did not read may be its output, which
    // replaces it.
    FUZZ_CHECK(read.count(name) == 0);
    FUZZ_CHECK(NamesFile(output, name));
    made[name] = now;
  }
  FUZZ_CHECK(made.size() <= 1);  // the listing, and no temporary beside it
  if (!made.empty()) {
    o.HaveListing = true;
    o.Listing = made.begin()->second;
    o.Listing += "\n@" + made.begin()->first;  // under the same name, too
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string prog = ScratchDir() + "/prog/";
  fs::create_directories(prog);
  WriteScratchFile("prog/tz-olm.rsv", Words);
  PrepareBatchListing(prog);
  SetListingDate(1990, 8, 4);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > MaxInput || size < 12) return -1;
  const uint8_t* settings = data;
  const std::string output = OutputNames[data[11] % (sizeof OutputNames / sizeof OutputNames[0])];
  data += 12;
  size -= 12;
  const Files files = TakeFiles(
      data, size, "MAIN.PAS", std::vector<std::string>(std::begin(FileNames), std::end(FileNames)),
      MaxFiles, MaxFileBytes);
  const std::string dir = ScratchDir() + "/case";
  Outcome threaded = OneWay(false, dir, files, settings, output);
  Outcome single = OneWay(true, dir, files, settings, output);
  if (threaded.Status == 101 && single.Status == 101) {
    KeepOnlyTheFailureReports(threaded.Said, single.Said);
  }
  if (threaded.Status != single.Status || threaded.Said != single.Said ||
      threaded.HaveListing != single.HaveListing || threaded.Listing != single.Listing) {
    std::fprintf(
        stderr,
        "threaded: status %d, listing %s, said:\n%s\nsingle: status %d, listing %s, said:\n%s\n",
        threaded.Status, threaded.HaveListing ? "made" : "none",
        threaded.Said.substr(0, 2000).c_str(), single.Status, single.HaveListing ? "made" : "none",
        single.Said.substr(0, 2000).c_str());
    FuzzFail("the threaded and the single-threaded run differ");
  }
  if (std::getenv("TZ_WHOLE_RUN_SAY") != nullptr) {
    std::fprintf(stderr, "status %d, listing %s, %zu bytes said\n", threaded.Status,
                 threaded.HaveListing ? "made" : "none", threaded.Said.size());
  }
  // A run ends by itself: no signal, and no status but those of the batch entry's kinds.
  FUZZ_CHECK(threaded.Status < 1000);
  return 0;
}
