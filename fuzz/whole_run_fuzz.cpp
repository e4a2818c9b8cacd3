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
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/batch.h"
#include "fuzz/fuzz_support.h"
#include "listing/listing_writer.h"
#include "listing/xref.h"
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

struct Outcome {
  int Status = -1;  // exit status, or 1000 + signal
  std::string Said;
  std::string Listing;
  bool HaveListing = false;
};

void ApplySettings(const uint8_t* s) {
  SetDefaultSettings();
  Settings.Cpi = s[0];
  Settings.CharsPerLine = s[1];
  Settings.LinesPerInch = s[2];
  Settings.LinesPerPage = s[3];
  Settings.TabSize = s[4];
  Settings.CodeIndentation = s[5];
  Settings.PrinterModel = s[6] % 5;
  Settings.LowerCase = s[7] & 0x01;
  Settings.Capitalize = s[7] & 0x02;
  Settings.Bold = s[7] & 0x04;
  Settings.Underline = s[7] & 0x08;
  Settings.ConnectBeginEnd = s[7] & 0x10;
  Settings.IncludeFiles = (s[7] & 0x20) == 0;  // mostly on: the includes are the point here
  Settings.UnitFiles = (s[7] & 0x40) == 0;
  Settings.CrossReference = s[7] & 0x80;
  Settings.LineNumbers = s[8] & 0x01;
  Settings.IndentationNumbering = s[8] & 0x02;
  Settings.PageBreaksHeaders = s[8] & 0x04;
  if (Settings.Capitalize && Settings.LowerCase) Settings.LowerCase = false;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs the listing in a child process in dir; what it wrote to standard error and its status.
Outcome RunInChild(bool single, const std::string& dir, const uint8_t* settings,
                   const std::string& output) {
  Outcome o;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) FuzzFail("no pipe");
  pid_t pid = fork();
  if (pid < 0) FuzzFail("no fork");
  if (pid == 0) {
    close(pipeFds[0]);
    dup2(pipeFds[1], STDERR_FILENO);
    if (chdir(dir.c_str()) != 0) _exit(120);
    struct rlimit bound = {ListingBound, ListingBound};
    setrlimit(RLIMIT_FSIZE, &bound);
    signal(SIGXFSZ, SIG_IGN);
    alarm(60);  // a safety net against a hang, not a measurement
    ApplySettings(settings);
    ResetPrinterTable();
    SelectPrinterCodes();
    SetRunLayout(single ? RunLayout::OneThread : RunLayout::Pipeline);
    SetXrefPrintHelpers(single ? 0 : 3);
    const bool written = ListingRun("MAIN.PAS", output);
    const bool lost = XrefLossesSoFar().Any();
    std::fflush(nullptr);
    _exit(!written ? 2 : lost ? 8 : 0);
  }
  close(pipeFds[1]);
  char buf[4096];
  for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    o.Said.append(buf, static_cast<std::size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  o.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  return o;
}

using Files = std::vector<std::pair<std::string, std::string>>;

void MakeDirectory(const std::string& dir, const Files& files) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir + "/sub");
  for (const auto& [name, bytes] : files) {
    std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

// The files under dir (and dir/sub) that were opened without writing and closed again: those
// the run read. Watched from before the run starts; the events are taken once it has ended.
class ReadWatch {
 public:
  explicit ReadWatch(const std::string& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0) FuzzFail("no inotify");
    for (const char* sub : {"", "sub"}) {
      const std::string path = *sub == 0 ? dir : dir + "/" + sub;
      const int wd = inotify_add_watch(fd_, path.c_str(), IN_CLOSE_NOWRITE);
      if (wd < 0) FuzzFail("no inotify watch");
      dirs_.emplace_back(wd, *sub == 0 ? std::string() : std::string(sub) + "/");
    }
  }
  ~ReadWatch() { close(fd_); }
  std::set<std::string> Read() {
    std::set<std::string> read;
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
      for (char* p = buf; p < buf + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        if (e->len > 0 && (e->mask & IN_ISDIR) == 0) {
          for (const auto& [wd, prefix] : dirs_)
            if (wd == e->wd) read.insert(prefix + e->name);
        }
        p += sizeof(inotify_event) + e->len;
      }
    }
    return read;
  }

 private:
  int fd_;
  std::vector<std::pair<int, std::string>> dirs_;
};

// Whether the output name, its letters folded, names the file rel (as the run resolves it).
bool NamesFile(const std::string& output, const std::string& rel) {
  if (output.size() != rel.size()) return false;
  for (std::size_t i = 0; i < rel.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(output[i])) !=
        std::toupper(static_cast<unsigned char>(rel[i])))
      return false;
  return true;
}

// Every regular file under dir but the sources: what the run made (the listing, at most one).
std::vector<std::string> MadeFiles(const std::string& dir, const Files& files) {
  std::vector<std::string> made;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file() && !e.is_symlink()) continue;
    const std::string rel = fs::relative(e.path(), dir).string();
    bool source = false;
    for (const auto& f : files) source = source || f.first == rel;
    if (!source) made.push_back(rel);
  }
  return made;
}

Outcome OneWay(bool single, const std::string& dir, const Files& files, const uint8_t* settings,
               const std::string& output) {
  MakeDirectory(dir, files);
  ReadWatch watch(dir);
  Outcome o = RunInChild(single, dir, settings, output);
  const std::set<std::string> read = watch.Read();
  std::vector<std::string> made = MadeFiles(dir, files);
  for (const auto& [name, bytes] : files) {
    FUZZ_CHECK(fs::is_regular_file(dir + "/" + name));
    if (ReadFile(dir + "/" + name) == bytes) continue;
    // No source of the run is ever written; a file it did not read may be its output, which
    // replaces it.
    FUZZ_CHECK(read.count(name) == 0);
    FUZZ_CHECK(NamesFile(output, name));
    made.push_back(name);
  }
  FUZZ_CHECK(made.size() <= 1);  // the listing, and no temporary beside it
  if (!made.empty()) {
    o.HaveListing = true;
    o.Listing = ReadFile(dir + "/" + made[0]);
    o.Listing += "\n@" + made[0];  // under the same name, too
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
  Files files;
  auto takeFile = [&](const std::string& name) {
    std::size_t len = TakeByte(data, size);
    len |= static_cast<std::size_t>(TakeByte(data, size)) << 8;
    len = std::min({len, size, MaxFileBytes});
    for (const auto& f : files) {
      if (f.first == name) {  // a name given twice: the first stands
        data += len;
        size -= len;
        return;
      }
    }
    files.emplace_back(name, std::string(reinterpret_cast<const char*>(data), len));
    data += len;
    size -= len;
  };
  takeFile("MAIN.PAS");
  while (size > 0 && files.size() < MaxFiles) {
    takeFile(FileNames[TakeByte(data, size) % (sizeof FileNames / sizeof FileNames[0])]);
  }
  const std::string dir = ScratchDir() + "/case";
  Outcome threaded = OneWay(false, dir, files, settings, output);
  Outcome single = OneWay(true, dir, files, settings, output);
  if (threaded.Status == 101 && single.Status == 101) {
    // Stopped at the bound: the messages shown before the failed write depend on how far each
    // way had read ahead; the report of the failure itself must agree.
    auto report = [](const std::string& said) { return said.substr(said.rfind("Runtime error")); };
    FUZZ_CHECK(threaded.Said.find("Runtime error") != std::string::npos);
    FUZZ_CHECK(single.Said.find("Runtime error") != std::string::npos);
    threaded.Said = report(threaded.Said);
    single.Said = report(single.Said);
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
