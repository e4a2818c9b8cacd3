#include "listing/html_internal.h"

namespace html_page {

// Global: the ending signal handlers and exit hooks remove the run's folder through it.
FolderAtEnd Unfinished;

// --- files -------------------------------------------------------------------------------------

void HtmlBackend::Fail(int err) {
  if (!S.Failed) {
    S.Failed = true;
    S.Err = err;
  }
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string HtmlBackend::Address(const std::string& from, const std::string& to) {
  if (from == to) return std::string();
  if (from.empty()) return S.FolderUrl + "/" + to;
  if (to.empty()) return "../../" + S.PageUrl;
  return to;
}

static mode_t CurrentUmask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

void PutPartNumber(char* at, int n) {
  static constexpr char Digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  if (n <= 9999) {
    at[0] = static_cast<char>('0' + n / 1000 % 10);
    at[1] = static_cast<char>('0' + n / 100 % 10);
    at[2] = static_cast<char>('0' + n / 10 % 10);
    at[3] = static_cast<char>('0' + n % 10);
    return;
  }
  int m = n - 10000;
  at[0] = static_cast<char>('A' + m / (36 * 36 * 36));
  m %= 36 * 36 * 36;
  at[1] = Digits[m / (36 * 36)];
  at[2] = Digits[m / 36 % 36];
  at[3] = Digits[m % 36];
}

// A name this back-end gives a file of the folder: tables.html, or p or x, four places and
// .html.
static bool IsPartName(std::string_view name) {
  if (name == "tables.html") return true;
  return name.size() == 10 && (name[0] == 'p' || name[0] == 'x') && name.substr(5) == ".html" &&
         std::all_of(name.begin() + 1, name.begin() + 5,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); });
}

// The name of a run's folder in the folder of parts: "run-" and six letters or digits.
constexpr std::string_view RunPrefix = "run-";
bool IsRunName(std::string_view name) {
  return name.size() == RunPrefix.size() + 6 && name.substr(0, RunPrefix.size()) == RunPrefix &&
         std::all_of(
             name.begin() + static_cast<std::ptrdiff_t>(RunPrefix.size()), name.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
             });
}

// The entries of the directory open at fd, "." and ".." left out.
static std::vector<std::string> EntriesAt(int fd) {
  std::vector<std::string> names;
  const int copy = ::dup(fd);
  if (copy < 0) return names;
  DIR* d = ::fdopendir(copy);
  if (d == nullptr) {
    ::close(copy);
    return names;
  }
  ::rewinddir(d);  // the copy shares its place in the directory with fd
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

// Removes the files `names` of the directory open at fd: those of a large listing hold a lot of
// memory or disk to free, and a few threads share them. False when one of them stays.
static bool RemoveFilesAt(int fd, const std::vector<std::string>& names) {
  std::atomic<bool> all{true};
  ShareOnProcessors(names.size(), [&](std::size_t i) {
    if (::unlinkat(fd, names[i].c_str(), 0) != 0 && errno != ENOENT) all.store(false);
  });
  return all.load();
}

// The run's own folder, made by it and written by it alone, with everything in it.
void RemoveFolder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    RemoveFilesAt(fd, EntriesAt(fd));
    ::close(fd);
  }
  ::rmdir(dir.c_str());
}

// Up to `most` bytes from the start of the file `name` of the directory open at dir, when it is
// a regular file the run did not read; else false.
static bool ReadHeadAt(int dir, const std::string& name, std::size_t most, std::string& head) {
  head.clear();
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !WasReadByRun(st.st_dev, st.st_ino);
  if (ok) {
    head.resize(most);
    std::size_t n = 0;
    while (n < most) {
      const ssize_t got = ::pread(fd, head.data() + n, most - n, static_cast<off_t>(n));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) ok = false;
      if (got <= 0) break;
      n += static_cast<std::size_t>(got);
    }
    head.resize(n);
  }
  ::close(fd);
  return ok;
}

// The parts in the directory open at fd when every entry of it is a part of this run's page:
// a regular file under a part's name, not read by the run, whose head names the page. Else
// none, and the folder is left as it is: a user put something there, another run wrote its
// listing there under a part's name, it is the folder of another page of the same folder of
// parts, or the run lists one of its files.
bool HtmlBackend::OnlyPartsAt(int fd, std::vector<std::string>& parts) const {
  parts = EntriesAt(fd);
  std::string expected(HeadStart);
  expected += PartOfMeta;
  expected += S.PageUrl;
  expected += "\">\n";
  std::string head;
  for (const std::string& name : parts) {
    // A part cut short before its head was whole (its run was killed) has the head's start.
    if (!IsPartName(name) || !ReadHeadAt(fd, name, expected.size(), head) ||
        expected.compare(0, head.size(), head) != 0) {
      parts.clear();
      return false;
    }
  }
  return true;
}

// Whether the file `name` of the folder of parts, open at fd, is a loose part of a page made
// before the runs had folders of their own: its head as those parts' was (no viewport, which
// every file written since has) with the title of the part its name says. A listing written
// there under a part's name is not.
static bool IsLoosePartAt(int fd, const std::string& name) {
  constexpr std::string_view Head =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>TZ-OLM Listing "
      "For : ";
  std::string head;
  // The title: the main file's name, each byte escaped in at most six.
  if (!IsPartName(name) || !ReadHeadAt(fd, name, Head.size() + 6 * 256 + 64, head) ||
      head.compare(0, Head.size(), Head) != 0)
    return false;
  const std::size_t end = head.find("</title>\n", Head.size());
  const std::string subtitle = " (" + name.substr(0, 5) + ")";
  return end != std::string::npos && end >= Head.size() + subtitle.size() &&
         head.compare(end - subtitle.size(), subtitle.size(), subtitle) == 0;
}

// Async-signal-safe: the names of the parts are made by hand.
static void RemoveUnfinishedFolder() {
  // Taken from the run; or taken already by an ending on another thread, and removed here too
  // (an exit must not end the process while that thread is half-way).
  int state = Unfinished.State.load();
  while (state == FolderNamed && !Unfinished.State.compare_exchange_weak(state, FolderRemoving)) {
  }
  if (state == FolderNone) return;
  char path[PATH_MAX + 16];
  const std::size_t n = std::strlen(Unfinished.Path);
  std::memcpy(path, Unfinished.Path, n);
  path[n] = '/';
  char* name = path + n + 1;
  auto removePart = [&](char kind, int i) {
    name[0] = kind;
    PutPartNumber(name + 1, i);
    std::memcpy(name + 5, ".html", 6);
    ::unlink(path);
  };
  // The page's thread and the part makers go on until the program ends, but make no part from
  // now on (BeginFolderMaker); one that was being made as the folder was taken is removed by
  // the next pass.
  for (int pass = 0; pass < 1000; ++pass) {
    for (int i = 2, last = Unfinished.SourceParts.load(); i <= last; ++i) removePart('p', i);
    for (int i = 1, last = Unfinished.XrefParts.load(); i <= last; ++i) removePart('x', i);
    std::memcpy(name, "tables.html", 12);
    ::unlink(path);
    if (::rmdir(Unfinished.Path) == 0 || (errno != ENOTEMPTY && errno != EEXIST)) break;
  }
  // The folder of parts, when the run made it and it holds nothing else (a run making its folder
  // there meanwhile finds it gone and makes it again).
  if (!Unfinished.RemoveParent) return;
  std::memcpy(path, Unfinished.Path, Unfinished.ParentLength);
  path[Unfinished.ParentLength] = '\0';
  ::rmdir(path);
}

// A failure of the folder of parts: the report names the folder.
void HtmlBackend::FailFolder(int err, const char* why) {
  S.FailedPlace = "OpenListing, " + S.FolderPath + why;
  Fail(err);
}

// Makes the run's folder, the first time a part goes there: a folder of its own in the folder
// of parts beside the page (made if missing), under a name no other run has, locked for as long
// as the run goes on. Whoever clears away old folders takes the folder of parts' lock for
// itself alone (ClearOldParts); this one takes it shared while it makes and locks its folder,
// so that none sees the folder before it is locked.
bool HtmlBackend::MakeFolder() {
  if (!S.RunFolder.empty()) return true;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (::mkdir(S.FolderPath.c_str(), 0777) != 0 && errno != EEXIST) {
      // DOS names no reason for a name that cannot be; a path that is not found is its nearest.
      if (errno == ENAMETOOLONG) {
        FailFolder(ENOENT, " (the name is too long)");
      } else {
        FailFolder(errno, "");
      }
      return false;
    }
    const int parent = ::open(S.FolderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
      if (errno == ENOENT) continue;  // removed since, by a run that cleared it away
      // A file has the name: DOS reports the making of a folder over a file as access denied.
      if (errno == ENOTDIR) {
        FailFolder(EACCES, " (a file has the name)");
      } else {
        FailFolder(errno, "");
      }
      return false;
    }
    ::flock(parent, LOCK_SH);  // where there are no locks, the folders are made without
    struct stat held, named;
    if (::fstat(parent, &held) != 0 || ::stat(S.FolderPath.c_str(), &named) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
      ::close(parent);
      continue;
    }
    std::string tmpl = S.FolderPath + "/" + std::string(RunPrefix) + "XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
      const int err = errno;
      ::close(parent);
      if (err == ENOENT) continue;
      FailFolder(err, "");
      return false;
    }
    // Until the ending hook knows the folder, memory that runs out here (run-time error 203)
    // must not leave it behind: the names are made before the folder is let go of.
    try {
      S.RunFolder = name.data();
      S.RunName = BaseOf(S.RunFolder);
      AppendUrlName(S.FolderUrl, BaseOf(S.FolderPath));
      S.FolderUrl += '/';
      S.FolderUrl += S.RunName;
    } catch (...) {
      S.RunFolder.clear();
      ::rmdir(name.data());
      ::close(parent);
      throw;
    }
    S.RunLock = ::open(S.RunFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (S.RunLock >= 0) ::flock(S.RunLock, LOCK_EX);
    ::close(parent);
    ::chmod(S.RunFolder.c_str(), 0777 & ~CurrentUmask());
    if (S.RunFolder.size() < sizeof Unfinished.Path) {
      std::memcpy(Unfinished.Path, S.RunFolder.c_str(), S.RunFolder.size() + 1);
      Unfinished.ParentLength = S.FolderPath.size();
      Unfinished.SourceParts.store(S.SourceParts);
      Unfinished.XrefParts.store(S.XrefParts);
      Unfinished.RemoveParent = !S.FolderWasThere;
      SetEndingCleanup(RemoveUnfinishedFolder);
      Unfinished.State.store(FolderNamed);
    }
    if (RunHook != nullptr) RunHook(HtmlRunPoint::FolderMade);
    return true;
  }
  FailFolder(ENOENT, "");
  return false;
}

// The entry files of the names a part's links met last, by a hash of the name as the link
// writes it: most links of a part name an identifier met a few lines before, and a name found
// here needs neither decoding nor the search of the entry runs. The whole name is kept and
// compared, so two names of one slot each keep their own file.
class EntryFileCache {
 public:
  explicit EntryFileCache(const HtmlBackend& owner) : Owner(owner) {}

  static constexpr std::size_t Longest = 23;  // longer names (a few in a hundred) are not kept

  // The file of the entry whose anchor name is `anchor`, which the eight bytes before it are
  // read with (a link's placeholder stands there).
  const std::string& FileOf(std::string_view anchor, std::string& decoded) {
    const std::size_t n = anchor.size();
    if (n == 0 || n > Longest) return Look(anchor, decoded);
    // The name's last eight bytes and, when it has more, its first eight: all of most names.
    uint64_t hash = Word(anchor.data() + n - 8) ^ n;
    if (n > 8) hash = (hash * 0x100000001B3u) ^ Word(anchor.data());
    Slot& slot = Slot_[(hash * 0x9E3779B97F4A7C15u) >> (64 - SlotBits)];
    if (slot.Length != n || std::memcmp(slot.Name, anchor.data(), n) != 0) {
      slot.File = &Look(anchor, decoded);
      slot.Length = static_cast<uint8_t>(n);
      std::memcpy(slot.Name, anchor.data(), n);
    }
    return *slot.File;
  }

 private:
  static constexpr int SlotBits = 10;
  static uint64_t Word(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof(w));
    return w;
  }
  const std::string& Look(std::string_view anchor, std::string& decoded) {
    DecodeAnchorName(anchor, decoded);
    return Owner.FileOfEntry(decoded);
  }
  const HtmlBackend& Owner;
  struct Slot {
    uint8_t Length = 0;  // 0: empty
    char Name[Longest];
    const std::string* File = nullptr;
  };
  Slot Slot_[std::size_t{1} << SlotBits];
};

// The first '"' from p on, or end.
static char* FindQuote(char* p, char* end) {
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (const int hit = _mm_movemask_epi8(_mm_cmpeq_epi8(v, quote))) return p + __builtin_ctz(hit);
  }
#endif
  while (p < end && *p != '"') ++p;
  return p;
}

// The placeholder of a link to an identifier's entry, and where its first '?' stands: a
// placeholder is found by that byte, which the rest of a page seldom holds.
constexpr char EntryNeedle[] = "\"x????.html#I.";
constexpr std::size_t EntryNeedleSize = sizeof(EntryNeedle) - 1;
constexpr std::size_t EntryNeedleQuery = 2;
static_assert(EntryPlaceholder == "x????.html");

// The needle at p: its first eight bytes and its last eight, compared as two numbers. A late
// use's placeholder is the same but for its first letter.
static bool IsNeedle(const char* p, char letter) {
  static_assert(EntryNeedleSize > 8 && EntryNeedleSize <= 16);
  uint64_t a, b, x, y;
  std::memcpy(&a, p, 8);
  std::memcpy(&b, p + EntryNeedleSize - 8, 8);
  char needle[EntryNeedleSize];
  std::memcpy(needle, EntryNeedle, EntryNeedleSize);
  needle[1] = letter;
  std::memcpy(&x, needle, 8);
  std::memcpy(&y, needle + EntryNeedleSize - 8, 8);
  return a == x && b == y;
}
static_assert(LatePlaceholder.substr(1) == EntryPlaceholder.substr(1));

// After a late use's link's anchor name and its closing quote: the ticket's attribute, its
// eight digits and its quote.
constexpr std::size_t LateTailSize = LateTicketAttribute.size() + 8 + 1;

static bool ReadTicket(const char* p, uint32_t& ticket) {
  if (std::memcmp(p, LateTicketAttribute.data(), LateTicketAttribute.size()) != 0) return false;
  p += LateTicketAttribute.size();
  ticket = 0;
  for (int i = 0; i < 8; ++i) {
    const char c = p[i];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    ticket = ticket << 4 | static_cast<uint32_t>(d);
  }
  return p[8] == '"';
}

// Settles the links in bytes[0, n), which end the part when `last`. Gives how many bytes are
// settled: all when `last`, else up to the first link that may go on past n. A late use's link
// (late: the address of its declaration for a ticket, or empty) is made the declaration's, its
// address followed by blanks where it is shorter than the placeholder's room, or the entry's.
template <class Late>
static std::size_t SettleBytes(char* bytes, std::size_t n, bool last, EntryFileCache& cache,
                               std::string& entry, bool& changed, Late&& late) {
  constexpr std::size_t Query = EntryNeedleQuery;
  char* const end = bytes + n;
  char* p = bytes + std::min(n, Query);
  while (true) {
    char* q = static_cast<char*>(std::memchr(p, '?', static_cast<std::size_t>(end - p)));
    if (q == nullptr) break;
    char* at = q - Query;
    if (static_cast<std::size_t>(end - at) < EntryNeedleSize) {
      if (!last) return static_cast<std::size_t>(at - bytes);
      p = q + 1;
      continue;
    }
    const bool isLate = !IsNeedle(at, 'x') && IsNeedle(at, LatePlaceholder[0]);
    if (!isLate && !IsNeedle(at, 'x')) {
      p = q + 1;
      continue;
    }
    char* name = at + EntryNeedleSize;
    char* close = FindQuote(name, end);
    if (close == end || (isLate && static_cast<std::size_t>(end - close) < 1 + LateTailSize)) {
      // No quote after it, so no link ends in these bytes; the one this starts goes on past
      // them, unless it starts the block (no anchor name is that long).
      return last || at == bytes ? n : static_cast<std::size_t>(at - bytes);
    }
    const std::string& file =
        cache.FileOf(std::string_view(name, static_cast<std::size_t>(close - name)), entry);
    if (file.size() == 10) {
      std::memcpy(q, file.data() + 1, 4);
      changed = true;
    }
    uint32_t ticket;
    if (isLate && ReadTicket(close + 1, ticket)) {
      // The room from the address's opening quote to the ticket's closing one.
      char* const roomEnd = close + 1 + LateTailSize;
      const std::size_t room = static_cast<std::size_t>(roomEnd - at);
      const std::string address = late(ticket);
      if (!address.empty() && address.size() + 2 <= room) {
        at[0] = '"';
        std::memcpy(at + 1, address.data(), address.size());
        at[1 + address.size()] = '"';
        std::memset(at + 2 + address.size(), ' ', room - 2 - address.size());
      } else {
        // The entry's link, as placeholder's letter says, and blanks for the ticket.
        at[1] = file.size() == 10 ? file[0] : 'x';
        std::memset(close + 1, ' ', LateTailSize);
      }
      changed = true;
      close = roomEnd - 1;
    }
    // The search goes on past the quote; too near the end, the next block begins there.
    if (static_cast<std::size_t>(end - close) <= Query)
      return last ? n : static_cast<std::size_t>(close - bytes);
    p = close + Query;
  }
  return last ? n : n - Query;
}

// Fills in the entry files of the identifier links of a folder part. The part is read, settled
// and written back a block at a time: a mapping of it would cost a page fault for each of its
// pages and, on unmapping, a flush of every other settling thread's address translations.
bool HtmlBackend::SettleFolderPart(const std::string& name) {
  const std::string path = S.RunFolder + "/" + name;
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  // A link's placeholder, anchor name (64 bytes, each at most three) and closing quote fit in
  // a block many times over, so a block ends at most one unsettled link early.
  char block[64 * 1024];
  static_assert(sizeof(block) > 4 * (EntryNeedleSize + 64 * 3 + 1));
  EntryFileCache cache(*this);
  std::string entry;
  PartMaker from;  // for the addresses of late uses' declarations
  from.CurFile = name;
  auto late = [&](uint32_t ticket) { return LateAddress(from, ticket); };
  bool ok = true;
  off_t offset = 0;
  while (ok) {
    std::size_t n = 0;
    while (n < sizeof(block)) {
      const ssize_t got = ::pread(fd, block + n, sizeof(block) - n, offset + static_cast<off_t>(n));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) ok = false;
      if (got <= 0) break;
      n += static_cast<std::size_t>(got);
    }
    if (!ok || n == 0) break;
    const bool last = n < sizeof(block);
    bool changed = false;
    const std::size_t settled = SettleBytes(block, n, last, cache, entry, changed, late);
    for (std::size_t put = 0; changed && put < settled;) {
      const ssize_t wrote =
          ::pwrite(fd, block + put, settled - put, offset + static_cast<off_t>(put));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        if (wrote == 0) errno = EIO;
        ok = false;
        break;
      }
      put += static_cast<std::size_t>(wrote);
    }
    if (last) break;
    offset += static_cast<off_t>(settled);
  }
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  errno = err;
  return ok;
}

// The page's part with its markers settled.
void HtmlBackend::AppendSettled(std::string& out, const std::string& first) {
  PartMaker page;  // for the addresses of late uses' declarations
  std::size_t at = 0;
  while (at < first.size()) {
    std::size_t mark = first.find_first_of("\x01\x02\x03", at);
    if (mark == std::string::npos) mark = first.size();
    out.append(first, at, mark - at);
    if (mark == first.size()) break;
    if (first[mark] == LateUseMark) {
      // Its ticket, then the entry's link: the declaration's address in its place when there
      // is one.
      uint32_t ticket = 0;
      for (std::size_t i = mark + 1; i < mark + 9 && i < first.size(); ++i)
        ticket = ticket << 4 |
                 static_cast<uint32_t>(first[i] <= '9' ? first[i] - '0' : first[i] - 'A' + 10);
      at = mark + 9;
      const std::string address = LateAddress(page, ticket);
      if (!address.empty()) {
        out += address;
        at = first.find('"', at);
        if (at == std::string::npos) at = first.size();
      }
      continue;
    }
    if (first[mark] == TablesFileMark) {
      out += Address(std::string(), TablesFile());
    } else {
      const std::size_t name = mark + 4;  // past "#I."
      const std::size_t close = first.find('"', name);
      std::string entry;
      DecodeAnchorName(std::string_view(first).substr(name, close - name), entry);
      out += Address(std::string(), FileOfEntry(entry));
    }
    at = mark + 1;
  }
}

// Once the page is in place (put there while this run holds the folder of parts, open at
// parent, for itself alone: no other page is put in place meanwhile): every run's folder that no
// page names any more goes, those of earlier runs and of runs killed on the way; so do the loose
// parts of a folder of parts made before the folders of runs. A run's folder stays while its run
// holds its lock (that run may still put its page in place), and so does one holding anything
// but parts, or a file the run read. This run's own folder, which its page names, is let go
// before the folder of parts is: the next run to put its page in place may remove it. Only the
// parts of this page go (OnlyPartsAt), and the folder of parts itself when it is left empty
// by this run or was made by it.
void HtmlBackend::ClearOldParts(int parent) {
  struct Held {
    std::string Name;
    int Fd;
  };
  std::vector<Held> held;
  std::vector<std::string> loose;
  bool others = false;
  for (const std::string& name : EntriesAt(parent)) {
    if (IsRunName(name)) {
      if (name == S.RunName && S.RunLock >= 0) {
        held.push_back({name, S.RunLock});
        continue;
      }
      const int fd =
          ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      // Taken: its run has ended. Not taken, or no locks here: it stays.
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        continue;
      }
      held.push_back({name, fd});
    } else if (IsPartName(name)) {
      loose.push_back(name);
    } else {
      others = true;
    }
  }
  // Read once the locks are held: a run whose lock is taken has put its page in place, or
  // never will.
  const std::string current = BaseOf(HtmlRunFolder(S.Page.Target));
  if (S.RunLock >= 0 && current == S.RunName) {
    ::close(S.RunLock);
    S.RunLock = -1;
  }
  ::flock(parent, LOCK_UN);
  if (RunHook != nullptr && S.Split) RunHook(HtmlRunPoint::PageInPlace);
  std::vector<std::string> parts;
  bool cleared = false;
  for (const Held& h : held) {
    const bool own = h.Name == S.RunName;  // its descriptor is the run's lock
    if (h.Name != current && OnlyPartsAt(h.Fd, parts)) {
      if (RemoveFilesAt(h.Fd, parts) && ::unlinkat(parent, h.Name.c_str(), AT_REMOVEDIR) == 0) {
        cleared = true;
        if (h.Name == S.RunName) S.RunFolder.clear();
      } else {
        // An owner made it read-only, or the like: the page stands, the folder is shown.
        std::string text = "Old parts left in place: " + BaseOf(S.FolderPath) + "/" + h.Name;
        if (text.size() > 66) text = "Old parts left in place: ..." + text.substr(text.size() - 38);
        MessageBox(text);
      }
    }
    if (!own) ::close(h.Fd);
  }
  // Loose parts, of a page that named the folder of parts itself: left where anything else is
  // beside them, or one of them is not such a part or was read by the run.
  if (!loose.empty() && !others &&
      std::all_of(loose.begin(), loose.end(),
                  [&](const std::string& name) { return IsLoosePartAt(parent, name); })) {
    RemoveFilesAt(parent, loose);
    cleared = true;
  }
  // The folder of parts goes too when nothing is left in it, unless it stood empty before.
  if (cleared || !S.FolderWasThere) ::rmdir(S.FolderPath.c_str());
}

}  // namespace html_page
