// The whole run to a document or a text listing, in either dialect, over a directory of sources
// made from the input (a main file, include and unit files, some in subdirectories, one folder
// on the unit path). The run is made twice, each in a child process of its own: with the line
// stages, the page stage and the back-end's helpers on their threads and several processors,
// and on one processor in one thread. Both must end with the same status and say the same,
// and leave the same files (the web page's parts are in a folder named after its run: names of
// made folders are compared as the first, the second, ... and so are the page's mentions of
// them).
// Of each way: no source is written (a file the run did not read may be replaced as its
// output); a run that fails leaves what was there as it was; one that succeeds leaves its
// listing and, for a web page, at most its folder of parts (and its run's folder in it), no
// placeholder of a link, and every link landing on a file of the site and an anchor there; a
// PDF is whole from its header to its end mark.
// With an earlier listing, the threaded way runs over what an earlier run of the same sources
// with another part size left, and must leave exactly what the fresh run of the other way left.
//
// Input: 9 bytes of settings, a mode byte (bits 0-1 the format: text, PDF, web page, web page;
// bit 2 the modern dialect; bit 3 an earlier listing), the web page's part size (1 to 40
// lines), an output byte, then files: the main file first, then records of a name byte and
// the file; each file is a length (two bytes, little-endian, at most 4096) and its bytes.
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
#include <vector>

#include "app/batch.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/run_support.h"
#include "listing/backends.h"
#include "listing/html_backend.h"
#include "listing/html_test_support.h"
#include "listing/pdf_backend.h"
#include "listing/xref_index.h"
#include "run/listing_run.h"
#include "settings/printers.h"
#include "settings/session.h"
#include "words/reserved_words.h"

#ifndef TZ_DATA_DIR
#error "TZ_DATA_DIR names the folder of the shipped data files"
#endif

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MaxInput = 1 << 15;
constexpr std::size_t MaxFileBytes = 4096;
constexpr std::size_t MaxFiles = 8;
constexpr rlim_t ListingBound = 4 << 20;
constexpr int ThreadedProcessors = 6;

// The names on disk, for both dialects: the classic one finds its files in any letter case,
// the modern one by its own rules (extensions .PAS, .PP, .P; beside the including file; the
// unit path "lib").
const std::vector<std::string> FileNames = {
    "Defs.Inc", "MORE.INC",    "sub/Inner.inc",       "UnitA.pas",   "UNITB.PAS",
    "unitc.pp", "sub/UnitD.p", "lib/Unit.Dotted.pas", "lib/LibU.pp", "Self.inc"};
const std::vector<std::string> SubDirs = {"sub", "lib"};
constexpr const char* OutputNames[] = {"MAIN.LST", "OUT.PDF",  "OUT.HTML", "sub/Page.htm",
                                       "MAIN.PAS", "DEFS.INC", "Page",     "NODIR/OUT.HTML"};
constexpr uint8_t Formats[] = {FormatText, FormatPdf, FormatHtml, FormatHtml};

struct Mode {
  uint8_t Format;
  bool Modern;
  bool Earlier;
  std::size_t PartLines;
};

struct Way {
  int Status = -1;
  std::string Said;
  std::map<std::string, std::string> Made;  // normalised
};

// Sets up the listing of the case and runs it; the status the batch entry would end with.
int ListOnce(const uint8_t* settings, const Mode& mode, std::size_t partLines, bool single,
             const std::string& output) {
  UseProcessors(single ? 1 : ThreadedProcessors);
  ApplySettingsBytes(settings);
  Settings().Dialect = mode.Modern ? DialectModern : DialectClassic;
  ActiveSession().LoadWords();
  ResetPrinterTable();
  SelectPrinterCodes();
  Options().OutputFormat = mode.Format;
  Options().UnitPathCount = 1;
  Options().UnitPaths[0] = "lib";
  Options().Backend = [partLines, single](uint8_t format) -> std::unique_ptr<ListingBackend> {
    if (format == FormatPdf) return MakePdfBackend(single ? 0 : -1);
    if (format != FormatHtml) return nullptr;
    return MakeHtmlBackend(HtmlOptions{partLines, nullptr});
  };
  SetRunLayout(single ? RunLayout::OneThread : RunLayout::Pipeline);
  SetXrefPrintHelpers(single ? 0 : 3);
  const bool written = ListingRun("MAIN.PAS", output);
  const bool lost = RunIndex().Losses().Any();
  return !written ? 2 : lost ? 8 : 0;
}

// Every link of the site's files lands on a file of the site and, with a fragment, on an
// anchor of that name there; and no link carries the placeholder of one to an entry printed
// after its part was made (filled in at the end).
void CheckLinks(const std::string& dir, const std::map<std::string, std::string>& made) {
  HtmlFiles site;
  for (const auto& [path, bytes] : made) {
    if (bytes == DirectoryMark) continue;
    site.Paths.push_back(dir + "/" + path);
    site.Bytes[dir + "/" + path] = bytes;
    FUZZ_CHECK(bytes.find("????.html") == std::string::npos);
  }
  const std::vector<std::string> broken = BrokenLinks(site);
  for (const std::string& b : broken)
    std::fprintf(stderr, "link that does not land: %s\n", b.c_str());
  if (!broken.empty()) FuzzFail("a link of the web page does not land");
}

Way OneWay(bool single, const std::string& dir, const Files& files, const uint8_t* settings,
           const Mode& mode, const std::string& output) {
  MakeDirectory(dir, SubDirs, files);
  if (mode.Earlier && !single) {
    const ChildOutcome earlier = RunInChild(
        dir, [&] { return ListOnce(settings, mode, 41 - mode.PartLines, false, output); },
        ListingBound);
    FUZZ_CHECK(earlier.Status < 1000);
  }
  const std::map<std::string, std::string> before = MadeEntries(dir, SubDirs, files);
  ReadWatch watch(dir, SubDirs);
  const ChildOutcome run = RunInChild(
      dir, [&] { return ListOnce(settings, mode, mode.PartLines, single, output); }, ListingBound);
  FUZZ_CHECK(run.Status < 1000);  // a run ends by itself, never by a signal
  const std::set<std::string> read = watch.Read();
  std::map<std::string, std::string> made = MadeEntries(dir, SubDirs, files);
  std::string replacedSource;
  for (const auto& [name, bytes] : files) {
    FUZZ_CHECK(fs::is_regular_file(dir + "/" + name));
    const std::string now = ReadWholeFile(dir + "/" + name);
    if (now == bytes) continue;
    FUZZ_CHECK(read.count(name) == 0);
    FUZZ_CHECK(NamesFile(output, name));
    made[name] = now;
    replacedSource = name;
  }
  if (const char* keep = std::getenv("TZ_DOCUMENT_RUN_KEEP"); keep != nullptr && !single) {
    // For a look at a case: the threaded way's directory as the run left it.
    std::error_code ec;
    fs::remove_all(keep, ec);
    fs::copy(dir, keep, fs::copy_options::recursive, ec);
  }
  const bool listed = run.Status == 0 || run.Status == 8;
  if (!listed) {
    // A run that fails leaves what was there before it as it was.
    FUZZ_CHECK(made == before && replacedSource.empty());
    made.clear();
  }
  if (listed) {
    // The listing, and for a web page at most its folder of parts with the run's folder in it:
    // nothing else stays.
    std::size_t folders = 0;
    std::size_t outside = 0;
    std::string listing;
    std::vector<std::string> folderPaths;
    for (const auto& [path, bytes] : made) {
      if (bytes == DirectoryMark) {
        ++folders;
        folderPaths.push_back(path);
        continue;
      }
      bool inFolder = false;
      for (const auto& [other, what] : made)
        inFolder = inFolder || (what == DirectoryMark && path.rfind(other + "/", 0) == 0);
      if (!inFolder) {
        ++outside;
        listing = path;
      }
    }
    FUZZ_CHECK(outside == 1);
    FUZZ_CHECK(folders <= (mode.Format == FormatHtml ? 2u : 0u));
    FUZZ_CHECK(folders < 2 || folderPaths[1].rfind(folderPaths[0] + "/", 0) == 0);
    FUZZ_CHECK(NamesFile(output, listing));
    const std::string& bytes = made[listing];
    if (mode.Format == FormatPdf) {
      FUZZ_CHECK(bytes.rfind("%PDF-", 0) == 0);
      const std::size_t end = bytes.rfind("%%EOF");
      FUZZ_CHECK(end != std::string::npos &&
                 bytes.find_first_not_of("\r\n", end + 5) == std::string::npos);
    }
    if (mode.Format == FormatHtml) CheckLinks(dir, made);
  }
  Way w;
  w.Status = run.Status;
  w.Said = run.Said;
  w.Made = WithFoldersNumbered(made);
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string prog = ScratchDir() + "/prog/";
  fs::create_directories(prog);
  for (const char* name : {"tz-olm.rsv", "tz-olm-modern.rsv"})
    fs::copy_file(std::string(TZ_DATA_DIR) + "/" + name, prog + name);
  PrepareBatchListing(prog);
  SetListingDate(1990, 8, 4);
  // The fonts are looked up once here, not in every child.
  std::string regular, bold, problem;
  FindPdfFonts(regular, bold, problem);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > MaxInput || size < 12) return -1;
  const uint8_t* settings = data;
  Mode mode;
  mode.Format = Formats[data[9] & 3];
  mode.Modern = data[9] & 4;
  mode.Earlier = data[9] & 8;
  mode.PartLines = data[10] % 40 + 1;
  const std::string output = OutputNames[data[11] % (sizeof OutputNames / sizeof OutputNames[0])];
  data += 12;
  size -= 12;
  const Files files = TakeFiles(data, size, "MAIN.PAS", FileNames, MaxFiles, MaxFileBytes);
  const std::string dir = ScratchDir() + "/case";
  Way threaded = OneWay(false, dir, files, settings, mode, output);
  Way single = OneWay(true, dir, files, settings, mode, output);
  if (threaded.Status == 101 && single.Status == 101) {
    KeepOnlyTheFailureReports(threaded.Said, single.Said);
  }
  if (threaded.Status != single.Status || threaded.Said != single.Said ||
      threaded.Made != single.Made) {
    std::fprintf(stderr, "threaded: status %d, %zu files, said:\n%s\n", threaded.Status,
                 threaded.Made.size(), threaded.Said.substr(0, 2000).c_str());
    std::fprintf(stderr, "single: status %d, %zu files, said:\n%s\n", single.Status,
                 single.Made.size(), single.Said.substr(0, 2000).c_str());
    SayDifferences(threaded.Made, single.Made, "threaded", "single");
    FuzzFail("the threaded and the single-threaded run differ");
  }
  if (std::getenv("TZ_DOCUMENT_RUN_SAY") != nullptr) {
    std::fprintf(stderr, "format %d%s%s, status %d, %zu files made\n", mode.Format,
                 mode.Modern ? ", modern" : "", mode.Earlier ? ", over an earlier listing" : "",
                 threaded.Status, threaded.Made.size());
  }
  return 0;
}
