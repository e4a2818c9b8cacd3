#include "listing/html_backend.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "listing/span_codec.h"
#include "listing/title.h"
#include "platform/block_pipe.h"
#include "platform/cp437.h"
#include "platform/files.h"
#include "platform/processors.h"
#include "platform/run_error.h"
#include "platform/worker_pool.h"
#include "settings/settings.h"
#include "text/copy_words.h"
#include "ui/basics.h"

namespace {

constexpr std::size_t String255Capacity = 255;
std::size_t PartLimit = DefaultHtmlPartLines;

enum class Stage : uint8_t { Source, Xref, Tables };

struct MarkRecord {
  ListingMark Kind;
  std::string Name;
  std::string File;  // "" for the page itself, else a file of the folder
};

// Where a run of the listing lives: the first line (or entry name) it holds and its file.
struct LineRun {
  int32_t First;
  std::string File;
};
struct EntryRun {
  std::string First;
  std::string File;
};

// The first eight bytes of a name as a number that orders as the names do; only names with the
// same eight need the whole comparison.
uint64_t NameKey(std::string_view name) {
  uint64_t key = 0;
  for (std::size_t i = 0; i < 8; ++i)
    key = key << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
  return key;
}

// The making of one part's markup, with a state of its own: the page's part is made on the
// page's thread as its lines come; a part of the folder is made whole, from its records, by a
// part maker (PartMakers), which writes its file itself, or on the page's thread as its lines
// come where no maker can be had or the part reads what still grows (GoInLine). A part never
// begins inside a cut identifier or a cut entry name, so that what these rewrite stays in one
// part.
struct PartMaker {
  std::string CurFile;  // "" for the page
  Stage Phase = Stage::Source;
  std::string* Out = nullptr;
  std::string Buf;  // a folder part's bytes not yet written
  int Fd = -1;
  int Err = 0;  // the first failed open, write or close
  bool InPre = false;
  std::size_t PreLines = 0;
  // The runs the last line link landed in, and the start of its link, made again when the run
  // changes: an entry's numbers come in order, most in one run.
  std::size_t ListedAt = 0;
  std::size_t LineRunAt = 0;
  std::size_t HrefRun = SIZE_MAX;
  std::string HrefStart;
  // An identifier the page writer cut where a line is wrapped without a blank or comma: its
  // pieces so far, and where the names of their links stand in *Out, to be made whole when the
  // last piece has come.
  std::string ChainName;
  std::vector<std::pair<std::size_t, std::size_t>> ChainLinks;
  // A folder part's previous part, for its bottom links, and where the link to its next part
  // goes in its top ones while that is not known (SIZE_MAX: written).
  std::string Prev;
  std::size_t NextLinkAt = SIZE_MAX;
  // The same for an entry's name cut on its first line: where its anchor stands.
  std::size_t EntryAnchorAt = 0;
  std::size_t EntryAnchorLength = 0;
  std::string EntryCut;
};

// A fresh state for the next part; a folder part's buffer keeps its room.
void ResetMaker(PartMaker& m) {
  std::string buf = std::move(m.Buf);
  buf.clear();
  m = PartMaker();
  m.Buf = std::move(buf);
  m.Out = &m.Buf;
}

// The page's state, kept on the page's thread in the order of the lines: where the parts are
// cut, and the tables the parts' links are made from. A part maker reads of it only the
// constants of the run and the runs of listed lines (Listed, LineRuns), which the page's
// thread changes only while no part with line links is being made.
struct HtmlState {
  // What the part makers read, on cache lines of their own: the page's thread writes the fields
  // after them at every line, and a line shared would go back and forth between the threads.
  std::string Title;
  uint8_t LinesPerPage = 66;
  bool Links = true;         // the cross reference and the tables are made
  std::string FolderUrl;     // the run's folder as the page's links name it ("NAME_parts/run-...")
  std::string PageUrl;       // the page as the parts' links name it ("../../...")
  std::string PrintStyle;    // PrintStyle of the run's page size
  bool LineNumbers = false;  // the source lines begin with their numbers
  std::vector<std::pair<int32_t, int32_t>> Listed;  // runs of listed line numbers
  std::vector<LineRun> LineRuns;

  alignas(64) std::string DateText;
  std::string OutPath;     // the page, as named
  FileReplacement Page;    // the page, under a temporary name until it is complete
  std::string FolderPath;  // the folder of parts beside the page (NAME_parts)
  std::string RunName;     // this run's folder in it ("run-XXXXXX"), once it is made
  std::string RunFolder;   // its path
  int RunLock = -1;        // the run's folder, locked while the run may still write or name it
  bool NoFolder = false;   // the page goes to a device or FIFO: it is one file, whatever its length
  std::string FailedPlace;  // what a failure names when it is not the page (the folder)
  bool Split = false;
  bool Failed = false;
  int Err = 0;
  // The page's own part stays in memory until the end, when the contents that heads it is
  // known and so is whether the listing was split; links whose file depends on that are
  // written with a marker byte and settled then.
  std::string First;
  // The part in hand: made here as its lines come (the page's part, or a folder part one of
  // whose lines reads a table still growing), or its records gathered for a part maker.
  PartMaker Maker;
  bool InLine = true;
  std::string Records;  // the part's records as they came through the queue, in runs
  std::string Extras;   // what the page's thread decided of them (see CallPutLine)
  // In the block being read: the record being read, and the first one not yet kept.
  const unsigned char* RecordAt = nullptr;
  const unsigned char* KeptTo = nullptr;
  std::string PrevFile;  // the part before the one in hand
  Stage PartPhase = Stage::Source;
  bool PartRefs = false;  // the records gathered hold line links
  bool RefsOut = false;   // a part handed on since the last wait held line links
  std::string CurFile;    // "" while the lines go to the page
  std::size_t PartLines = 0;
  std::size_t PartLinks = 0;  // a browser's time goes with the links as much as with the lines
  int SourceParts = 1;
  int XrefParts = 0;
  std::vector<std::string> SourcePartFiles;
  Stage Phase = Stage::Source;
  int32_t LastAnchor = 0;
  int32_t PageFirstLine = 0;  // the first source line of the page's own part (0: none)
  std::vector<EntryRun> EntryRuns;
  std::vector<uint64_t> EntryKeys;  // NameKey of each run's first name, once the runs are known
  std::vector<MarkRecord> Marks;
  std::vector<std::string> FolderFiles;  // in order, for the contents and the part links
  std::set<std::string> SeparatorNames;  // the files the separators link to
  std::set<std::string> FileAnchors;     // the table entries that carry a file's anchor
  bool TablesStarted = false;
  bool FileTable = false;  // the table being written is of unit or include files
  // Whether a cut identifier's links are still open (the part must not end there), and an
  // entry's name cut on its first line so far, for the first name of its part.
  bool ChainOpen = false;
  std::string EntryCut;
  bool EntryRunCut = false;  // the entry is the first of its part
  // The first piece of an entry's line held only blanks (the name did not fit beside them): the
  // name begins the next piece.
  bool EntryPending = false;
};

HtmlState S;
std::string LastFailedPlace;  // of the last End that failed, for the report
void (*RunHook)(HtmlRunPoint) = nullptr;

// Marker bytes in the page's part, settled at the end: the file of an identifier's entry and
// the file of the tables. The text of a line never holds them: control bytes are drawn as
// pictures.
constexpr char EntryFileMark = '\x01';
constexpr char TablesFileMark = '\x02';
// In a part of the folder, the entry's file is a fixed-width placeholder filled in at the end.
constexpr std::string_view EntryPlaceholder = "x????.html";

// --- text --------------------------------------------------------------------------------------

// What each byte becomes on the page, when it is not copied: an entity, a control byte's code
// page 437 picture, or (in text that is not UTF-8) the picture of a byte of 80h and above.
struct ByteForms {
  bool Special[2][256];  // [utf8][byte]: the byte is not copied as it is
  char Form[256][8];     // what a special byte becomes
  uint8_t Length[256];
  ByteForms() : Special(), Form(), Length() {
    for (int c = 0; c < 256; ++c) {
      std::string form;
      if (c == '&') {
        form = "&amp;";
      } else if (c == '<') {
        form = "&lt;";
      } else if (c == '>') {
        form = "&gt;";
      } else if (c == '"') {
        form = "&quot;";
      } else if (c == '\'') {
        form = "&#39;";
      } else if (c < 0x20 || c == 0x7F || c >= 0x80) {
        AppendUtf8(form, Cp437ToUnicode[c]);
      }
      Special[0][c] = !form.empty();
      Special[1][c] = !form.empty() && c < 0x80;
      std::memcpy(Form[c], form.data(), form.size());
      Length[c] = static_cast<uint8_t>(form.size());
    }
  }
};
const ByteForms Forms;

// The bytes as the page shows them: escaped, control bytes as their pictures, and bytes of 80h
// and above as they are (utf8) or as code page 437 shows them. The runs between the bytes that
// need more go out whole.
template <class Out>
void AppendText(Out& out, std::string_view s, bool utf8) {
  const bool* special = Forms.Special[utf8 ? 1 : 0];
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const auto* run = p;
#ifdef __SSE2__
    // Sixteen bytes at a time while none of them needs more than a copy.
    {
      const __m128i below = _mm_set1_epi8(0x20);
      const __m128i none = _mm_set1_epi8(-1);
      const __m128i high = utf8 ? _mm_setzero_si128() : _mm_set1_epi8(-1);
      while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Signed, the bytes of 80h and above are below 20h too: they count only without utf8.
        const __m128i control =
            _mm_and_si128(_mm_cmplt_epi8(v, below), _mm_or_si128(_mm_cmpgt_epi8(v, none), high));
        const __m128i marks =
            _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')),
                                                   _mm_cmpeq_epi8(v, _mm_set1_epi8('<'))),
                                      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('>')),
                                                   _mm_cmpeq_epi8(v, _mm_set1_epi8('"')))),
                         _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\'')),
                                      _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F))));
        const int found = _mm_movemask_epi8(_mm_or_si128(control, marks));
        if (found != 0) {
          p += __builtin_ctz(static_cast<unsigned>(found));
          break;
        }
        p += 16;
      }
    }
#endif
    while (p < end && !special[*p]) ++p;
    if (p != run) out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (p == end) break;
    out.append(Forms.Form[*p], Forms.Length[*p]);
    ++p;
  }
}

// A literal's bytes, its length known here.
template <class Out, std::size_t N>
void Put(Out& out, const char (&text)[N]) {
  out.append(text, N - 1);
}

// True when no byte of s needs more than a copy, whatever the code page: the queue's writer tells
// the page's thread so, which then copies the line's text as it is.
bool IsPlainText(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
#ifdef __SSE2__
  const __m128i below = _mm_set1_epi8(0x20);
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed, the bytes of 80h and above are below 20h too.
    const __m128i marks =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')),
                                               _mm_cmpeq_epi8(v, _mm_set1_epi8('<'))),
                                  _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('>')),
                                               _mm_cmpeq_epi8(v, _mm_set1_epi8('"')))),
                     _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\'')),
                                               _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F))),
                                  _mm_cmplt_epi8(v, below)));
    if (_mm_movemask_epi8(marks) != 0) return false;
  }
#endif
  for (; p < end; ++p)
    if (Forms.Special[0][*p]) return false;
  return true;
}

// The cross reference writes a number for every link: no formatted printing for each.
template <class Out>
void AppendNumber(Out& out, long n) {
  char digits[24];
  char* end = digits + sizeof digits;
  char* p = end;
  unsigned long v = n < 0 ? 0UL - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (n < 0) *--p = '-';
  out.append(p, static_cast<std::size_t>(end - p));
}

// A name as an anchor: letters, digits, '_' and '-' stay; every other byte is '.' and two
// hexadecimal digits, so that any name makes a valid id and fragment, and the two decode back.
void AppendAnchorName(std::string& out, std::string_view name) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  for (unsigned char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '.';
      out += Hex[c >> 4];
      out += Hex[c & 15];
    }
  }
}

void DecodeAnchorName(std::string_view s, std::string& name) {
  name.resize(s.size());
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '.' && i + 2 < s.size()) {
      auto hex = [](char h) { return h <= '9' ? h - '0' : h - 'A' + 10; };
      name[n++] = static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      name[n++] = s[i];
    }
  }
  name.resize(n);
}

// A file name as a relative address: every byte but the unreserved ones percent-encoded.
void AppendUrlName(std::string& out, std::string_view name) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  for (unsigned char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '_' || c == '-' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += Hex[c >> 4];
      out += Hex[c & 15];
    }
  }
}

// The identifier's entry: its text in capitals, cut as the cross reference cuts names.
std::string EntryName(std::string_view text) {
  std::string name(text.substr(0, 64));
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

// The anchor name of the identifier's entry (AppendAnchorName of its EntryName) in one pass.
template <class Out>
void AppendEntryAnchor(Out& out, std::string_view text) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  text = text.substr(0, 64);
  char name[64 * 3];
  std::size_t n = 0;
  for (unsigned char c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      name[n++] = static_cast<char>(c);
    } else {
      name[n++] = '.';
      name[n++] = Hex[c >> 4];
      name[n++] = Hex[c & 15];
    }
  }
  out.append(name, n);
}

// --- files -------------------------------------------------------------------------------------

void Fail(int err) {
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

// A part of the folder as the page's thread hands it on: its records (what came through the
// queue for it, with what the page's thread decided of each line) and where it goes.
struct PartJob {
  std::string Records;
  std::string Extras;
  std::string Path;  // the file, in the folder under its temporary name
  std::string Name, Prev, Next;
  Stage Phase = Stage::Source;
};

struct LineBytes;
// Makes the part's markup from its records and writes its file; m.Err says how it failed.
void MakePart(PartMaker& m, LineBytes& bytes, const PartJob& job);

// The parts of the folder are made and written on a few threads of their own while the page's
// thread goes on with the next lines: different files are written side by side. At most as
// many parts wait as there are threads, so that memory stays small. Without a thread the page's
// thread makes each part as its lines come (StartFolderPart).
class PartMakers {
 public:
  // Makes the threads the first time; false when there is none (one processor, or none could
  // be made).
  bool Start();
  // Hands on a part; job.Records comes back empty, with room.
  void Submit(PartJob& job);
  // Waits until every part handed on is written.
  void Wait() {
    std::unique_lock<std::mutex> lock(Lock);
    while (!Jobs.empty() || Busy != 0) Done.wait(lock);
  }
  // The first failure's errno so far, or 0; once there is one, no part is made any more.
  int Error() const { return Err.load(std::memory_order_relaxed); }
  // Waits for the parts handed on and ends the threads: the first failure's errno, or 0.
  int Finish() {
    if (Threads.Workers() != 0) {
      {
        std::lock_guard<std::mutex> lock(Lock);
        Stop = true;
      }
      Came.notify_all();
      Threads.Join();
    }
    Started = false;
    Stop = false;
    Spare.clear();
    return Err.exchange(0);
  }

 private:
  struct Worker;
  void Make(Worker& w, const PartJob& job);
  static void Run(void* self);

  std::mutex Lock;
  std::condition_variable Came;  // to the threads: a part, or the end
  std::condition_variable Done;  // to the page's thread: a part is written
  std::deque<PartJob> Jobs;
  std::vector<std::string> Spare;  // record buffers back from the threads, to be filled again
  std::size_t Busy = 0;            // parts being made
  WorkerPool Threads{"the web page's parts"};
  bool Started = false;
  bool Stop = false;
  std::atomic<int> Err{0};
};

PartMakers Makers;

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The relative address of file `to` (a file of the folder, or "" for the page) from file `from`.
template <class Out>
void AppendAddress(Out& out, const std::string& from, const std::string& to) {
  if (from == to) return;
  if (from.empty()) {
    out += S.FolderUrl;
    out += '/';
    out += to;
  } else if (to.empty()) {
    out.append("../../", 6);
    out += S.PageUrl;
  } else {
    out += to;
  }
}

std::string Address(const std::string& from, const std::string& to) {
  if (from == to) return std::string();
  if (from.empty()) return S.FolderUrl + "/" + to;
  if (to.empty()) return "../../" + S.PageUrl;
  return to;
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// Runs work(i) for i from 0 to count - 1 on as many threads as there are processors, up to 8,
// this one among them.
template <class Work>
void ShareOnProcessors(std::size_t count, const Work& work) {
  WorkerPool helpers("the web page's parts");
  ShareOut(helpers, std::min(8, UsableProcessors()) - 1, count, work);
}

// A part's number in the four places of its name: 0001 to 9999, then A000 to ZZZZ in base 36
// (digits, then capitals), so that every name has the length of the placeholder a link's file
// is settled into and the names sort as the parts go. Async-signal-safe.
constexpr int MaxPartNumber = 9999 + 26 * 36 * 36 * 36;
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
bool IsPartName(std::string_view name) {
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
std::vector<std::string> EntriesAt(int fd) {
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
bool RemoveFilesAt(int fd, const std::vector<std::string>& names) {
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

// The parts in the directory open at fd when every entry of it is a part this back-end
// writes, a regular file that the run did not read; else none (the folder is left as it is:
// a user put something there, or the run lists one of its files).
bool OnlyPartsAt(int fd, std::vector<std::string>& parts) {
  parts = EntriesAt(fd);
  for (const std::string& name : parts) {
    struct stat st;
    if (!IsPartName(name) || ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || WasReadByRun(st.st_dev, st.st_ino)) {
      parts.clear();
      return false;
    }
  }
  return true;
}

// The head of a split listing's page names the run's folder its parts are in.
constexpr std::string_view PartsMeta = "<meta name=\"tz-olm-parts\" content=\"";

// --- the page's frame --------------------------------------------------------------------------

// The page's style: light colours, dark ones where the reader prefers them, and for print the
// light ones kept, the navigation hidden, and every listing page on a sheet of its own in a type
// small enough for its lines and columns (PrintStyle). The listing scrolls sideways in its
// <main>, not the page. The kinds of text: c a comment, d a directive, s a string, n a number.
constexpr std::string_view Style =
    ":root{color-scheme:light dark}"
    "body{margin:1em 1.5em;background:#fff;color:#111;font-family:monospace}"
    "main{overflow-x:auto}"
    "pre{margin:0;font:inherit;line-height:1.3}"
    ".hd,h2.sep{font:inherit;line-height:1.3;white-space:pre;margin:0;color:#555}"
    ".hd{margin-top:1em;padding-top:.3em;border-top:1px solid #bbb;font-weight:bold}"
    ".sr{position:absolute;width:1px;height:1px;overflow:hidden;clip-path:inset(50%);"
    "white-space:nowrap}"
    "a{color:inherit;text-decoration:none}"
    "a[href]{color:#1f4e99}a[href]:hover{text-decoration:underline}a.ln{color:inherit}"
    ":target{background:#fff3a0}"
    ".c{color:#5f6b78;font-style:italic}.d{color:#7a3e9d}.s{color:#0d7034}.n{color:#a34f00}"
    "nav{font-family:sans-serif;font-size:.9em;margin:.5em 0}"
    "nav h1,body>h1{font-family:sans-serif;font-size:1.2em;margin:.2em 0}nav li{margin:.1em 0}"
    "@media (prefers-color-scheme:dark){"
    "body{background:#16181d;color:#d9dce0}.hd,h2.sep{color:#9aa1a9}.hd{border-top-color:#474c55}"
    "a[href]{color:#8fb8f6}a.ln{color:inherit}:target{background:#4d4418}"
    ".c{color:#939ca7}.d{color:#d0a6f5}.s{color:#86d98f}.n{color:#f2a561}}"
    "@media print{"
    "*{-webkit-print-color-adjust:exact;print-color-adjust:exact}"
    "nav,body>h1{display:none}main{overflow:visible}"
    "body{margin:0;background:#fff;color:#000}.hd,h2.sep{color:#333}a[href],a.ln{color:inherit}"
    ".hd{break-before:page;margin:0;padding:0;border:0}pre{break-inside:avoid}"
    ".c{color:#5f6b78}.d{color:#7a3e9d}.s{color:#0d7034}.n{color:#a34f00}}";

// The type of a printed sheet: a listing page of lines by columns in a size that fits it
// (a character is 0.6 of the type wide, a line 1.3 high) on the smaller of A4 and letter with a
// margin of 12 mm, at most 10 points.
std::string PrintStyle(int lines, int columns) {
  constexpr double Margin = 12 / 25.4 * 72;  // points
  const double width = 8.27 * 72 - 2 * Margin;
  const double height = 11 * 72 - 2 * Margin;
  double size =
      std::min({10.0, width / (0.6 * std::max(columns, 1)), height / (1.3 * std::max(lines, 1))});
  size = static_cast<double>(static_cast<int>(size * 10)) / 10;  // down to a tenth
  char text[160];
  std::snprintf(text, sizeof text, "@page{margin:12mm}@media print{body{font-size:%.1fpt}}", size);
  return text;
}

// The head of a file; the page of a split listing names its run's folder in it (runName).
void AppendHead(std::string& out, std::string_view subtitle, std::string_view runName = {}) {
  Put(out,
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
  if (!runName.empty()) {
    out += PartsMeta;
    out += runName;
    Put(out, "\">\n");
  }
  Put(out, "<title>");
  AppendText(out, ListingTitle(S.Title), IsValidUtf8(S.Title));
  out += subtitle;
  Put(out, "</title>\n<style>");
  out += Style;
  out += S.PrintStyle;
  Put(out, "</style></head>\n<body>\n");
}

void ClosePre(PartMaker& m) {
  if (!m.InPre) return;
  Put(*m.Out, "</pre>\n");
  m.InPre = false;
}

void OpenPre(PartMaker& m) {
  if (m.InPre && m.PreLines >= S.LinesPerPage) ClosePre(m);
  if (m.InPre) return;
  Put(*m.Out, "<pre>");
  m.InPre = true;
  m.PreLines = 0;
}

void AppendNextLink(std::string& out, const std::string& from, const std::string& next) {
  if (next.empty()) return;
  Put(out, " | <a rel=\"next\" href=\"");
  out += Address(from, next);
  Put(out, "\">Next</a>");
}

std::string PartName(char kind, int n) {
  char name[] = "?0000.html";
  name[0] = kind;
  PutPartNumber(name + 1, n);
  return name;
}

// The links at the top and at the bottom of the part from: the contents, the part before it
// (none for the page) and the part after it (none for the last). nextAt, when given: where a
// link to the next part goes in out, for a part whose next is not known yet.
void AppendPartNav(std::string& out, const std::string& from, bool hasPrev, const std::string& prev,
                   const std::string& next, std::size_t* nextAt = nullptr) {
  Put(out, "<nav class=\"parts\"><a href=\"");
  out += Address(from, "");
  Put(out, "#contents\">Contents</a>");
  if (hasPrev) {
    Put(out, " | <a rel=\"prev\" href=\"");
    out += Address(from, prev);
    Put(out, "\">Previous</a>");
  }
  if (nextAt != nullptr) *nextAt = out.size();
  AppendNextLink(out, from, next);
  Put(out, "</nav>\n");
}

// A folder part's bytes go out in large writes, but not while a cut name's link or anchor may
// still be rewritten; all: the rest.
void FlushMaker(PartMaker& m, bool all) {
  if (m.Fd < 0 || (!all && (m.Buf.size() < (256u << 10) || !m.ChainLinks.empty() ||
                            !m.EntryCut.empty() || m.NextLinkAt != SIZE_MAX)))
    return;
  if (m.Err == 0 && !WriteAll(m.Fd, m.Buf)) m.Err = errno;
  m.Buf.clear();
}

// A fresh m for the folder part name at path (made now), which follows prev; next: the part
// after it, or nullptr while that is not known (the part is then kept whole in memory, until
// its end says).
bool BeginFolderMaker(PartMaker& m, const std::string& path, const std::string& name,
                      const std::string& prev, Stage phase, const std::string* next) {
  ResetMaker(m);
  m.CurFile = name;
  m.Phase = phase;
  m.Fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (m.Fd < 0) {
    m.Err = errno;
    return false;
  }
  std::string sub = " (";
  sub += name.substr(0, 5);
  Put(sub, ")");
  AppendHead(m.Buf, sub);
  Put(m.Buf, "<h1>");
  AppendText(m.Buf, ListingTitle(S.Title), IsValidUtf8(S.Title));
  m.Buf += sub;
  Put(m.Buf, "</h1>\n");
  static const std::string None;
  AppendPartNav(m.Buf, m.CurFile, true, prev, next != nullptr ? *next : None,
                next != nullptr ? nullptr : &m.NextLinkAt);
  Put(m.Buf, "<main>\n");
  m.Prev = prev;
  return true;
}

void FinishChain(PartMaker& m);

// Ends the folder part m makes, written and closed; next is the one after it, if any.
void EndFolderMaker(PartMaker& m, const std::string& next) {
  if (m.Fd < 0) return;
  FinishChain(m);
  ClosePre(m);
  Put(m.Buf, "</main>\n");
  if (m.NextLinkAt != SIZE_MAX) {
    std::string link;
    AppendNextLink(link, m.CurFile, next);
    m.Buf.insert(m.NextLinkAt, link);
    m.NextLinkAt = SIZE_MAX;
  }
  AppendPartNav(m.Buf, m.CurFile, true, m.Prev, next);
  Put(m.Buf, "</body></html>\n");
  FlushMaker(m, true);
  if (::close(m.Fd) != 0 && m.Err == 0) m.Err = errno;
  m.Fd = -1;
}

// The run's folder, for the program's ending hooks: a run cut short by a signal or an exit
// removes it with the parts it holds, and the folder of parts too when nothing else is left in
// it. Fixed storage, for a signal handler.
struct FolderAtEnd {
  char Path[PATH_MAX] = {};      // the run's folder
  std::size_t ParentLength = 0;  // of the folder of parts: Path up to its last '/'
  std::atomic<bool> Named{false};
  std::atomic<int> SourceParts{1};  // p0002.html to the last source part
  std::atomic<int> XrefParts{0};    // x0001.html to the last cross-reference part
};
FolderAtEnd Unfinished;

// Async-signal-safe: the names of the parts are made by hand.
void RemoveUnfinishedFolder() {
  if (!Unfinished.Named.exchange(false)) return;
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
  // The page's thread and the part makers may go on making parts until the program ends: once
  // the folder is gone they can make none, so the pass is made again while it is not empty.
  for (int pass = 0; pass < 1000; ++pass) {
    for (int i = 2, last = Unfinished.SourceParts.load(); i <= last; ++i) removePart('p', i);
    for (int i = 1, last = Unfinished.XrefParts.load(); i <= last; ++i) removePart('x', i);
    std::memcpy(name, "tables.html", 12);
    ::unlink(path);
    if (::rmdir(Unfinished.Path) == 0 || (errno != ENOTEMPTY && errno != EEXIST)) break;
  }
  // The folder of parts, when it holds nothing else (a run making its folder there meanwhile
  // finds it gone and makes it again).
  std::memcpy(path, Unfinished.Path, Unfinished.ParentLength);
  path[Unfinished.ParentLength] = '\0';
  ::rmdir(path);
}

// A failure of the folder of parts: the report names the folder.
void FailFolder(int err, const char* why) {
  S.FailedPlace = "OpenListing, " + S.FolderPath + why;
  Fail(err);
}

// Makes the run's folder, the first time a part goes there: a folder of its own in the folder
// of parts beside the page (made if missing), under a name no other run has, locked for as long
// as the run goes on. Whoever clears away old folders takes the folder of parts' lock for
// itself alone (ClearOldParts); this one takes it shared while it makes and locks its folder,
// so that none sees the folder before it is locked.
bool MakeFolder() {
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
    S.RunFolder = name.data();
    S.RunName = BaseOf(S.RunFolder);
    S.RunLock = ::open(S.RunFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (S.RunLock >= 0) ::flock(S.RunLock, LOCK_EX);
    ::close(parent);
    ::chmod(S.RunFolder.c_str(), 0777 & ~CurrentUmask());
    AppendUrlName(S.FolderUrl, BaseOf(S.FolderPath));
    S.FolderUrl += '/';
    S.FolderUrl += S.RunName;
    if (S.RunFolder.size() < sizeof Unfinished.Path) {
      std::memcpy(Unfinished.Path, S.RunFolder.c_str(), S.RunFolder.size() + 1);
      Unfinished.ParentLength = S.FolderPath.size();
      Unfinished.SourceParts.store(S.SourceParts);
      Unfinished.XrefParts.store(S.XrefParts);
      SetEndingCleanup(RemoveUnfinishedFolder);
      Unfinished.Named.store(true);
    }
    if (RunHook != nullptr) RunHook(HtmlRunPoint::FolderMade);
    return true;
  }
  FailFolder(ENOENT, "");
  return false;
}

// The records of the block being read from KeptTo up to `to` go to the part in hand's, in one
// copy: a part's lines come as a run of the queue's records, most of a block or several. A part
// made here has made them already.
void KeepRecords(const unsigned char* to) {
  if (to == nullptr) return;
  if (!S.InLine && to > S.KeptTo)
    S.Records.append(reinterpret_cast<const char*>(S.KeptTo),
                     static_cast<std::size_t>(to - S.KeptTo));
  S.KeptTo = to;
}

// Ends the part in hand; next is the one after it. The page's part stays in memory; a folder
// part made here is written now, one whose records were gathered goes to a part maker.
void EndPart(const std::string& next) {
  if (S.CurFile.empty()) {
    FinishChain(S.Maker);
    ClosePre(S.Maker);
    return;
  }
  if (S.InLine) {
    EndFolderMaker(S.Maker, next);
    if (S.Maker.Err != 0) Fail(S.Maker.Err);
    return;
  }
  KeepRecords(S.RecordAt);
  PartJob job;
  job.Records.swap(S.Records);
  job.Extras.swap(S.Extras);
  job.Path = S.RunFolder + "/" + S.CurFile;
  job.Name = S.CurFile;
  job.Prev = S.PrevFile;
  job.Next = next;
  job.Phase = S.PartPhase;
  S.RefsOut = S.RefsOut || S.PartRefs;
  Makers.Submit(job);
  S.Records.swap(job.Records);
  S.Extras.clear();
  if (const int err = Makers.Error(); err != 0) Fail(err);
}

// The lines from here on go to a new file of the folder: their records are gathered, and the
// part is made when it is complete.
void StartFolderPart(const std::string& name) {
  if (S.Failed) return;
  std::string previous = S.CurFile;
  S.Split = true;
  if (!MakeFolder()) return;
  EndPart(name);
  if (S.Failed) return;
  Unfinished.SourceParts.store(S.SourceParts);
  Unfinished.XrefParts.store(S.XrefParts);
  S.CurFile = name;
  S.FolderFiles.push_back(name);
  S.PartLines = 0;
  S.PartLinks = 0;
  S.PrevFile = std::move(previous);
  S.PartPhase = S.Phase;
  S.PartRefs = false;
  S.Records.clear();
  S.Extras.clear();
  // Without a thread to make it on, the part is made here as its lines come, as the page's is.
  S.InLine = !Makers.Start();
  if (S.InLine &&
      !BeginFolderMaker(S.Maker, S.RunFolder + "/" + name, name, S.PrevFile, S.Phase, nullptr))
    Fail(S.Maker.Err);
}

// The part in hand is full: of lines, or of links.
bool PartFull(std::size_t slack = 0) {
  if (S.NoFolder) return false;
  return S.PartLines >= PartLimit + slack || S.PartLinks >= PartLimit + slack;
}

void NextSourcePart() {
  if (S.SourceParts >= MaxPartNumber) return;
  ++S.SourceParts;
  const std::string name = PartName('p', S.SourceParts);
  StartFolderPart(name);
  S.SourcePartFiles.push_back(name);
}

// --- links -------------------------------------------------------------------------------------

// Which of the runs holds n, run at tried first: the last run whose first is at most n,
// or SIZE_MAX when there is none.
template <class Run, class FirstOf>
std::size_t RunOf(const std::vector<Run>& runs, int32_t n, std::size_t& at, FirstOf first) {
  if (at < runs.size() && first(runs[at]) <= n &&
      (at + 1 == runs.size() || n < first(runs[at + 1])))
    return at;
  const auto it = std::upper_bound(runs.begin(), runs.end(), n,
                                   [&](int32_t v, const Run& r) { return v < first(r); });
  if (it == runs.begin()) return SIZE_MAX;
  at = static_cast<std::size_t>(it - runs.begin()) - 1;
  return at;
}

// The listed line a reference to line n lands on: n, or the nearest listed line before it.
int32_t ListedLine(PartMaker& m, int32_t n) {
  if (S.Listed.empty()) return 0;
  const std::size_t at =
      RunOf(S.Listed, n, m.ListedAt, [](const std::pair<int32_t, int32_t>& r) { return r.first; });
  if (at == SIZE_MAX) return S.Listed.front().first;
  return std::min(n, S.Listed[at].second);
}

const std::string& FileOfEntry(std::string_view name) {
  static const std::string Page;
  if (S.EntryRuns.empty()) return Page;
  std::size_t after;  // the first run whose first name is past name
  if (S.EntryKeys.size() == S.EntryRuns.size()) {
    // The runs are all known (the parts are being settled): the search compares numbers, and
    // without a branch to guess at each step, and only runs whose first eight bytes are the
    // name's need the names compared.
    const uint64_t key = NameKey(name);
    const uint64_t* keys = S.EntryKeys.data();
    const uint64_t* base = keys;
    for (std::size_t n = S.EntryKeys.size(); n > 1;) {
      const std::size_t half = n / 2;
      base = base[half] <= key ? base + half : base;
      n -= half;
    }
    after = static_cast<std::size_t>(base - keys) + (*base <= key ? 1 : 0);
    if (after > 0 && keys[after - 1] == key) {
      // Among the runs of the same key, the first whose first name is past name.
      const std::size_t from =
          static_cast<std::size_t>(std::lower_bound(keys, keys + after, key) - keys);
      after = static_cast<std::size_t>(
          std::upper_bound(S.EntryRuns.begin() + static_cast<std::ptrdiff_t>(from),
                           S.EntryRuns.begin() + static_cast<std::ptrdiff_t>(after), name,
                           [](std::string_view v, const EntryRun& r) { return v < r.First; }) -
          S.EntryRuns.begin());
    }
  } else {
    after = static_cast<std::size_t>(
        std::upper_bound(S.EntryRuns.begin(), S.EntryRuns.end(), name,
                         [](std::string_view v, const EntryRun& r) { return v < r.First; }) -
        S.EntryRuns.begin());
  }
  return S.EntryRuns[after == 0 ? 0 : after - 1].File;
}

const std::string& TablesFile() {
  static const std::string Page;
  static const std::string Folder = "tables.html";
  return S.Split ? Folder : Page;
}

template <class Out>
void AppendLineHref(PartMaker& m, Out& out, int32_t n) {
  const int32_t target = ListedLine(m, n);
  // The file of the run holding it: before the first run, the first run's file.
  std::size_t run = S.LineRuns.empty() ? SIZE_MAX
                                       : RunOf(S.LineRuns, target, m.LineRunAt,
                                               [](const LineRun& r) { return r.First; });
  if (run == SIZE_MAX && !S.LineRuns.empty()) run = 0;
  if (run != m.HrefRun || m.HrefStart.empty()) {
    static const std::string Page;
    m.HrefRun = run;
    m.HrefStart.clear();
    Put(m.HrefStart, "<a href=\"");
    AppendAddress(m.HrefStart, m.CurFile, run == SIZE_MAX ? Page : S.LineRuns[run].File);
    Put(m.HrefStart, "#L");
  }
  out += std::string_view(m.HrefStart);
  AppendNumber(out, target);
  Put(out, "\">");
}

// Gives where the anchor name stands in out.
// A folder part's link to an entry reads the entries' runs only past the source, and such a
// part is made on the page's thread (PutLine).
template <class Out>
std::size_t AppendEntryHref(PartMaker& m, Out& out, std::string_view text) {
  Put(out, "<a href=\"");
  if (m.CurFile.empty()) {
    out += EntryFileMark;
  } else if (m.Phase == Stage::Source) {
    out += EntryPlaceholder;
  } else {
    AppendAddress(out, m.CurFile, FileOfEntry(EntryName(text)));
  }
  Put(out, "#I.");
  const std::size_t at = out.size();
  AppendEntryAnchor(out, text);
  Put(out, "\">");
  return at;
}

// The links of a cut identifier's pieces all name the whole identifier's entry.
void FinishChain(PartMaker& m) {
  if (m.ChainLinks.size() > 1) {
    std::string anchor;
    AppendAnchorName(anchor, EntryName(m.ChainName));
    for (auto it = m.ChainLinks.rbegin(); it != m.ChainLinks.rend(); ++it)
      m.Out->replace(it->first, it->second, anchor);
  }
  m.ChainLinks.clear();
  m.ChainName.clear();
}

// A wrapped line's piece that goes on with the identifier the piece before it ended in.
bool ContinuesIdentifier(const PageLine& line) {
  return line.Continuation && line.SpanCount > 0 && (line.Spans[0].Marks & SpanIdentifier) != 0 &&
         line.Spans[0].From == 10;
}

// A folder part is made only once the listing is split: its tables are in the folder.
void AppendTablesHref(const PartMaker& m, std::string& out) {
  if (m.CurFile.empty()) {
    out += TablesFileMark;
  } else {
    out += Address(m.CurFile, "tables.html");
  }
}

// --- lines -------------------------------------------------------------------------------------

bool IsAscii(std::string_view s) {
  const char* p = s.data();
  const char* end = p + s.size();
  uint64_t high = 0;
  for (; end - p >= 8; p += 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    high |= word;
  }
  for (; p < end; ++p) high |= static_cast<unsigned char>(*p);
  return (high & 0x8080808080808080ULL) == 0;
}

// A line's markup gathers here and goes into the page's bytes in one append: a line is many short
// pieces, and each costs a call on a string. Its size() counts the bytes of the string before it,
// so that the places the chains note are places in the string.
class LineOut {
 public:
  explicit LineOut(std::string& to) : to_(to) {}
  LineOut(const LineOut&) = delete;
  LineOut& operator=(const LineOut&) = delete;
  // No flush in a destructor: one that found no memory would end the program through
  // std::terminate. The line's maker flushes it at its end.

  std::size_t size() const { return to_.size() + static_cast<std::size_t>(p_ - buf_); }
  __attribute__((always_inline)) void append(const char* s, std::size_t n) {
    if (static_cast<std::size_t>(buf_ + sizeof buf_ - p_) < n) {
      Spill(s, n);
      return;
    }
    // Most pieces of a line are a few bytes: words that may overlap, in place of a call.
    if (n <= 16) {
      CopyInWords(p_, s, n);
    } else {
      std::memcpy(p_, s, n);
    }
    p_ += n;
  }
  LineOut& operator+=(char c) {
    if (p_ == buf_ + sizeof buf_) Flush();
    *p_++ = c;
    return *this;
  }
  LineOut& operator+=(std::string_view s) {
    append(s.data(), s.size());
    return *this;
  }
  __attribute__((noinline)) void Spill(const char* s, std::size_t n) {
    Flush();
    if (n > sizeof buf_) {
      to_.append(s, n);
    } else {
      std::memcpy(p_, s, n);
      p_ += n;
    }
  }
  // The bytes so far into the string.
  void Flush() {
    to_.append(buf_, static_cast<std::size_t>(p_ - buf_));
    p_ = buf_;
  }

 private:
  std::string& to_;
  char* p_ = buf_;
  char buf_[4096];
};

// The element that opens a stretch of each kind of text (TextKind), by its class: c a comment,
// d a compiler directive, s a string, n a number.
constexpr std::string_view KindOpen[] = {"", "<span class=\"c\">", "<span class=\"s\">",
                                         "<span class=\"d\">", "<span class=\"n\">"};
static_assert(std::size(KindOpen) == static_cast<std::size_t>(TextKind::Number) + 1);

// The line's text with its spans as markup. Code bytes are left out. plain: the line came with
// no byte that needs more than a copy. What is linked here is what CountLinks counts.
void AppendLine(PartMaker& m, std::string& page, const PageLine& line, bool links, bool plain,
                std::size_t from = 0) {
  LineOut out(page);
  // A chain's links are made whole in the string.
  auto finishChain = [&out, &m] {
    if (!m.ChainLinks.empty()) out.Flush();
    FinishChain(m);
  };
  const bool entries = links && line.Role == LineRole::Source;
  const std::string_view text = line.Text;
  auto shown = [&](std::string_view bytes, bool utf8) {
    if (plain) {
      out.append(bytes.data(), bytes.size());
    } else {
      AppendText(out, bytes, utf8);
    }
  };
  // Only the bytes that are shown decide; code bytes split the line into stretches.
  bool utf8 = true;
  if (!plain && !IsAscii(text)) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < line.SpanCount && utf8; ++i) {
      const LineSpan& sp = line.Spans[i];
      if ((sp.Marks & SpanCode) == 0 || sp.From < from || sp.From > text.size()) continue;
      utf8 = IsValidUtf8(text.substr(from, sp.From - from));
      from = std::min<std::size_t>(text.size(), sp.From + sp.Length);
    }
    if (utf8) utf8 = IsValidUtf8(text.substr(from));
  }
  std::size_t at = std::min(from, text.size());
  for (std::size_t i = 0; i < line.SpanCount; ++i) {
    const LineSpan& sp = line.Spans[i];
    if (sp.From < at || sp.From >= text.size()) continue;
    const std::size_t end = std::min<std::size_t>(text.size(), sp.From + sp.Length);
    shown(text.substr(at, sp.From - at), utf8);
    at = end;
    if ((sp.Marks & SpanCode) != 0) continue;
    const std::string_view piece = text.substr(sp.From, end - sp.From);
    const bool entry = entries && (sp.Marks & SpanIdentifier) != 0;
    const bool lineRef =
        links && (sp.Marks & SpanLineRef) != 0 && sp.Value > 0 && !S.Listed.empty();
    if (entry) {
      const bool joins = i == 0 && !m.ChainLinks.empty() && ContinuesIdentifier(line);
      const bool reachesEnd = i + 1 == line.SpanCount && end == text.size();
      if (!joins) finishChain();
      const std::size_t name = AppendEntryHref(m, out, piece);
      if (joins || reachesEnd) {
        m.ChainName += piece;
        m.ChainLinks.emplace_back(name, out.size() - 2 - name);
      }
      if (!reachesEnd) finishChain();
    }
    if (lineRef) AppendLineHref(m, out, sp.Value);
    TextKind kind = SpanKind(sp.Marks);
    if (static_cast<std::size_t>(kind) >= std::size(KindOpen)) kind = TextKind::None;
    if (kind != TextKind::None) {
      const std::string_view open = KindOpen[static_cast<std::size_t>(kind)];
      out.append(open.data(), open.size());
    }
    if ((sp.Marks & SpanBold) != 0) Put(out, "<b>");
    if ((sp.Marks & SpanUnderline) != 0) Put(out, "<u>");
    shown(piece, utf8);
    if ((sp.Marks & SpanUnderline) != 0) Put(out, "</u>");
    if ((sp.Marks & SpanBold) != 0) Put(out, "</b>");
    if (kind != TextKind::None) Put(out, "</span>");
    if (entry || lineRef) Put(out, "</a>");
  }
  if (at < text.size()) shown(text.substr(at), utf8);
  out.Flush();
}

// A source line's own number, in front of it, as a link to the line (its permalink): the blanks
// before the number and the link into out; gives where the rest of the line starts, or 0 when
// the line does not begin with its number.
std::size_t AppendOwnLineLink(std::string& out, const PageLine& line) {
  const std::string_view text = line.Text;
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  std::size_t end = i;
  int64_t n = 0;
  while (end < text.size() && end - i < 10 && text[end] >= '0' && text[end] <= '9')
    n = n * 10 + (text[end++] - '0');
  if (end == i || n != line.SourceLine || (line.SpanCount != 0 && line.Spans[0].From < end))
    return 0;
  out.append(text.data(), i);
  Put(out, "<a class=\"ln\" href=\"#L");
  out.append(text.data() + i, end - i);
  Put(out, "\">");
  out.append(text.data() + i, end - i);
  Put(out, "</a>");
  return end;
}

void GoInLine();

void NoteListed(int32_t n) {
  // The parts with line links read these runs: none is being made while they change (they
  // change no more once the cross reference has begun).
  if (!S.InLine && S.PartRefs) GoInLine();
  if (S.RefsOut) {
    Makers.Wait();
    S.RefsOut = false;
  }
  if (!S.Listed.empty() && S.Listed.back().second + 1 == n) {
    S.Listed.back().second = n;
  } else {
    S.Listed.emplace_back(n, n);
  }
  if (S.LineRuns.empty() || S.LineRuns.back().File != S.CurFile)
    S.LineRuns.push_back({n, S.CurFile});
}

// The links of a line's markup, counted from its spans as AppendLine makes them (a part is
// full of links as of lines), and what the page's thread must know of them: whether an
// identifier's chain stays open past the line (S.ChainOpen), whether the line links to lines
// and to entries.
struct LineLinks {
  std::size_t Count = 0;
  bool Lines = false;
  bool Entries = false;
};

LineLinks CountLinks(const PageLine& line, bool links) {
  LineLinks found;
  const bool entries = links && line.Role == LineRole::Source;
  const std::size_t size = line.Text.size();
  std::size_t at = 0;
  for (std::size_t i = 0; i < line.SpanCount; ++i) {
    const LineSpan& sp = line.Spans[i];
    if (sp.From < at || sp.From >= size) continue;
    const std::size_t end = std::min<std::size_t>(size, sp.From + sp.Length);
    at = end;
    if ((sp.Marks & SpanCode) != 0) continue;
    if (entries && (sp.Marks & SpanIdentifier) != 0) {
      // The chain (joined or begun here) goes on past this identifier only when it ends the line.
      S.ChainOpen = i + 1 == line.SpanCount && end == size;
      ++found.Count;
      found.Entries = true;
    }
    if (links && (sp.Marks & SpanLineRef) != 0 && sp.Value > 0) {
      // Its maker reads the listed lines, even to find none.
      found.Lines = true;
      if (!S.Listed.empty()) ++found.Count;
    }
  }
  return found;
}

// What the page's thread decided of a line's anchor, for its maker: the kind, and whether the
// entry's name may go on in the next piece.
enum : uint8_t {
  AnchorNone,
  AnchorLine,
  AnchorEntry,
  AnchorFile,
  AnchorCut = 8,
  AnchorOnPiece = 16
};

void PutHeading(PartMaker& m, const PageLine& line, bool plain) {
  ClosePre(m);
  std::string& out = *m.Out;
  if (line.Role == LineRole::Header) {
    Put(out, "<div class=\"hd\">");
    AppendLine(m, out, line, false, plain);
    Put(out, "</div>\n");
    return;
  }
  Put(out, "<h2 class=\"sep\">");
  if (S.Links) {
    Put(out, "<a href=\"");
    AppendTablesHref(m, out);
    Put(out, "#F.");
    AppendAnchorName(out, line.FileName);
    Put(out, "\">");
    AppendLine(m, out, line, false, plain);
    Put(out, "</a>");
  } else {
    AppendLine(m, out, line, false, plain);
  }
  Put(out, "</h2>\n");
}

// A line's markup in the part m makes, with the anchor the page's thread decided.
void MakeLine(PartMaker& m, const PageLine& line, uint8_t anchorKind, bool plain) {
  if (!m.ChainLinks.empty() && line.Role != LineRole::Header && line.Role != LineRole::Blank &&
      line.Role != LineRole::Separator && !ContinuesIdentifier(line))
    FinishChain(m);
  if (line.Role == LineRole::Header || line.Role == LineRole::Separator) {
    PutHeading(m, line, plain);
    return;
  }
  if (line.Role == LineRole::Xref && !m.EntryCut.empty()) {
    // The rest of a cut name begins the piece after it.
    if (line.Continuation && line.Text.size() > 10) {
      std::string_view rest = line.Text.substr(10);
      rest = rest.substr(0, rest.find(' '));
      m.EntryCut += rest;
      std::string id = "I.";
      AppendAnchorName(id, EntryName(m.EntryCut));
      m.Out->replace(m.EntryAnchorAt, m.EntryAnchorLength, id);
      m.EntryAnchorLength = id.size();
      // Cut again, or whole.
      if (rest.size() != line.Text.size() - 10) m.EntryCut.clear();
    } else {
      m.EntryCut.clear();
    }
  }
  std::string anchor;
  // The entry's name: beside the five blanks of its line, or beginning the piece after a first
  // one of blanks.
  const std::string_view entry = (anchorKind & AnchorOnPiece) != 0
                                     ? PieceName(line.Text)
                                     : EntryOf(line.Text, line.Continuation);
  switch (anchorKind & ~(AnchorCut | AnchorOnPiece)) {
    case AnchorLine:
      anchor = "L";
      AppendNumber(anchor, line.SourceLine);
      break;
    case AnchorEntry:
      anchor = "I.";
      AppendAnchorName(anchor, EntryName(entry));
      break;
    case AnchorFile:
      anchor = "F.";
      AppendAnchorName(anchor, TableFileOf(line));
      break;
    default:
      break;
  }
  OpenPre(m);
  std::string& out = *m.Out;
  if (!anchor.empty()) {
    Put(out, "<span id=\"");
    if ((anchorKind & AnchorCut) != 0) {
      m.EntryCut = std::string(entry);
      m.EntryAnchorAt = out.size();
      m.EntryAnchorLength = anchor.size();
    }
    out += anchor;
    Put(out, "\">");
  }
  const std::size_t from =
      (anchorKind & ~AnchorCut) == AnchorLine && S.LineNumbers ? AppendOwnLineLink(out, line) : 0;
  AppendLine(m, out, line, S.Links, plain, from);
  if (!anchor.empty()) Put(out, "</span>");
  out += '\n';
  ++m.PreLines;
}

// The calls as records of the queue; a part's records are these too, and two the page's thread
// adds at the end: the end of the part's lines, and bytes as they are. Beside them the part's
// extras say what the page's thread decided: a byte for each line (its anchor), and for each
// mark its stage and its number (five bytes).
enum : unsigned char { CallPutLine, CallStartPage, CallEndPage, CallMark, CallClose, CallBytes };

void MakeMark(PartMaker& m, Stage phase, uint32_t number) {
  FinishChain(m);
  m.Phase = phase;
  ClosePre(m);
  Put(*m.Out, "<a id=\"M");
  AppendNumber(*m.Out, static_cast<long>(number));
  Put(*m.Out, "\"></a>");
}

void AddRecord(unsigned char kind, const void* bytes = nullptr, std::size_t size = 0) {
  KeepRecords(S.RecordAt);
  S.Records += static_cast<char>(kind);
  if (size != 0) S.Records.append(static_cast<const char*>(bytes), size);
}

// A line the page writer put; its record is kept with the part's (KeepRecords).
void PutLine(const PageLine& line, bool plain) {
  if (S.Failed) return;
  if (S.ChainOpen && line.Role != LineRole::Header && line.Role != LineRole::Blank &&
      line.Role != LineRole::Separator && !ContinuesIdentifier(line))
    S.ChainOpen = false;
  uint8_t anchor = AnchorNone;
  if (line.Role == LineRole::Header || line.Role == LineRole::Separator) {
    if (line.Role == LineRole::Separator && S.Links)
      S.SeparatorNames.insert(std::string(line.FileName));
  } else if (line.Role == LineRole::Source && !line.Continuation) {
    if (S.Phase == Stage::Source && PartFull(300) && !S.ChainOpen) NextSourcePart();
    if (line.SourceLine > S.LastAnchor) {
      S.LastAnchor = line.SourceLine;
      NoteListed(line.SourceLine);
      anchor = AnchorLine;
      if (S.PageFirstLine == 0 && S.CurFile.empty()) S.PageFirstLine = line.SourceLine;
    }
  } else if (line.Role == LineRole::Xref) {
    // A name pending from a piece of blanks begins this one. A piece that begins with a number
    // holds an entry's line numbers instead: with a name column wider than the page, a line of
    // numbers wraps as blanks and then the numbers, and no name begins with a digit.
    const std::string_view piece = PieceName(line.Text);
    const bool onPiece = line.Continuation && S.EntryPending && !piece.empty() &&
                         (piece[0] < '0' || piece[0] > '9');
    const std::string_view entry = onPiece ? piece : EntryOf(line.Text, line.Continuation);
    S.EntryPending = false;
    if (!S.EntryCut.empty()) {
      // The rest of a cut name begins the piece after it.
      if (line.Continuation && line.Text.size() > 10) {
        std::string_view rest = line.Text.substr(10);
        rest = rest.substr(0, rest.find(' '));
        S.EntryCut += rest;
        if (S.EntryRunCut) S.EntryRuns.back().First = EntryName(S.EntryCut);
        // Cut again, or whole.
        if (rest.size() != line.Text.size() - 10) S.EntryCut.clear();
      } else {
        S.EntryCut.clear();
      }
    }
    if (IsBlankEntryStart(line.Text, line.Continuation)) {
      // The entry begins here, its name in the next piece: a part is cut before it.
      if (PartFull() && S.XrefParts < MaxPartNumber) StartFolderPart(PartName('x', ++S.XrefParts));
      S.EntryPending = true;
    } else if (!entry.empty()) {
      std::string name = EntryName(entry);
      if (!onPiece && PartFull() && S.XrefParts < MaxPartNumber) {
        StartFolderPart(PartName('x', ++S.XrefParts));
      }
      S.EntryRunCut = S.EntryRuns.empty() || S.EntryRuns.back().File != S.CurFile;
      if (S.EntryRunCut) S.EntryRuns.push_back({std::move(name), S.CurFile});
      anchor = onPiece ? AnchorEntry | AnchorOnPiece : AnchorEntry;
      // The name may go on in the next piece: its anchor is made whole then.
      if (entry.size() + (onPiece ? 10 : 5) == line.Text.size()) {
        anchor |= AnchorCut;
        S.EntryCut = std::string(entry);
      }
    } else if (!line.Continuation && PartFull(300) && S.XrefParts < MaxPartNumber) {
      // An entry longer than a part goes on in the next one.
      StartFolderPart(PartName('x', ++S.XrefParts));
    }
  } else if (line.Role == LineRole::Table && S.FileTable && !line.Continuation) {
    std::string name(TableFileOf(line));
    if (!name.empty() && S.FileAnchors.insert(std::move(name)).second) anchor = AnchorFile;
  }
  if (S.Failed) return;
  ++S.PartLines;
  if (line.Role != LineRole::Header && line.Role != LineRole::Separator) {
    const LineLinks links = CountLinks(line, S.Links);
    S.PartLinks += links.Count;
    S.PartRefs = S.PartRefs || links.Lines;
    // A folder part's entry links past the source read the entries' runs, which grow with the
    // cross reference: the part is made here, in the lines' order.
    if (links.Entries && !S.CurFile.empty() && S.Phase != Stage::Source) GoInLine();
  }
  if (S.InLine) {
    MakeLine(S.Maker, line, anchor, plain);
    FlushMaker(S.Maker, false);
    return;
  }
  S.Extras += static_cast<char>(anchor);
}

// --- the calls ---------------------------------------------------------------------------------

void Reset() {
  S.~HtmlState();
  new (&S) HtmlState();
}

void Discard();

bool Begin(const DocumentInfo& info, std::string_view outputPath) {
  Discard();  // a listing left without its End: no part of it is made any more, nothing stays
  Reset();
  S.Title = std::string(info.Title);
  S.DateText = std::string(info.DateText);
  S.LinesPerPage = info.LinesPerPage < 10 ? 10 : info.LinesPerPage;
  S.PrintStyle = PrintStyle(S.LinesPerPage, info.CharsPerLine);
  S.LineNumbers = Settings.LineNumbers;
  S.Links = Settings.CrossReference;
  // Named as the text listing is: an existing file under any letter case is the one replaced.
  S.OutPath = ResolveForCreate(outputPath);
  if (S.OutPath.empty()) {
    errno = ENOENT;
    return false;
  }
  // The page's temporary file is made now, so that a directory that cannot be written is
  // reported before the run.
  if (!BeginReplacement(S.Page, S.OutPath)) return false;
  // The folder goes beside the file the page's bytes go to (a symbolic link's target), which
  // its links are relative to; a device or FIFO has no place beside it.
  S.NoFolder = S.Page.Direct;
  S.FolderPath = HtmlPartsFolder(S.Page.Target);
  AppendUrlName(S.PageUrl, BaseOf(S.Page.Target));
  S.First.reserve(1 << 20);
  S.Maker.Out = &S.First;
  return true;
}

void StartPage(uint32_t) {
  // A part never begins inside a cut identifier: its links are made whole in this part.
  if (S.Phase == Stage::Source && PartFull() && !S.ChainOpen) NextSourcePart();
}

void EndPage() {
  if (S.InLine) ClosePre(S.Maker);  // else its maker reads the call
}

// The end of the lines of the part in hand: its cut identifier made whole, its <pre> closed.
void CloseLines() {
  S.ChainOpen = false;
  if (S.InLine) {
    FinishChain(S.Maker);
    ClosePre(S.Maker);
  } else {
    AddRecord(CallClose);
  }
}

void Mark(ListingMark mark, std::string_view name) {
  if (S.Failed) return;
  // The chain ends here; in a part cut here, with the part.
  S.ChainOpen = false;
  if (S.InLine) FinishChain(S.Maker);
  if (mark == ListingMark::CrossReference) {
    S.Phase = Stage::Xref;
    if (S.Split && S.XrefParts < MaxPartNumber) StartFolderPart(PartName('x', ++S.XrefParts));
  } else if (mark == ListingMark::Table) {
    if (!S.TablesStarted) {
      S.TablesStarted = true;
      if (S.Split) StartFolderPart("tables.html");
    }
    S.Phase = Stage::Tables;
    S.FileTable = name.find("Unit File") != std::string_view::npos ||
                  name.find("Include File") != std::string_view::npos;
  }
  if (S.Failed) return;
  const auto number = static_cast<uint32_t>(S.Marks.size());
  if (S.InLine) {
    MakeMark(S.Maker, S.Phase, number);
    // A file's lines begin under a separator heading, but the main file's (the first mark): it
    // has a heading for the screen readers alone.
    if (mark == ListingMark::FileStart && number == 0 && S.CurFile.empty()) {
      Put(*S.Maker.Out, "<h2 class=\"sr\">");
      AppendText(*S.Maker.Out, name, IsValidUtf8(name));
      Put(*S.Maker.Out, "</h2>\n");
    }
  } else {
    char bytes[5] = {static_cast<char>(S.Phase)};
    std::memcpy(bytes + 1, &number, 4);
    S.Extras.append(bytes, sizeof bytes);
  }
  S.Marks.push_back({mark, std::string(name), S.CurFile});
}

// The entry files of the names a part's links met last, by a hash of the name as the link
// writes it: most links of a part name an identifier met a few lines before, and a name found
// here needs neither decoding nor the search of the entry runs. The whole name is kept and
// compared, so two names of one slot each keep their own file.
class EntryFileCache {
 public:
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
  static const std::string& Look(std::string_view anchor, std::string& decoded) {
    DecodeAnchorName(anchor, decoded);
    return FileOfEntry(decoded);
  }
  struct Slot {
    uint8_t Length = 0;  // 0: empty
    char Name[Longest];
    const std::string* File = nullptr;
  };
  Slot Slot_[std::size_t{1} << SlotBits];
};

// The first '"' from p on, or end.
char* FindQuote(char* p, char* end) {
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

// The needle at p: its first eight bytes and its last eight, compared as two numbers.
bool IsEntryNeedle(const char* p) {
  static_assert(EntryNeedleSize > 8 && EntryNeedleSize <= 16);
  uint64_t a, b, x, y;
  std::memcpy(&a, p, 8);
  std::memcpy(&b, p + EntryNeedleSize - 8, 8);
  std::memcpy(&x, EntryNeedle, 8);
  std::memcpy(&y, EntryNeedle + EntryNeedleSize - 8, 8);
  return a == x && b == y;
}

// Settles the links in bytes[0, n), which end the part when `last`. Gives how many bytes are
// settled: all when `last`, else up to the first link that may go on past n.
std::size_t SettleBytes(char* bytes, std::size_t n, bool last, EntryFileCache& cache,
                        std::string& entry, bool& changed) {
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
    if (!IsEntryNeedle(at)) {
      p = q + 1;
      continue;
    }
    char* name = at + EntryNeedleSize;
    char* close = FindQuote(name, end);
    if (close == end) {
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
bool SettleFolderPart(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  // A link's placeholder, anchor name (64 bytes, each at most three) and closing quote fit in
  // a block many times over, so a block ends at most one unsettled link early.
  char block[64 * 1024];
  static_assert(sizeof(block) > 4 * (EntryNeedleSize + 64 * 3 + 1));
  EntryFileCache cache;
  std::string entry;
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
    const std::size_t settled = SettleBytes(block, n, last, cache, entry, changed);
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
void AppendSettled(std::string& out, const std::string& first) {
  std::size_t at = 0;
  while (at < first.size()) {
    std::size_t mark = first.find_first_of("\x01\x02", at);
    if (mark == std::string::npos) mark = first.size();
    out.append(first, at, mark - at);
    if (mark == first.size()) break;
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

void AppendContents(std::string& out) {
  Put(out, "<nav id=\"contents\"><h1>");
  AppendText(out, ListingTitle(S.Title), IsValidUtf8(S.Title));
  Put(out, "</h1>\n<p>");
  AppendText(out, S.DateText, true);
  Put(out, "</p>\n<ol>\n");
  // A file is listed once, at its first start, with the times its lines begin (an include file
  // included again and again).
  std::map<std::string_view, std::size_t> starts;
  for (const MarkRecord& m : S.Marks)
    if (m.Kind == ListingMark::FileStart) ++starts[m.Name];
  std::set<std::string_view> listed;
  for (std::size_t i = 0; i < S.Marks.size(); ++i) {
    const MarkRecord& m = S.Marks[i];
    if (m.Kind == ListingMark::FileStart && !listed.insert(m.Name).second) continue;
    Put(out, "<li><a href=\"");
    out += Address(std::string(), m.File);
    Put(out, "#M");
    AppendNumber(out, static_cast<long>(i));
    Put(out, "\">");
    if (m.Kind == ListingMark::CrossReference) {
      Put(out, "Cross reference");
    } else {
      AppendText(out, m.Name, IsValidUtf8(m.Name));
    }
    Put(out, "</a>");
    if (m.Kind == ListingMark::FileStart) {
      if (const std::size_t times = starts[m.Name]; times > 1) {
        Put(out, " (");
        AppendNumber(out, static_cast<long>(times));
        Put(out, " times)");
      }
    }
    Put(out, "</li>\n");
  }
  Put(out, "</ol>\n");
  if (S.Split) {
    // The page's part begins at its first source line; one cut before any (parts shorter than
    // a page) begins with the contents.
    Put(out, "<p>Parts: <a href=\"#");
    if (S.PageFirstLine > 0) {
      Put(out, "L");
      AppendNumber(out, S.PageFirstLine);
    } else {
      Put(out, "contents");
    }
    Put(out, "\">1</a>");
    for (const std::string& f : S.FolderFiles) {
      Put(out, " <a href=\"");
      out += Address(std::string(), f);
      Put(out, "\">");
      out += f.substr(0, f.size() - 5);
      Put(out, "</a>");
    }
    Put(out, "</p>\n");
  }
  Put(out, "</nav>\n");
}

// Once the page is in place (put there while this run holds the folder of parts, open at
// parent, for itself alone: no other page is put in place meanwhile): every run's folder that no
// page names any more goes, those of earlier runs and of runs killed on the way; so do the loose
// parts of a folder of parts made before the folders of runs. A run's folder stays while its run
// holds its lock (that run may still put its page in place), and so does one holding anything
// but parts, or a file the run read. This run's own folder, which its page names, is let go
// before the folder of parts is: the next run to put its page in place may remove it.
void ClearOldParts(int parent) {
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
  for (const Held& h : held) {
    const bool own = h.Name == S.RunName;  // its descriptor is the run's lock
    if (h.Name != current && OnlyPartsAt(h.Fd, parts)) {
      if (RemoveFilesAt(h.Fd, parts) && ::unlinkat(parent, h.Name.c_str(), AT_REMOVEDIR) == 0) {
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
  // beside them, or one of them is not a file this back-end wrote or was read by the run.
  if (!loose.empty() && !others &&
      std::all_of(loose.begin(), loose.end(), [&](const std::string& name) {
        struct stat st;
        return ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISREG(st.st_mode) && !WasReadByRun(st.st_dev, st.st_ino);
      }))
    RemoveFilesAt(parent, loose);
  // The folder of parts goes too when nothing is left in it.
  ::rmdir(S.FolderPath.c_str());
}

void Discard() {
  Makers.Finish();  // the parts handed on are closed by then
  if (S.Maker.Fd >= 0) ::close(S.Maker.Fd);
  S.Maker.Fd = -1;
  Unfinished.Named.store(false);
  if (!S.RunFolder.empty()) {
    RemoveFolder(S.RunFolder);
    ::rmdir(S.FolderPath.c_str());
  }
  if (S.RunLock >= 0) ::close(S.RunLock);
  S.RunLock = -1;
  if (S.Page.Fd >= 0) AbandonReplacement(S.Page);
  S.RunFolder.clear();
}

bool End() {
  CloseLines();
  // Separator links whose file has no row of its own (the table was full) land on the tables.
  if (S.Links && !S.Failed) {
    std::vector<std::string> missing;
    for (const std::string& name : S.SeparatorNames)
      if (S.FileAnchors.count(name) == 0) missing.push_back(name);
    if (!missing.empty()) {
      if (!S.TablesStarted && S.Split) StartFolderPart("tables.html");
      S.TablesStarted = true;
      std::string anchors;
      for (const std::string& name : missing) {
        Put(anchors, "<span id=\"F.");
        AppendAnchorName(anchors, name);
        Put(anchors, "\"></span>");
      }
      if (S.InLine) {
        *S.Maker.Out += anchors;
      } else {
        const auto size = static_cast<uint32_t>(anchors.size());
        AddRecord(CallBytes, &size, 4);
        S.Records += anchors;
      }
    }
  }
  if (!S.Failed && S.Split) EndPart(std::string());
  if (const int err = Makers.Finish(); err != 0) Fail(err);
  if (!S.Failed && !S.SourcePartFiles.empty()) {
    for (const EntryRun& run : S.EntryRuns) S.EntryKeys.push_back(NameKey(run.First));
    // The parts are settled on a few threads: the pass reads every byte of them.
    std::atomic<int> failure{0};
    ShareOnProcessors(S.SourcePartFiles.size(), [&](std::size_t i) {
      if (SettleFolderPart(S.RunFolder + "/" + S.SourcePartFiles[i])) return;
      int none = 0;  // the first failure is the one reported
      failure.compare_exchange_strong(none, errno != 0 ? errno : EIO);
    });
    if (failure.load() != 0) Fail(failure.load());
  }
  std::string page;
  if (!S.Failed) {
    page.reserve(S.First.size() + 4096);
    AppendHead(page, "", S.Split ? std::string_view(S.RunName) : std::string_view());
    AppendContents(page);
    static const std::string None;
    const std::string& next = S.Split ? S.FolderFiles.front() : None;
    AppendPartNav(page, std::string(), false, std::string(), next);
    Put(page, "<main>\n");
    AppendSettled(page, S.First);
    Put(page, "</main>\n");
    AppendPartNav(page, std::string(), false, std::string(), next);
    Put(page, "</body></html>\n");
    if (!WriteAll(S.Page.Fd, page)) Fail(errno);
  }
  // One rename puts the page in place, and with it the run's folder it names: until then the
  // old page stands with its own folder, which nothing here has touched.
  if (!S.Failed) {
    // From here a run cut short leaves its folder to the next run: the page may be in place.
    Unfinished.Named.store(false);
    // The page goes in place while no other run's can (see ClearOldParts).
    const int parent =
        S.NoFolder ? -1 : ::open(S.FolderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent >= 0) ::flock(parent, LOCK_EX);
    if (CommitReplacement(S.Page)) {
      if (parent >= 0) ClearOldParts(parent);
      S.RunFolder.clear();  // named by the page in place
    } else {
      Fail(S.Page.TargetRead ? 0 : errno);
    }
    if (parent >= 0) ::close(parent);
  }
  const int err = S.Err;
  const bool ok = !S.Failed;
  LastFailedPlace = ok ? std::string() : S.FailedPlace;
  Discard();
  Reset();
  if (!ok) errno = err;
  return ok;
}

// The page is made on a thread of its own while the run goes on: each call becomes a record of
// a queue (CallPutLine and the others), and End waits for the queue before it finishes the files.

void Store(unsigned char*& p, const void* bytes, std::size_t n) {
  if (n == 0) return;  // a line without spans has none to copy (and no pointer to them)
  std::memcpy(p, bytes, n);
  p += n;
}
template <class T>
T Load(const unsigned char*& p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  p += sizeof v;
  return v;
}

// The blanks at the front and at the end of a line travel as their numbers: many lines of the
// cross reference are mostly blanks, and the queue's bytes cost more than their counting.
std::size_t BlanksInFront(std::string_view t) {
  std::size_t n = 0;
  for (; n + 8 <= t.size(); n += 8) {
    uint64_t word;
    std::memcpy(&word, t.data() + n, 8);
    if (word != 0x2020202020202020ULL) break;
  }
  while (n < t.size() && t[n] == ' ') ++n;
  return n;
}

std::size_t BlanksAtEnd(std::string_view t) {
  std::size_t n = 0;
  for (; n + 8 <= t.size(); n += 8) {
    uint64_t word;
    std::memcpy(&word, t.data() + t.size() - n - 8, 8);
    if (word != 0x2020202020202020ULL) break;
  }
  while (n < t.size() && t[t.size() - 1 - n] == ' ') ++n;
  return n;
}

// n blanks at to, eight at a time (to has 8 bytes of room past them).
void PutBlanks(char* to, std::size_t n) {
  uint64_t blanks;
  std::memcpy(&blanks, "        ", 8);
  for (std::size_t i = 0; i < n; i += 8) std::memcpy(to + i, &blanks, 8);
}

// Where a line's record is read into: its spans, and its text after 1024 blanks that stay there
// (its blanks in front are those).
struct LineBytes {
  LineSpan Spans[String255Capacity + 1];
  char Bytes[1024 + 1024 + 8];  // PutBlanks may write 7 bytes past the end
  LineBytes() { std::memset(Bytes, ' ', sizeof Bytes); }
};

// Reads the CallPutLine record at p (past its call byte) into line, which then points into
// bytes and the record; gives the record's end.
const unsigned char* ReadLine(const unsigned char* p, PageLine& line, bool& plain,
                              LineBytes& bytes) {
  char* const place = bytes.Bytes + 1024;
  line = PageLine{};
  line.Role = static_cast<LineRole>(*p++);
  line.Continuation = *p++ != 0;
  const auto nameSize = Load<uint16_t>(p);
  const auto front = Load<uint16_t>(p);
  const auto back = Load<uint16_t>(p);
  plain = *p++ != 0;
  p = span_codec::Decode(p, line, bytes.Spans);
  // Copied sixteen bytes at a time (a short memset or memcpy may store under a mask, and the
  // line's first reads wait for such a store to land).
  const std::size_t textSize = line.Text.size();
  CopyInWords(place, line.Text.data(), textSize);
  PutBlanks(place + textSize, back);
  line.Text = std::string_view(place - front, front + textSize + back);
  line.FileName = std::string_view(reinterpret_cast<const char*>(p), nameSize);
  return p + nameSize;
}

// Makes the markup of a part's records, in m.
void MakeRecords(PartMaker& m, LineBytes& bytes, const std::string& records,
                 const std::string& extras) {
  const auto* p = reinterpret_cast<const unsigned char*>(records.data());
  const auto* end = p + records.size();
  std::size_t x = 0;
  auto extra = [&](void* to, std::size_t n) {
    if (x + n > extras.size()) return;  // none short: the page's thread gives one for each
    std::memcpy(to, extras.data() + x, n);
    x += n;
  };
  PageLine line;
  while (p < end) {
    const unsigned char call = *p++;
    if (call == CallPutLine) {
      uint8_t anchor = AnchorNone;
      extra(&anchor, 1);
      bool plain = false;
      p = ReadLine(p, line, plain, bytes);
      MakeLine(m, line, anchor, plain);
      FlushMaker(m, false);
    } else if (call == CallStartPage) {
      p += 4;
    } else if (call == CallEndPage) {
      ClosePre(m);
    } else if (call == CallMark) {
      ++p;  // the kind: the page's thread has kept what the part needs of it
      const auto nameSize = Load<uint16_t>(p);
      p += nameSize;
      char mark[5] = {};
      extra(mark, sizeof mark);
      uint32_t number;
      std::memcpy(&number, mark + 1, 4);
      MakeMark(m, static_cast<Stage>(mark[0]), number);
    } else if (call == CallClose) {
      FinishChain(m);
      ClosePre(m);
    } else {
      const auto size = Load<uint32_t>(p);
      m.Out->append(reinterpret_cast<const char*>(p), size);
      p += size;
    }
  }
}

void MakePart(PartMaker& m, LineBytes& bytes, const PartJob& job) {
  if (!BeginFolderMaker(m, job.Path, job.Name, job.Prev, job.Phase, &job.Next)) return;
  MakeRecords(m, bytes, job.Records, job.Extras);
  EndFolderMaker(m, job.Next);
}

// The part in hand is made here from now on: its records so far first.
void GoInLine() {
  if (S.InLine) return;
  KeepRecords(S.RecordAt);  // the records before the one being read, which is made here
  S.InLine = true;
  if (!BeginFolderMaker(S.Maker, S.RunFolder + "/" + S.CurFile, S.CurFile, S.PrevFile, S.PartPhase,
                        nullptr)) {
    Fail(S.Maker.Err);
    return;
  }
  static LineBytes bytes;  // the page's thread's, apart from Replay's line being put
  MakeRecords(S.Maker, bytes, S.Records, S.Extras);
  S.Records.clear();
  S.Extras.clear();
}

// A part maker's thread's own: its state and its line's bytes, kept from part to part.
struct PartMakers::Worker {
  PartMaker Maker;
  LineBytes Bytes;
};

void PartMakers::Make(Worker& w, const PartJob& job) {
  // After a failure the listing is not kept: no more parts are made.
  if (Err.load() != 0) return;
  MakePart(w.Maker, w.Bytes, job);
  if (w.Maker.Err != 0) {
    int none = 0;
    Err.compare_exchange_strong(none, w.Maker.Err);
  }
  if (w.Maker.Fd >= 0) ::close(w.Maker.Fd);
  w.Maker.Fd = -1;
  // A part's bytes are many; the buffer is kept at the room of one write.
  if (w.Maker.Buf.capacity() > (512u << 10)) std::string().swap(w.Maker.Buf);
}

// Two processors fewer than there are, from one to four; none on one processor. The run's other
// threads wait on each other much of the time: on four processors a single maker held up the
// whole run.
std::size_t MakerThreads() {
  const int processors = UsableProcessors();
  if (processors <= 1) return 0;
  return static_cast<std::size_t>(std::clamp(processors - 2, 1, 4));
}

bool PartMakers::Start() {
  if (!Started) {
    Started = true;
    Stop = false;
    Threads.Start(static_cast<int>(MakerThreads()), Run, this);
  }
  return Threads.Workers() != 0;
}

void PartMakers::Submit(PartJob& job) {
  if (!Start()) {
    static Worker here;  // the page's thread's
    Make(here, job);
    job.Records.clear();
    return;
  }
  std::unique_lock<std::mutex> lock(Lock);
  while (Jobs.size() >= static_cast<std::size_t>(Threads.Workers()))
    Done.wait(lock);  // memory stays small
  Jobs.push_back(std::move(job));
  job = PartJob();
  if (!Spare.empty()) {
    job.Records.swap(Spare.back());
    Spare.pop_back();
  }
  Came.notify_one();
}

void PartMakers::Run(void* self) {
  auto* pool = static_cast<PartMakers*>(self);
  auto w = std::make_unique<Worker>();
  std::unique_lock<std::mutex> lock(pool->Lock);
  while (true) {
    while (pool->Jobs.empty() && !pool->Stop) pool->Came.wait(lock);
    if (pool->Jobs.empty()) return;
    PartJob job = std::move(pool->Jobs.front());
    pool->Jobs.pop_front();
    ++pool->Busy;
    lock.unlock();
    pool->Make(*w, job);
    job.Records.clear();
    lock.lock();
    --pool->Busy;
    if (pool->Spare.size() < 4) pool->Spare.push_back(std::move(job.Records));
    pool->Done.notify_all();
  }
}

void Replay(void*, const unsigned char* data, std::size_t size) {
  const unsigned char* p = data;
  const unsigned char* end = data + size;
  static LineBytes bytes;
  PageLine line;
  S.KeptTo = data;
  while (p < end) {
    S.RecordAt = p;
    const unsigned char call = *p++;
    if (call == CallPutLine) {
      bool plain = false;
      p = ReadLine(p, line, plain, bytes);
      PutLine(line, plain);
    } else if (call == CallStartPage) {
      StartPage(Load<uint32_t>(p));
    } else if (call == CallEndPage) {
      EndPage();
    } else {
      const auto mark = static_cast<ListingMark>(*p++);
      const auto nameSize = Load<uint16_t>(p);
      Mark(mark, std::string_view(reinterpret_cast<const char*>(p), nameSize));
      p += nameSize;
    }
    // A part made here has made the record; a part gathered keeps it with the next ones.
    if (S.InLine) S.KeptTo = p;
  }
  S.RecordAt = nullptr;
  KeepRecords(end);  // the block goes back to the queue
}

RecordQueue Calls(128 * 1024, 4, Replay, nullptr);

// The bytes of a CallPutLine record: their size, and where they are taken from. The record is
// [CallPutLine][role][continuation][name size: 2][blanks in front: 2][blanks at the end: 2]
// [plain], the line between its blanks with the spans (span_codec), and the file name.
struct LineRecord {
  std::string_view Whole;  // the text, cut to 1024
  std::size_t Front, Back, Name, Spans, Size;
  bool Plain;
};

constexpr std::size_t LineHeadBytes = 1 + 2 + 2 + 2 + 2 + 1;

LineRecord MeasureLine(const PageLine& line) {
  LineRecord r;
  r.Whole = line.Text.substr(0, 1024);
  r.Front = BlanksInFront(r.Whole);
  r.Back = r.Front == r.Whole.size() ? 0 : BlanksAtEnd(r.Whole);
  const std::string_view text = r.Whole.substr(r.Front, r.Whole.size() - r.Front - r.Back);
  // Only a separator's file name is drawn.
  r.Name = line.Role == LineRole::Separator ? std::min<std::size_t>(line.FileName.size(), 1024) : 0;
  r.Spans = std::min<std::size_t>(line.SpanCount, String255Capacity + 1);
  r.Plain = IsPlainText(text);
  r.Size = LineHeadBytes + span_codec::Measure(text, line.Spans, r.Spans) + r.Name;
  return r;
}

void StoreLine(const PageLine& line, const LineRecord& r, unsigned char* p) {
  *p++ = CallPutLine;
  *p++ = static_cast<unsigned char>(line.Role);
  *p++ = line.Continuation ? 1 : 0;
  const uint16_t sizes[3] = {static_cast<uint16_t>(r.Name), static_cast<uint16_t>(r.Front),
                             static_cast<uint16_t>(r.Back)};
  Store(p, sizes, sizeof sizes);
  *p++ = r.Plain ? 1 : 0;
  const std::string_view text = r.Whole.substr(r.Front, r.Whole.size() - r.Front - r.Back);
  p = span_codec::Encode(p, line.SourceLine, text, line.Spans, r.Spans);
  Store(p, line.FileName.data(), r.Name);
}

// A page that holds nothing but its header and blank lines so far: its calls, held back from the
// queue until a line of another kind (or a mark) comes, and left out when the listing ends first.
// The page writer's page after the last line is such a page when nothing follows the source.
struct HeldPage {
  bool Holding = false;
  std::string Calls;
};
HeldPage Held;

void ReleaseHeld() {
  if (!Held.Holding) return;
  Held.Holding = false;
  if (!Held.Calls.empty())
    std::memcpy(Calls.Append(Held.Calls.size()), Held.Calls.data(), Held.Calls.size());
  Held.Calls.clear();
}

bool KeepsPageHeld(LineRole role) { return role == LineRole::Header || role == LineRole::Blank; }

void QueuePutLine(const PageLine& line) {
  const LineRecord r = MeasureLine(line);
  if (Held.Holding && KeepsPageHeld(line.Role)) {
    const std::size_t at = Held.Calls.size();
    Held.Calls.resize(at + r.Size);
    StoreLine(line, r, reinterpret_cast<unsigned char*>(Held.Calls.data() + at));
    return;
  }
  ReleaseHeld();
  StoreLine(line, r, Calls.Append(r.Size));
}

std::size_t EncodeLine(const PageLine& line, unsigned char* out, std::size_t room) {
  const LineRecord r = MeasureLine(line);
  if (r.Size > room) return 0;
  StoreLine(line, r, out);
  return r.Size;
}

void PutEncoded(const unsigned char* bytes, std::size_t size) {
  // The record's second byte is the line's role.
  if (Held.Holding && size > 1 && KeepsPageHeld(static_cast<LineRole>(bytes[1]))) {
    Held.Calls.append(reinterpret_cast<const char*>(bytes), size);
    return;
  }
  ReleaseHeld();
  std::memcpy(Calls.Append(size), bytes, size);
}

void QueueStartPage(uint32_t pageNo) {
  ReleaseHeld();  // a page of only its header, yet not the last
  Held.Holding = true;
  Held.Calls.push_back(static_cast<char>(CallStartPage));
  Held.Calls.append(reinterpret_cast<const char*>(&pageNo), sizeof pageNo);
}

void QueueEndPage() {
  if (Held.Holding) {
    Held.Calls.push_back(static_cast<char>(CallEndPage));
    return;
  }
  *Calls.Append(1) = CallEndPage;
}

void QueueMark(ListingMark mark, std::string_view name) {
  ReleaseHeld();
  const std::size_t n = std::min<std::size_t>(name.size(), 1024);
  unsigned char* p = Calls.Append(4 + n);
  *p++ = CallMark;
  *p++ = static_cast<unsigned char>(mark);
  const auto size = static_cast<uint16_t>(n);
  Store(p, &size, 2);
  Store(p, name.data(), n);
}

bool QueuedBegin(const DocumentInfo& info, std::string_view outputPath) {
  Held = HeldPage{};  // what a listing left without its End held
  return Begin(info, outputPath);
}

bool QueuedEnd() {
  Held = HeldPage{};  // the last page held nothing but its header
  Calls.Sync();
  return End();
}

std::string_view FailedPlace() { return LastFailedPlace; }

}  // namespace

const ListingBackend HtmlBackend = {QueuedBegin, QueueStartPage, QueuePutLine,
                                    QueueMark,   QueueEndPage,   QueuedEnd,
                                    EncodeLine,  PutEncoded,     FailedPlace};

void SetHtmlRunHook(void (*hook)(HtmlRunPoint point)) { RunHook = hook; }

void SetHtmlPartLines(std::size_t lines) { PartLimit = lines < 1 ? 1 : lines; }

std::string HtmlRunFolder(std::string_view pagePath) {
  const std::string page(pagePath);
  const int fd = ::open(page.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  // The name stands in the first lines of the head.
  char head[1024];
  std::size_t n = 0;
  while (n < sizeof head) {
    const ssize_t got = ::read(fd, head + n, sizeof head - n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    n += static_cast<std::size_t>(got);
  }
  ::close(fd);
  const std::string_view text(head, n);
  const std::size_t at = text.find(PartsMeta);
  if (at == std::string_view::npos) return {};
  std::string_view name = text.substr(at + PartsMeta.size());
  name = name.substr(0, name.find('"'));
  if (!IsRunName(name)) return {};
  return HtmlPartsFolder(page) + "/" + std::string(name);
}

std::string HtmlPartsFolder(std::string_view outputPath) {
  std::string path(outputPath);
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) {
    std::string ext = path.substr(dot);
    for (char& c : ext)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (ext == ".HTM" || ext == ".HTML") path.resize(dot);
  }
  return path + "_parts";
}
