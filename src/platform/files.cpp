#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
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
std::vector<DirListing> listings;
std::mutex listingsLock;  // the listing run looks up names from two threads
constexpr std::size_t MaxListings = 32;

const std::vector<DirEntry>* ListDirectory(const std::string& dir, std::vector<DirEntry>& scratch) {
  const char* path = dir.empty() ? "." : dir.c_str();
  struct stat st;
  if (stat(path, &st) != 0) return nullptr;
  for (const DirListing& l : listings) {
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
  const long long age = (now.tv_sec - st.st_mtim.tv_sec) * 1000000000LL + (now.tv_nsec - st.st_mtim.tv_nsec);
  if (age < 100000000LL) return &scratch;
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
  std::lock_guard<std::mutex> lock(listingsLock);
  const std::vector<DirEntry>* entries = ListDirectory(dir, scratch);
  if (entries == nullptr) {
    return Exists(Join(dir, component)) ? std::string(component) : std::string();
  }
  const std::string key = Folded(component);
  auto first = std::lower_bound(entries->begin(), entries->end(), key,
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

bool haveForbidden = false;
dev_t forbiddenDev = 0;
ino_t forbiddenIno = 0;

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

bool SameFile(std::string_view a, std::string_view b) {
  std::string pa = ResolveExisting(a);
  std::string pb = ResolveExisting(b);
  if (pa.empty() || pb.empty()) return false;
  struct stat sa, sb;
  if (stat(pa.c_str(), &sa) != 0 || stat(pb.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void ForbidReading(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  haveForbidden = true;
  forbiddenDev = st.st_dev;
  forbiddenIno = st.st_ino;
}

void AllowAllReading() { haveForbidden = false; }

bool IsForbiddenForReading(int fd) {
  if (!haveForbidden) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  return st.st_dev == forbiddenDev && st.st_ino == forbiddenIno;
}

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

bool WriteFileAtomically(std::string_view path, std::string_view bytes) {
  std::string target(path);
  std::string resolved = ResolveForCreate(path);  // an existing file under another case
  if (!resolved.empty()) target = resolved;

  std::string dir = DirectoryOf(target);
  std::size_t slash = target.find_last_of('/');
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp = dir + (dir.back() == '/' ? "" : "/") + "." + base + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;

  // The new file keeps the old one's permissions; a first file gets the usual ones.
  struct stat old;
  mode_t mode;
  if (stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    mode = old.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }

  bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, bytes.data(), bytes.size()) && fsync(fd) == 0;
  int err = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    errno = err;
    return false;
  }
  // Makes the rename itself durable; the file is already complete either way.
  int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return true;
}

bool IsWritableDirectory(std::string_view dirName) {
  std::string dir(dirName);
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(dir.c_str(), W_OK | X_OK) == 0;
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
