/*
 * Lays out a directory of sources from fuzz input, runs a body on it in a forked child, and
 * describes the outcome so that two runs can be compared. TakeFiles feeds MakeDirectory;
 * RunInChild then returns status, standard error and coverage, while a ReadWatch set up beforehand
 * collects the files that were read. MadeEntries gathers what the run left, WithFoldersNumbered
 * evens out folder names, and SayDifferences prints where two such maps disagree.
 */
#include "fuzz/run_support.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/fuzz_support.h"
#include "settings/session.h"

namespace fs = std::filesystem;

Files TakeFiles(const uint8_t*& data, std::size_t& size, const std::string& mainName,
                const std::vector<std::string>& names, std::size_t maxFiles, std::size_t maxBytes) {
  Files files;
  auto takeFile = [&](const std::string& name) {
    std::size_t len = TakeByte(data, size);
    // The low byte comes first: bytes 2 and 1 give 2 + 256 = 258. The length is then cut to what
    // is left of the input, so the copy below cannot run past its end.
    len |= static_cast<std::size_t>(TakeByte(data, size)) << 8;
    len = std::min({len, size, maxBytes});
    bool given = false;
    for (const auto& f : files) given = given || f.first == name;
    // The bytes of a repeated name are still consumed below, so the next record starts in the
    // right place.
    if (!given) files.emplace_back(name, std::string(reinterpret_cast<const char*>(data), len));
    data += len;
    size -= len;
  };
  // The main file is taken even from empty input, and then has no bytes. Each turn of the loop
  // after it uses up at least the name byte, so the loop ends; names must not be empty if the loop
  // is to run.
  takeFile(mainName);
  while (size > 0 && files.size() < maxFiles) takeFile(names[TakeByte(data, size) % names.size()]);
  return files;
}

void MakeDirectory(const std::string& dir, const std::vector<std::string>& subdirs,
                   const Files& files) {
  std::error_code ec;
  // Anything left from an earlier run would otherwise turn up in MadeEntries as made by this one.
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  for (const std::string& sub : subdirs) fs::create_directories(dir + "/" + sub);
  for (const auto& [name, bytes] : files) {
    std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) FuzzFail("cannot write a source of the run");
  }
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void KeepOnlyTheFailureReports(std::string& a, std::string& b) {
  for (std::string* said : {&a, &b}) {
    // The last occurrence is taken, so the same words earlier in the output do not count.
    const std::size_t at = said->rfind("Runtime error");
    FUZZ_CHECK(at != std::string::npos);
    *said = said->substr(at);
  }
}

void ApplySettingsBytes(const uint8_t* s) {
  SetDefaultSettings();
  Settings().Cpi = s[0];
  Settings().CharsPerLine = s[1];
  Settings().LinesPerInch = s[2];
  Settings().LinesPerPage = s[3];
  Settings().TabSize = s[4];
  Settings().CodeIndentation = s[5];
  Settings().PrinterModel = s[6] % 5;
  Settings().LowerCase = s[7] & 0x01;
  Settings().Capitalize = s[7] & 0x02;
  Settings().Bold = s[7] & 0x04;
  Settings().Underline = s[7] & 0x08;
  Settings().ConnectBeginEnd = s[7] & 0x10;
  Settings().IncludeFiles = (s[7] & 0x20) == 0;  // mostly on: the includes are the point here
  Settings().UnitFiles = (s[7] & 0x40) == 0;
  Settings().CrossReference = s[7] & 0x80;
  Settings().LineNumbers = s[8] & 0x01;
  Settings().IndentationNumbering = s[8] & 0x02;
  Settings().PageBreaksHeaders = s[8] & 0x04;
  // When both bits are set, Capitalize wins.
  if (Settings().Capitalize && Settings().LowerCase) Settings().LowerCase = false;
}

ChildOutcome RunInChild(const std::string& dir, const std::function<int()>& body, rlim_t fileBound,
                        const std::string& stdoutPath) {
  PrepareChildCoverage();
  ChildOutcome o;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) FuzzFail("no pipe");
  // Text still in the stdio buffers would be copied by the fork and written by both processes.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) FuzzFail("no fork");
  if (pid == 0) {
    StartChildCoverage();
    close(pipeFds[0]);
    dup2(pipeFds[1], STDERR_FILENO);
    close(pipeFds[1]);
    const std::string out = stdoutPath.empty() ? std::string("/dev/null") : stdoutPath;
    const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Statuses 121 and 120 mark a failed set-up in the child, before body has run.
    if (outFd < 0) _exit(121);
    dup2(outFd, STDOUT_FILENO);
    close(outFd);
    if (chdir(dir.c_str()) != 0) _exit(120);
    struct rlimit bound = {fileBound, fileBound};
    setrlimit(RLIMIT_FSIZE, &bound);
    // With the signal ignored, a write past the bound fails with an error the program can report,
    // instead of killing the child.
    signal(SIGXFSZ, SIG_IGN);
    // The fuzzer's handler of its own timer is inherited, and on the alarm below it would end
    // the child at once as a timed-out input, with an ordinary status and none of the
    // program's ending: the run would seem to fail and leave its files. The child meets the
    // alarm as the program does, and its status says a signal ended it.
    signal(SIGALRM, SIG_DFL);
    alarm(60);  // a safety net against a hang, not a measurement
    const int status = body();
    std::fflush(nullptr);
    // _exit bypasses the exit functions that save coverage and flush the streams, so both are done
    // by hand. It also skips static destructors, which keeps the parent's scratch directory in
    // place.
    SaveChildCoverage();
    _exit(status);
  }
  // While the parent holds a write end, the read below never sees the end of the pipe and would
  // wait forever.
  close(pipeFds[1]);
  char buf[4096];
  // The pipe is drained before waitpid: a child that filled it would block in its write while the
  // parent waited for it to end.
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
  AddChildCoverage();
  // An exit with 3 gives 3; a child ended by signal 14 gives 1014, beyond any exit status.
  o.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  return o;
}

// Chooses only among the processors already allowed, and leaves the affinity alone if it cannot be
// read.
void UseProcessors(int count) {
  cpu_set_t have;
  CPU_ZERO(&have);
  if (sched_getaffinity(0, sizeof have, &have) != 0) return;
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &have)) cpus.push_back(c);
  if (cpus.empty()) return;
  // Children of fuzzers run side by side start at different processors.
  const std::size_t first = static_cast<std::size_t>(getpid()) % cpus.size();
  cpu_set_t use;
  CPU_ZERO(&use);
  for (int i = 0; i < count && i < static_cast<int>(cpus.size()); ++i)
    CPU_SET(cpus[(first + static_cast<std::size_t>(i)) % cpus.size()], &use);
  sched_setaffinity(0, sizeof use, &use);
}

// An inotify watch does not reach into subdirectories, so each gets its own, kept with the prefix
// that turns an event's bare name into a path relative to dir.
ReadWatch::ReadWatch(const std::string& dir, const std::vector<std::string>& subdirs)
    : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (fd_ < 0) FuzzFail("no inotify");
  std::vector<std::string> watched = {""};
  watched.insert(watched.end(), subdirs.begin(), subdirs.end());
  for (const std::string& sub : watched) {
    const std::string path = sub.empty() ? dir : dir + "/" + sub;
    const int wd = inotify_add_watch(fd_, path.c_str(), IN_CLOSE_NOWRITE);
    if (wd < 0) FuzzFail("no inotify watch");
    dirs_.emplace_back(wd, sub.empty() ? std::string() : sub + "/");
  }
}

ReadWatch::~ReadWatch() { close(fd_); }

std::set<std::string> ReadWatch::Read() {
  std::set<std::string> read;
  alignas(inotify_event) char buf[4096];
  // The descriptor is non-blocking, so the read fails once the queue is empty, and that ends the
  // loop. Events taken here are gone for the next call.
  for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
    for (char* p = buf; p < buf + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      if (e->len > 0 && (e->mask & IN_ISDIR) == 0) {
        for (const auto& [wd, prefix] : dirs_)
          if (wd == e->wd) read.insert(prefix + e->name);
      }
      // Records vary in length: the name follows the fixed part, and len counts its padding too.
      p += sizeof(inotify_event) + e->len;
    }
  }
  return read;
}

bool NamesFile(const std::string& name, const std::string& rel) {
  if (name.size() != rel.size()) return false;
  for (std::size_t i = 0; i < rel.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(name[i])) !=
        std::toupper(static_cast<unsigned char>(rel[i])))
      return false;
  return true;
}

// A path listed in files is left out by name alone, whatever bytes it now holds. A link to a
// directory is not taken as a directory, so it goes through the file branch.
std::map<std::string, std::string> MadeEntries(const std::string& dir,
                                               const std::vector<std::string>& subdirs,
                                               const Files& files) {
  std::map<std::string, std::string> made;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    if (e.is_directory() && !e.is_symlink()) {
      if (std::find(subdirs.begin(), subdirs.end(), rel) == subdirs.end())
        made[rel] = std::string(DirectoryMark);
      continue;
    }
    bool source = false;
    for (const auto& f : files) source = source || f.first == rel;
    if (!source) made[rel] = ReadWholeFile(e.path().string());
  }
  return made;
}

std::map<std::string, std::string> WithFoldersNumbered(
    const std::map<std::string, std::string>& made) {
  std::vector<std::pair<std::string, std::string>> folders;  // the base name, its stand-in
  for (const auto& [path, bytes] : made) {
    if (bytes != DirectoryMark) continue;
    const std::size_t slash = path.rfind('/');
    // The map is sorted by path, so numbers follow path order: if "out/x17" is the first folder,
    // "x17" becomes "<folder 1>".
    folders.emplace_back(path.substr(slash == std::string::npos ? 0 : slash + 1),
                         "<folder " + std::to_string(folders.size() + 1) + ">");
  }
  auto replaced = [&](std::string text) {
    for (const auto& [name, standIn] : folders) {
      for (std::size_t at = text.find(name); at != std::string::npos;
           at = text.find(name, at + standIn.size()))
        text.replace(at, name.size(), standIn);
    }
    return text;
  };
  std::map<std::string, std::string> numbered;
  for (const auto& [path, bytes] : made)
    numbered[replaced(path)] = bytes == DirectoryMark ? bytes : replaced(bytes);
  return numbered;
}

void SayDifferences(const std::map<std::string, std::string>& a,
                    const std::map<std::string, std::string>& b, const char* aName,
                    const char* bName) {
  auto shown = [](const std::string& bytes, std::size_t at) {
    std::string out;
    for (std::size_t i = at; i < bytes.size() && i < at + 48; ++i) {
      char hex[4];
      // The cast keeps a byte above 127 to two digits; a negative char would be widened and print
      // as more.
      std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[i]));
      out += hex;
    }
    return out;
  };
  for (const auto& [path, bytes] : a) {
    auto other = b.find(path);
    if (other == b.end()) {
      std::fprintf(stderr, "only %s: %s\n", aName, path.c_str());
      continue;
    }
    if (other->second == bytes) continue;
    // Stops at the first unequal byte, or at the shorter length when one is the start of the
    // other: "abc" and "abcd" give 3, and the shorter side then shows nothing.
    std::size_t at = 0;
    while (at < bytes.size() && at < other->second.size() && bytes[at] == other->second[at]) ++at;
    if (const char* keep = std::getenv("TZ_FUZZ_KEEP_DIFFERENCES"); keep != nullptr) {
      // Both versions, for a closer look: KEEP/aName.N and KEEP/bName.N, N the file's order.
      for (const auto& [name, version] :
           {std::pair(aName, &bytes), std::pair(bName, &other->second)}) {
        std::ofstream out(std::string(keep) + "/" + name + "." +
                              std::to_string(std::distance(a.begin(), a.find(path))),
                          std::ios::binary);
        out << *version;
      }
    }
    std::fprintf(stderr, "differs: %s (%zu and %zu bytes), from byte %zu:\n  %s: %s\n  %s: %s\n",
                 path.c_str(), bytes.size(), other->second.size(), at, aName,
                 shown(bytes, at).c_str(), bName, shown(other->second, at).c_str());
  }
  for (const auto& [path, bytes] : b)
    if (a.count(path) == 0) std::fprintf(stderr, "only %s: %s\n", bName, path.c_str());
}
