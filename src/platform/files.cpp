#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "text/char_class.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string WithSlashes(std::string_view name) {
  std::string s(name);
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return s;
}

// "dir" + "/" + "entry", without doubling the slash of "/" and without "./" for relative names.
std::string Join(const std::string& dir, std::string_view entry) {
  if (dir.empty()) return std::string(entry);
  if (dir.back() == '/') return dir + std::string(entry);
  return dir + "/" + std::string(entry);
}

// Directory listings read for case-blind lookups. A run asks for many names that do not
// exist (every word of a USES clause is looked for as a unit source), so a listing is kept
// while its directory's time stamp is unchanged. A directory changed less than a tenth of a
// second before it was read is read again next time: a further change within the same clock
// tick as the last one would not show in the time stamp.
struct DirEntry {
  std::string Folded;  // the name in small letters, the key of the search
  std::string Name;
};
bool FoldedBefore(const DirEntry& a, const DirEntry& b) {
  return a.Folded != b.Folded ? a.Folded < b.Folded : a.Name < b.Name;
}
std::string Folded(std::string_view name) {
  std::string s(name);
  for (char& c : s) c = LowCase(c);
  return s;
}

struct DirListing {
  std::string Path;
  dev_t Dev = 0;
  ino_t Ino = 0;
  timespec Mtime{};
  std::vector<DirEntry> Entries;  // sorted by folded name, then by name
};
constexpr std::size_t MaxListings = 32;

// What the file layer keeps from call to call: the directory listings of the case-blind
// look-ups, the listing being written (which the run must never read back), the files the run
// has read, and the names of the standard streams.
struct FileLayerState {
  std::mutex ListingsLock;  // the listing run looks up names from two threads
  std::vector<DirListing> Listings;
  bool HaveForbidden = false;
  dev_t ForbiddenDev = 0;
  ino_t ForbiddenIno = 0;
  std::mutex ReadFilesLock;  // files are opened on more than one thread of a run
  std::set<std::pair<dev_t, ino_t>> ReadFiles;
  StandardStreamNames Streams;
};
// The file layer's functions (names resolved, files opened and noted, the listing kept from
// being read) are called from every module and from several threads of a run, and none of those
// callers holds an object of the run to hand them; it is set at a run's start and guarded by its
// locks during it.
// Global: reached by the file functions of every module and thread, which are given no object.
FileLayerState Files;

const std::vector<DirEntry>* ListDirectory(const std::string& dir, std::vector<DirEntry>& scratch) {
  const char* path = dir.empty() ? "." : dir.c_str();
  struct stat st;
  if (stat(path, &st) != 0) return nullptr;
  for (const DirListing& l : Files.Listings) {
    if (l.Path == dir && l.Dev == st.st_dev && l.Ino == st.st_ino &&
        l.Mtime.tv_sec == st.st_mtim.tv_sec && l.Mtime.tv_nsec == st.st_mtim.tv_nsec)
      return &l.Entries;
  }
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  DIR* d = opendir(path);
  if (d == nullptr) return nullptr;
  scratch.clear();
  while (dirent* e = readdir(d)) scratch.push_back(DirEntry{Folded(e->d_name), e->d_name});
  closedir(d);
  std::sort(scratch.begin(), scratch.end(), FoldedBefore);
  const long long age =
      (now.tv_sec - st.st_mtim.tv_sec) * 1000000000LL + (now.tv_nsec - st.st_mtim.tv_nsec);
  if (age < 100000000LL) return &scratch;
  std::vector<DirListing>& listings = Files.Listings;
  if (listings.size() == MaxListings) listings.erase(listings.begin());
  listings.push_back(DirListing{dir, st.st_dev, st.st_ino, st.st_mtim, std::move(scratch)});
  return &listings.back().Entries;
}

// The entry of dir that is `component` under some letter case: the exact name when it exists,
// else the smallest case-blind match in byte order. Empty when there is none. The directory's
// listing answers (one look at the directory's time stamp when it is kept); a directory that
// cannot be listed is asked for the exact name only.
std::string MatchEntry(const std::string& dir, std::string_view component) {
  if (component == "." || component == "..") {
    return Exists(Join(dir, component)) ? std::string(component) : std::string();
  }
  std::vector<DirEntry> scratch;
  std::lock_guard<std::mutex> lock(Files.ListingsLock);
  const std::vector<DirEntry>* entries = ListDirectory(dir, scratch);
  if (entries == nullptr) {
    return Exists(Join(dir, component)) ? std::string(component) : std::string();
  }
  const std::string key = Folded(component);
  auto first =
      std::lower_bound(entries->begin(), entries->end(), key,
                       [](const DirEntry& e, const std::string& k) { return e.Folded < k; });
  const std::string* best = nullptr;
  for (auto it = first; it != entries->end() && it->Folded == key; ++it) {
    if (it->Name == component) return it->Name;
    if (best == nullptr) best = &it->Name;  // the smallest: the entries are in name order
  }
  return best ? *best : std::string();
}

// Splits a name (backslashes already turned into slashes) into its leading "/" (if any), its
// directory components and its last component.
struct SplitName {
  std::string Root;
  std::vector<std::string_view> Dirs;
  std::string_view Last;
};

SplitName Split(const std::string& path) {
  SplitName out;
  std::size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    out.Root = "/";
    i = 1;
  }
  std::vector<std::string_view> parts;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) parts.emplace_back(path.data() + i, j - i);
    i = j + 1;
  }
  if (!parts.empty()) {
    out.Last = parts.back();
    parts.pop_back();
  }
  out.Dirs = std::move(parts);
  return out;
}

// Resolves the directory part; false when some directory of it does not exist.
bool ResolveDirs(const SplitName& parts, std::string& dir) {
  dir = parts.Root;
  for (std::string_view component : parts.Dirs) {
    std::string entry = MatchEntry(dir, component);
    if (entry.empty()) return false;
    dir = Join(dir, entry);
    if (!IsDirectory(dir)) return false;
  }
  return true;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string DirectoryOf(std::string_view path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace

std::string ResolveExisting(std::string_view name) {
  if (name.empty()) return {};
  std::string path = WithSlashes(name);
  // A name with a directory part is most often right as it stands. A bare name is looked up
  // in the current directory's listing: a run asks for many bare names that are not there.
  if (path.find('/') != std::string::npos && Exists(path)) return path;
  SplitName parts = Split(path);
  if (parts.Last.empty()) return {};
  std::string dir;
  if (!ResolveDirs(parts, dir)) return {};
  std::string entry = MatchEntry(dir, parts.Last);
  if (entry.empty()) return {};
  return Join(dir, entry);
}

std::string ResolveForCreate(std::string_view name) {
  if (name.empty()) return {};
  std::string path = WithSlashes(name);
  SplitName parts = Split(path);
  if (parts.Last.empty()) return {};
  std::string dir;
  if (!ResolveDirs(parts, dir)) return {};
  std::string entry = MatchEntry(dir, parts.Last);
  if (entry.empty()) {
    entry.assign(parts.Last);
    for (char& c : entry) c = LowCase(c);
  }
  return Join(dir, entry);
}

bool FileExists(std::string_view name) {
  std::string path = ResolveExisting(name);
  if (path.empty()) return false;
  struct stat st;
  // Looked at before opening, so that a FIFO or device is never opened.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !IsForbiddenForReading(fd);
  close(fd);
  return ok;
}

bool ReadRegularFile(const std::string& path, std::string& bytes) {
  // Looked at before opening, so that a device is never opened, and opened without waiting, so
  // that a FIFO put in the file's place meanwhile does not wait for a writer.
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  int fd = -1;
  if (S_ISREG(st.st_mode)) fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (S_ISREG(st.st_mode) && fd < 0) return false;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    errno = EINVAL;
    return false;
  }
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      close(fd);
      errno = err;
      return false;
    }
    if (n == 0) break;  // cut short meanwhile: what is there
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  close(fd);
  return true;
}

bool SameFile(std::string_view a, std::string_view b) {
  std::string pa = ResolveExisting(a);
  std::string pb = ResolveExisting(b);
  if (pa.empty() || pb.empty()) return false;
  struct stat sa, sb;
  if (stat(pa.c_str(), &sa) != 0 || stat(pb.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool OutputIsSource(std::string_view output, std::string_view input) {
  return SameFile(output, input);
}

void ForbidReading(int fd) {
  struct stat st;
  // Only a file can be read back; a terminal or pipe that is also the input is no loop.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    Files.HaveForbidden = false;
    return;
  }
  Files.HaveForbidden = true;
  Files.ForbiddenDev = st.st_dev;
  Files.ForbiddenIno = st.st_ino;
}

void AllowAllReading() { Files.HaveForbidden = false; }

bool IsForbiddenForReading(int fd) {
  if (!Files.HaveForbidden) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  return st.st_dev == Files.ForbiddenDev && st.st_ino == Files.ForbiddenIno;
}

StandardStreamNames& RunStreamNames() { return Files.Streams; }

std::string ExecutableDir() {
  std::vector<char> buf(256);
  while (true) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < buf.size()) {
      std::string path(buf.data(), static_cast<std::size_t>(n));
      std::size_t slash = path.rfind('/');
      if (slash == std::string::npos) return {};
      return path.substr(0, slash + 1);
    }
    buf.resize(buf.size() * 2);  // the link may have been cut: try again with more room
  }
}

namespace {

// The replacements under way, for the ending hooks: fixed records, so that a signal handler
// can read them. A slot's temporary name is set only while the name exists.
constexpr int ReplacementSlots = 8;
struct ReplacementSlot {
  std::atomic<int> State{0};  // 0 free, 1 being set up, 2 under way
  std::atomic<bool> Read{false};
  std::atomic<bool> Named{false};
  pid_t Owner = 0;
  bool HaveTarget = false;  // the target existed at the begin: its identity
  dev_t Dev = 0;
  ino_t Ino = 0;
  bool Unnamed = false;  // an unnamed file (O_TMPFILE): linked under Temp at the commit
  char Temp[PATH_MAX];
};
// What the ending signal handlers (AbandonAllReplacements) undo: the replacements under way, and
// the cleanup of other modules' unfinished outputs after the temporaries are gone.
struct EndingWork {
  ReplacementSlot Slots[ReplacementSlots];
  std::atomic<int> SlotsInUse{0};  // NoteFileRead skips the slots while it is 0
  std::atomic<void (*)()> Cleanup{nullptr};
};
// Global: read by the ending signal handlers, which take no argument.
EndingWork Ending;

}  // namespace

void SetEndingCleanup(void (*cleanup)()) { Ending.Cleanup.store(cleanup); }

void AbandonAllReplacements() {
  const pid_t self = getpid();
  for (ReplacementSlot& slot : Ending.Slots) {
    if (slot.State.load() == 2 && slot.Owner == self && slot.Named.load()) {
      slot.Named.store(false);
      unlink(slot.Temp);
    }
  }
  if (void (*cleanup)() = Ending.Cleanup.load()) cleanup();
}

namespace {

constexpr int EndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE, SIGALRM, SIGUSR1,
                                 SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,
                                 SIGSYS,  SIGABRT, SIGBUS,  SIGFPE,    SIGILL,  SIGSEGV};

void OnEndingSignal(int sig) {
  const int saved = errno;
  AbandonAllReplacements();
  // Then the signal's own default: it is blocked in here and arrives as soon as this returns
  // (a fault comes again from the instruction that made it).
  signal(sig, SIG_DFL);
  raise(sig);
  errno = saved;
}

void AtEnd() { AbandonAllReplacements(); }

// Once: the end hooks, and the handler for each ending signal nobody else handles or ignores
// (the full-screen program handles some itself and ends through quick_exit).
void WatchEnds() {
  static std::atomic<bool> done{false};
  if (done.exchange(true)) return;
  std::at_quick_exit(AtEnd);
  std::atexit(AtEnd);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnEndingSignal;
  sigfillset(&sa.sa_mask);
  for (int sig : EndingSignals) {
    struct sigaction now;
    if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_DFL &&
        (now.sa_flags & SA_SIGINFO) == 0) {
      sigaction(sig, &sa, nullptr);
    }
  }
}

int TakeSlot() {
  for (int i = 0; i < ReplacementSlots; ++i) {
    int expected = 0;
    if (Ending.Slots[i].State.compare_exchange_strong(expected, 1)) {
      ++Ending.SlotsInUse;
      return i;
    }
  }
  return -1;
}

void ReleaseSlot(int i) {
  Ending.Slots[i].Named.store(false);
  Ending.Slots[i].State.store(0);
  --Ending.SlotsInUse;
}

mode_t CreationMode() {
  static const mode_t mode = [] {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
  }();
  return mode;
}

// The path a write to path reaches: symbolic links followed to their end (a loop of them is
// left for the open to report).
std::string FollowLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    char to[PATH_MAX];
    ssize_t n = readlink(path.c_str(), to, sizeof to);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof to) return path;
    std::string next(to, static_cast<std::size_t>(n));
    if (next[0] != '/')
      next = Join(path.find('/') == std::string::npos ? std::string() : DirectoryOf(path), next);
    path = next;
  }
  return path;
}

// A fresh name beside the target, ".NAME.tz-olm-XXXXXX", into slot.Temp; false when too long.
bool TempName(ReplacementSlot& slot, const std::string& target, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  const std::string dir = DirectoryOf(target);
  std::size_t slash = target.find_last_of('/');
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.size() > 200) base.resize(200);  // the suffix must fit the name length
  const unsigned tag = (static_cast<unsigned>(getpid()) * 2654435761u) ^ (counter++ * 40503u) ^
                       attempt ^ static_cast<unsigned>(std::time(nullptr));
  int n = std::snprintf(slot.Temp, sizeof slot.Temp, "%s%s.%s.tz-olm-%06x", dir.c_str(),
                        dir.back() == '/' ? "" : "/", base.c_str(), tag & 0xFFFFFF);
  return n > 0 && static_cast<std::size_t>(n) < sizeof slot.Temp;
}

bool HaveProcFd() {
  static const bool have = access("/proc/self/fd", X_OK) == 0;
  return have;
}

}  // namespace

std::string WriteTarget(std::string_view name) {
  std::string path = ResolveForCreate(name);
  return path.empty() ? path : FollowLinks(path);
}

bool BeginReplacement(FileReplacement& r, std::string_view name) {
  r = FileReplacement();
  const std::string path = WriteTarget(name);
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  struct stat old;
  const bool exists = stat(path.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) {
    errno = EISDIR;
    return false;
  }
  r.Target = path;
  if (exists && !S_ISREG(old.st_mode)) {
    // A device or FIFO takes the bytes as they come.
    r.Fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    r.Direct = true;
    return r.Fd >= 0;
  }
  WatchEnds();
  const int i = TakeSlot();
  if (i < 0) {
    errno = EMFILE;
    return false;
  }
  ReplacementSlot& slot = Ending.Slots[i];
  slot.Read.store(false);
  slot.Named.store(false);
  slot.Owner = getpid();
  slot.HaveTarget = exists;
  slot.Dev = exists ? old.st_dev : 0;
  slot.Ino = exists ? old.st_ino : 0;
  const std::string dir = DirectoryOf(path);
  int fd = HaveProcFd() ? open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666) : -1;
  slot.Unnamed = fd >= 0;
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == ENOENT || errno == ENOTDIR)) {
    int err = errno;
    ReleaseSlot(i);
    errno = err;
    return false;
  }
  if (fd < 0) {
    // No unnamed files here: a named temporary, which the ending hooks remove.
    for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      if (!TempName(slot, path, attempt)) {
        errno = ENAMETOOLONG;
        break;
      }
      fd = open(slot.Temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, CreationMode());
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
      int err = errno;
      ReleaseSlot(i);
      errno = err;
      return false;
    }
    slot.Named.store(true);
  }
  slot.State.store(2);
  if (exists) {
    // The new file is the old one's: its owner where that can be kept, and its permissions.
    if (old.st_uid != geteuid() || old.st_gid != getegid())
      (void)fchown(fd, old.st_uid, old.st_gid);
    (void)fchmod(fd, old.st_mode & 07777);
  }
  r.Fd = fd;
  r.Slot = i;
  r.OldSize = exists ? static_cast<long long>(old.st_size) : 0;
  return true;
}

void AbandonReplacement(FileReplacement& r) {
  if (r.Fd >= 0) close(r.Fd);
  r.Fd = -1;
  if (r.Slot >= 0) {
    ReplacementSlot& slot = Ending.Slots[r.Slot];
    if (slot.Named.exchange(false)) unlink(slot.Temp);
    ReleaseSlot(r.Slot);
    r.Slot = -1;
  }
}

bool CommitReplacement(FileReplacement& r, bool durable) {
  if (r.Direct) {
    const int fd = r.Fd;
    r.Fd = -1;
    return close(fd) == 0 || errno == EINTR;
  }
  if (r.Slot < 0) {
    errno = EBADF;
    return false;
  }
  ReplacementSlot& slot = Ending.Slots[r.Slot];
  auto fail = [&] {
    const int err = errno;
    AbandonReplacement(r);
    errno = err;
    return false;
  };
  if (slot.Read.load()) {
    r.TargetRead = true;
    AbandonReplacement(r);
    return false;
  }
  if (durable && fsync(r.Fd) != 0) return fail();
  if (slot.Unnamed) {
    // A name of its own first: a link cannot take the place of an existing file.
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", r.Fd);
    bool linked = false;
    for (unsigned attempt = 0; attempt < 100 && !linked; ++attempt) {
      if (!TempName(slot, r.Target, attempt)) {
        errno = ENAMETOOLONG;
        return fail();
      }
      slot.Named.store(true);
      linked = linkat(AT_FDCWD, self, AT_FDCWD, slot.Temp, AT_SYMLINK_FOLLOW) == 0;
      if (!linked) {
        slot.Named.store(false);
        if (errno != EEXIST) return fail();
      }
    }
    if (!linked) return fail();
  }
  // A file system may report a failed write only here.
  const int fd = r.Fd;
  r.Fd = -1;
  if (close(fd) != 0 && errno != EINTR) return fail();
  if (rename(slot.Temp, r.Target.c_str()) != 0) return fail();
  slot.Named.store(false);
  ReleaseSlot(r.Slot);
  r.Slot = -1;
  if (durable) {
    int dirFd = open(DirectoryOf(r.Target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
      fsync(dirFd);
      close(dirFd);
    }
  }
  return true;
}

bool WasReadByRun(dev_t dev, ino_t ino) {
  std::lock_guard<std::mutex> lock(Files.ReadFilesLock);
  return Files.ReadFiles.count({dev, ino}) != 0;
}

void ForgetFilesRead() {
  std::lock_guard<std::mutex> lock(Files.ReadFilesLock);
  Files.ReadFiles.clear();
}

void NoteFileRead(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  {
    std::lock_guard<std::mutex> lock(Files.ReadFilesLock);
    Files.ReadFiles.insert({st.st_dev, st.st_ino});
  }
  if (Ending.SlotsInUse.load() == 0) return;
  for (ReplacementSlot& slot : Ending.Slots) {
    if (slot.State.load() == 2 && slot.HaveTarget && slot.Dev == st.st_dev &&
        slot.Ino == st.st_ino) {
      slot.Read.store(true);
    }
  }
}

bool WriteFileAtomically(std::string_view path, std::string_view bytes) {
  FileReplacement out;
  if (!BeginReplacement(out, path)) return false;
  if (!WriteAll(out.Fd, bytes.data(), bytes.size())) {
    const int err = errno;
    AbandonReplacement(out);
    errno = err;
    return false;
  }
  return CommitReplacement(out, true);
}

bool IsWritableDirectory(std::string_view dirName) {
  std::string dir(dirName);
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         access(dir.c_str(), W_OK | X_OK) == 0;
}

std::string UserConfigDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/tz-olm/";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config/tz-olm/";
  return "";
}

bool MakeDirectories(const std::string& dir) {
  for (std::size_t at = dir.find('/', 1); at != std::string::npos; at = dir.find('/', at + 1)) {
    std::string part = dir.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

std::string FindDataFile(std::string_view programDir, std::string_view name) {
  std::string beside = std::string(programDir) + std::string(name);
  if (FileExists(beside)) return beside;
  std::vector<std::string> dirs;
  // Without a program directory there is nothing for the relative place to be relative to.
  if (!programDir.empty()) dirs.push_back(std::string(programDir) + "../share/tz-olm/");
  const char* xdg = std::getenv("XDG_DATA_DIRS");
  std::string_view list = xdg != nullptr && xdg[0] != '\0' ? xdg : "/usr/local/share:/usr/share";
  while (!list.empty()) {
    std::size_t colon = list.find(':');
    std::string_view dir = list.substr(0, colon);
    list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    // Relative entries are to be ignored, as the base directory rules have it.
    if (dir.empty() || dir[0] != '/') continue;
    std::string d(dir);
    if (d.back() != '/') d += '/';
    dirs.push_back(d + "tz-olm/");
  }
  for (const std::string& dir : dirs) {
    std::string path = dir + std::string(name);
    if (FileExists(path)) return path;
  }
  return beside;
}

namespace {

// The seconds of $SOURCE_DATE_EPOCH: false when it is unset, or not a whole number of seconds
// from 0 to the year 9999.
bool EpochSeconds(const char* text, std::time_t& seconds) {
  if (text == nullptr || text[0] == '\0') return false;
  long long value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (!IsDigit(*p)) return false;
    value = value * 10 + (*p - '0');
    if (value > 253402300799LL) return false;
  }
  seconds = static_cast<std::time_t>(value);
  return true;
}

}  // namespace

bool SourceDateEpochInvalid() {
  const char* text = std::getenv("SOURCE_DATE_EPOCH");
  std::time_t seconds = 0;
  return text != nullptr && text[0] != '\0' && !EpochSeconds(text, seconds);
}

void LocalDate(int& year, int& month, int& day) {
  std::time_t now = 0;
  std::tm date{};
  if (EpochSeconds(std::getenv("SOURCE_DATE_EPOCH"), now)) {
    gmtime_r(&now, &date);
  } else {
    now = std::time(nullptr);
    localtime_r(&now, &date);
  }
  year = date.tm_year + 1900;
  month = date.tm_mon + 1;
  day = date.tm_mday;
}
