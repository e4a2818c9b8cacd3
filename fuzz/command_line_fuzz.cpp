// The command line: options and names from the input, run as the program runs the batch entry
// (BatchMain, in a child process of its own whose program directory, home and data places are
// in the case's directory), over a directory of sources, a settings file and the program's
// data files. It is run on several processors and on one; both must end with the same status,
// say the same, write the same to standard output and leave the same files (a web page's
// folder compared by its order, not by its name). Of each run: it ends by itself, with a
// status of the documented kinds, and says why when it fails; what it says is the program's
// own messages, one a line; no file the run read is written but a settings file it was asked
// to save; and no hidden file stays behind that no argument named.
//
// Every argument stays inside the case's directory: a '/' or '\' that could begin an absolute
// name becomes '_', and so does the second full stop of "..".
//
// Input: a flags byte (bit 0 standard input is the main file, else empty; bit 1 an invalid
// SOURCE_DATE_EPOCH; bit 2 standard output closed; bit 3 standard input closed), the
// arguments, one a line, up to a NUL byte, then files: the main file first, then records of a
// name byte and the file; each file is a length (two bytes, little-endian, at most 4096) and
// its bytes.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/batch.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/run_support.h"
#include "platform/files.h"
#include "platform/memory.h"

#ifndef TZ_DATA_DIR
#error "TZ_DATA_DIR names the folder of the shipped data files"
#endif

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MaxInput = 1 << 14;
constexpr std::size_t MaxFileBytes = 4096;
constexpr std::size_t MaxFiles = 8;
constexpr std::size_t MaxArguments = 16;
constexpr std::size_t MaxArgumentBytes = 300;
constexpr rlim_t ListingBound = 4 << 20;
constexpr int ThreadedProcessors = 6;

const std::vector<std::string> FileNames = {
    "Defs.Inc",        "UnitA.pas", "sub/Other.pas", "my.cfg",
    "prog/tz-olm.cfg", "OUT.LST",   "page.html",     "x.pp"};
const std::vector<std::string> SubDirs = {"sub", "prog"};
const char* const DataFiles[] = {"tz-olm.rsv", "tz-olm-modern.rsv"};

// The statuses the batch entry documents.
const std::set<int> Statuses = {0, 1, 2, 3, 5, 8, 100, 101, 103, 106, 203};
// Those that are run-time errors, whose number the message gives.
const std::set<int> ErrorNumbers = {3, 5, 100, 101, 103, 106, 203};

std::string InsideTheCase(std::string arg) {
  for (std::size_t at = arg.find(".."); at != std::string::npos; at = arg.find("..", at))
    arg[at + 1] = '_';
  const bool shortOptions = arg.size() > 1 && arg[0] == '-' && arg[1] != '-';
  for (std::size_t i = 0; i < arg.size(); ++i) {
    if (arg[i] != '/' && arg[i] != '\\') continue;
    const char before = i == 0 ? '\0' : arg[i - 1];
    // The start of the argument, of an option's value, of the value of a bundled -o.
    if (i == 0 || before == '=' || (shortOptions && before == 'o')) arg[i] = '_';
  }
  return arg;
}

struct Case {
  uint8_t Flags = 0;
  std::vector<std::string> Arguments;
  Files Sources;  // those of the input, then the program's data files
};

struct Run {
  int Status = -1;
  std::string Said;
  std::string Written;  // standard output
  std::map<std::string, std::string> Made;
};

std::string CaseDir() { return ScratchDir() + "/case"; }

int RunBatch(const Case& c) {
  const std::string dir = CaseDir();
  setenv("HOME", (dir + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  setenv("XDG_DATA_DIRS", (dir + "/share").c_str(), 1);
  // A cache a library may keep (the fonts') is no file of the run.
  setenv("XDG_CACHE_HOME", (ScratchDir() + "/cache").c_str(), 1);
  setenv("SOURCE_DATE_EPOCH", (c.Flags & 2) != 0 ? "the fourth" : "649728000", 1);
  unsetenv("TERM");
  const int in = (c.Flags & 1) != 0 ? open("MAIN.PAS", O_RDONLY) : open("/dev/null", O_RDONLY);
  if (in >= 0) {
    dup2(in, STDIN_FILENO);
    close(in);
  }
  if ((c.Flags & 4) != 0) close(STDOUT_FILENO);
  if ((c.Flags & 8) != 0) close(STDIN_FILENO);
  std::vector<std::string> args = {"tz-olm"};
  args.insert(args.end(), c.Arguments.begin(), c.Arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // As main does before it.
  ReserveOnlyWhatIsUsed();
  return BatchMain(static_cast<int>(args.size()), argv.data(), dir + "/prog/");
}

Run RunOnce(const Case& c, bool single) {
  const std::string dir = CaseDir();
  MakeDirectory(dir, SubDirs, c.Sources);
  ReadWatch watch(dir, SubDirs);
  const std::string out = ScratchDir() + "/stdout";
  const ChildOutcome child = RunInChild(
      dir,
      [&] {
        UseProcessors(single ? 1 : ThreadedProcessors);
        return RunBatch(c);
      },
      ListingBound, out);
  const std::set<std::string> read = watch.Read();
  Run r;
  r.Status = child.Status;
  r.Said = child.Said;
  r.Written = ReadWholeFile(out);
  FUZZ_CHECK(r.Status < 1000);  // a run ends by itself
  FUZZ_CHECK(Statuses.count(r.Status) == 1);
  if (r.Status != 0) FUZZ_CHECK(!r.Said.empty());
  if (ErrorNumbers.count(r.Status) == 1)
    FUZZ_CHECK(r.Said.find("(error " + std::to_string(r.Status) + ")") != std::string::npos);
  // The program's own messages, whole lines, and nothing for a terminal.
  FUZZ_CHECK(r.Said.empty() || r.Said.back() == '\n');
  for (std::size_t at = 0; at < r.Said.size();) {
    const std::size_t end = r.Said.find('\n', at);
    const std::string_view line(r.Said.data() + at, end - at);
    FUZZ_CHECK(line.rfind("tz-olm: ", 0) == 0 || line.rfind("Try 'tz-olm --help'", 0) == 0);
    at = end + 1;
  }
  FUZZ_CHECK(r.Said.find('\033') == std::string::npos);

  bool saving = false;
  for (const std::string& a : c.Arguments) saving = saving || a.rfind("--sa", 0) == 0;
  std::map<std::string, std::string> made = MadeEntries(dir, SubDirs, c.Sources);
  for (const auto& [name, bytes] : c.Sources) {
    FUZZ_CHECK(fs::exists(fs::symlink_status(dir + "/" + name)));
    const std::string now =
        fs::is_regular_file(dir + "/" + name) ? ReadWholeFile(dir + "/" + name) : std::string();
    if (now == bytes) continue;
    if (read.count(name) == 1) {
      // Read and written: only a settings file the run was asked to save.
      if (!saving || name.size() < 4 || name.substr(name.size() - 4) != ".cfg") {
        std::fprintf(stderr, "%s was read by the run and then written\n", name.c_str());
        FuzzFail("a file the run read was written");
      }
    }
    made[name] = now;
  }
  for (const auto& [path, bytes] : made) {
    const std::string base =
        path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    if (base[0] != '.') continue;
    bool named = false;
    for (const std::string& a : c.Arguments) {
      std::string upper = a;
      std::string want = base;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      for (char& ch : want) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      named = named || upper.find(want) != std::string::npos;
    }
    if (!named) {
      std::fprintf(stderr, "%s stayed behind\n", path.c_str());
      FuzzFail("a hidden file no argument named stayed behind");
    }
  }
  r.Made = WithFoldersNumbered(made);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > MaxInput || size < 2) return -1;
  Case c;
  c.Flags = TakeByte(data, size);
  const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const std::size_t argBytes = end == nullptr ? size : static_cast<std::size_t>(end - data);
  const std::string_view text(reinterpret_cast<const char*>(data), argBytes);
  for (std::size_t at = 0; at <= text.size() && c.Arguments.size() < MaxArguments;) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    c.Arguments.push_back(
        InsideTheCase(std::string(text.substr(at, std::min(nl - at, MaxArgumentBytes)))));
    at = nl + 1;
  }
  if (argBytes == 0) c.Arguments.clear();
  if (c.Arguments.empty()) return -1;  // without arguments the program is the full screen
  const std::size_t used = std::min(size, argBytes + 1);
  data += used;
  size -= used;
  c.Sources = TakeFiles(data, size, "MAIN.PAS", FileNames, MaxFiles, MaxFileBytes);
  for (const char* name : DataFiles)
    c.Sources.emplace_back(std::string("prog/") + name,
                           ReadWholeFile(std::string(TZ_DATA_DIR) + "/" + name));

  Run threaded = RunOnce(c, false);
  Run single = RunOnce(c, true);
  if (threaded.Status == 101 && single.Status == 101) {
    // Stopped at the bound: the messages shown before the failed write depend on how far each
    // way had read ahead; the report of the failure itself, the last line, must agree.
    auto lastLine = [](const std::string& said) {
      const std::size_t start = said.rfind('\n', said.size() - 2);
      return start == std::string::npos ? said : said.substr(start + 1);
    };
    threaded.Said = lastLine(threaded.Said);
    single.Said = lastLine(single.Said);
  }
  if (threaded.Status != single.Status || threaded.Said != single.Said ||
      threaded.Written != single.Written || threaded.Made != single.Made) {
    std::fprintf(stderr, "several processors: status %d, %zu files, said:\n%s\n", threaded.Status,
                 threaded.Made.size(), threaded.Said.substr(0, 2000).c_str());
    std::fprintf(stderr, "one processor: status %d, %zu files, said:\n%s\n", single.Status,
                 single.Made.size(), single.Said.substr(0, 2000).c_str());
    SayDifferences(threaded.Made, single.Made, "several", "one");
    if (threaded.Written != single.Written) std::fprintf(stderr, "standard output differs\n");
    FuzzFail("the run on several processors and the run on one differ");
  }
  if (std::getenv("TZ_COMMAND_LINE_SAY") != nullptr) {
    std::fprintf(stderr, "%zu arguments, status %d, %zu files made, said:\n%s", c.Arguments.size(),
                 threaded.Status, threaded.Made.size(), threaded.Said.c_str());
  }
  return 0;
}
