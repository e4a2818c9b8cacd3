// The web page back-end's own state and helpers, shared by its files (html_backend, html_plan,
// html_markup, html_folder); not for other code.
#pragma once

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

#include "listing/html_backend.h"
#include "listing/html_escape.h"
#include "listing/span_codec.h"
#include "listing/title.h"
#include "platform/cp437.h"
#include "platform/files.h"
#include "platform/processors.h"
#include "platform/run_error.h"
#include "platform/worker_pool.h"
#include "settings/settings.h"
#include "text/copy_words.h"
#include "ui/basics.h"

namespace html_page {

constexpr std::size_t String255Capacity = 255;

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
inline uint64_t NameKey(std::string_view name) {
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
  // The runs of listed lines a folder part's links to declarations land in: the page's (null),
  // or the copy its job took when it was handed on, since the page's grow meanwhile. And the
  // titles of those links (the declaring lines' texts, each after its 2-byte length), in the
  // order of the links, and the next to be read.
  const std::vector<std::pair<int32_t, int32_t>>* Listed = nullptr;
  const std::vector<LineRun>* LineRuns = nullptr;
  std::string Titles;
  std::size_t TitleAt = 0;
};

// A source line's identifier that uses a declaration the run found (Value: its line), and one
// that declares a name (Value: its own line, negated).
inline bool UsesDeclaration(const PageLine& line, const LineSpan& sp) {
  return line.Role == LineRole::Source &&
         (sp.Marks & (SpanIdentifier | SpanLineRef)) == (SpanIdentifier | SpanLineRef) &&
         sp.Value > 0;
}
inline bool DeclaresName(const PageLine& line, const LineSpan& sp) {
  return line.Role == LineRole::Source &&
         (sp.Marks & (SpanIdentifier | SpanLineRef)) == (SpanIdentifier | SpanLineRef) &&
         sp.Value < 0 && !IsLateUse(sp.Value);
}
// A use resolved at the run's end (its declaration in a unit listed later): its link is the
// entry's until then, settled at the end.
inline bool UsesLateDeclaration(const PageLine& line, const LineSpan& sp) {
  return line.Role == LineRole::Source &&
         (sp.Marks & (SpanIdentifier | SpanLineRef)) == (SpanIdentifier | SpanLineRef) &&
         IsLateUse(sp.Value);
}

// A fresh state for the next part; a folder part's buffer keeps its room.
inline void ResetMaker(PartMaker& m) {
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
  // It was there when the run began: a run that fails leaves it as it was.
  bool FolderWasThere = false;
  std::string RunName;    // this run's folder in it ("run-XXXXXX"), once it is made
  std::string RunFolder;  // its path
  int RunLock = -1;       // the run's folder, locked while the run may still write or name it
  bool NoFolder = false;  // the page goes to a device or FIFO: it is one file, whatever its length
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
  std::string Records;  // the part's records as they came in the block of calls, in runs
  std::string Extras;   // what the page's thread decided of them (see CallPutLine)
  // In the block being read: the record being read, and the first one not yet kept.
  const unsigned char* RecordAt = nullptr;
  const unsigned char* KeptTo = nullptr;
  std::string PrevFile;  // the part before the one in hand
  Stage PartPhase = Stage::Source;
  bool PartRefs = false;  // the records gathered hold line links
  // The part in hand links uses to their declarations (its job takes a copy of the listed
  // lines), and the titles of those links while its records are gathered; the texts of the
  // declaring lines so far, by line, for the titles.
  bool PartDecls = false;
  std::string PartTitles;
  std::vector<std::pair<int32_t, std::string>> DeclTexts;
  std::vector<int32_t> LateAnswers;  // the late uses' lines by ticket, before the end
  bool RefsOut = false;  // a part handed on since the last wait held line links
  std::string CurFile;   // "" while the lines go to the page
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

// Marker bytes in the page's part, settled at the end: the file of an identifier's entry and
// the file of the tables. The text of a line never holds them: control bytes are drawn as
// pictures.
constexpr char EntryFileMark = '\x01';
constexpr char TablesFileMark = '\x02';
// Before an entry's link that a late use may turn into a link to its declaration: the mark and
// the use's ticket in eight hexadecimal digits.
constexpr char LateUseMark = '\x03';
// In a part of the folder, the entry's file is a fixed-width placeholder filled in at the end.
constexpr std::string_view EntryPlaceholder = "x????.html";
// A late use's link in a part of the folder: the entry's placeholder under another letter, and
// after the link's address its ticket, ` data-u="` and eight hexadecimal digits: room enough for
// the address of any line, and blanks where the address is shorter.
constexpr std::string_view LatePlaceholder = "u????.html";
constexpr std::string_view LateTicketAttribute = " data-u=\"";

// A part's number in the four places of its name: 0001 to 9999, then A000 to ZZZZ in base 36
// (digits, then capitals), so that every name has the length of the placeholder a link's file
// is settled into and the names sort as the parts go. Async-signal-safe.
constexpr int MaxPartNumber = 9999 + 26 * 36 * 36 * 36;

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

// Every file of the page begins so.
constexpr std::string_view HeadStart =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
// The head of a split listing's page names the run's folder its parts are in.
constexpr std::string_view PartsMeta = "<meta name=\"tz-olm-parts\" content=\"";
// A part of the folder names its page (the page's file as its links name it) right after
// HeadStart: whoever clears away an old folder removes only the parts of its own page, never a
// listing another run wrote there under a part's name, nor the parts of another page whose
// folder of parts has the same name (PAGE.htm and PAGE.html share PAGE_parts).
constexpr std::string_view PartOfMeta = "<meta name=\"tz-olm-part-of\" content=\"";

enum : int { FolderNone, FolderNamed, FolderRemoving };

// The run's folder, for the program's ending hooks: a run cut short by a signal or an exit
// removes it with the parts it holds, and the folder of parts too when nothing else is left in
// it. Fixed storage, for a signal handler.
struct FolderAtEnd {
  char Path[PATH_MAX] = {};      // the run's folder
  std::size_t ParentLength = 0;  // of the folder of parts: Path up to its last '/'
  // FolderNamed while the run may write it; an ending that takes it (FolderRemoving) removes it,
  // and from then no part is made in it and no page naming it is put in place.
  std::atomic<int> State{0};
  std::atomic<int> SourceParts{1};  // p0002.html to the last source part
  std::atomic<int> XrefParts{0};    // x0001.html to the last cross-reference part
  bool RemoveParent = false;        // the folder of parts was not there when the run began
};
// Global: the ending signal handlers and exit hooks remove a run's folder through it, and they
// reach no object.
extern FolderAtEnd Unfinished;

// The links of a line's markup, counted from its spans as AppendLine makes them (a part is
// full of links as of lines), and what the page's thread must know of them: whether an
// identifier's chain stays open past the line (S.ChainOpen), whether the line links to lines
// and to entries.
struct LineLinks {
  std::size_t Count = 0;
  bool Lines = false;
  bool Entries = false;
};

// A part of the folder as the page's thread hands it on: its records (what came in the block
// of calls for it, with what the page's thread decided of each line) and where it goes.
struct PartJob {
  std::string Records;
  std::string Extras;
  std::string Path;  // the file, in the folder under its temporary name
  std::string Name, Prev, Next;
  Stage Phase = Stage::Source;
  // Its links to declarations: their titles, and the listed lines as they stood when it was
  // handed on (Snapshot).
  std::string Titles;
  bool Snapshot = false;
  std::vector<std::pair<int32_t, int32_t>> Listed;
  std::vector<LineRun> LineRuns;
};

struct LineBytes;
class HtmlBackend;

// The parts of the folder are made and written on a few threads of their own while the page's
// thread goes on with the next lines: different files are written side by side. At most as
// many parts wait as there are threads, so that memory stays small. Without a thread the page's
// thread makes each part as its lines come (StartFolderPart).
class PartMakers {
 public:
  explicit PartMakers(HtmlBackend& owner);
  ~PartMakers();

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

  HtmlBackend& Owner;            // whose MakePart makes the parts
  std::unique_ptr<Worker> Here;  // the page's thread's, without threads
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

// Runs work(i) for i from 0 to count - 1 on as many threads as there are processors, up to 4,
// this one among them: four settle a large folder's links as fast as eight, one alone takes
// about 15 % longer over the whole run (bench/README.md).
template <class Work>
void ShareOnProcessors(std::size_t count, const Work& work) {
  WorkerPool helpers("the web page's parts");
  ShareOut(helpers, std::min(4, UsableProcessors()) - 1, count, work);
}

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

// The calls as records of the block of calls; a part's records are these too, and two the page's
// thread adds at the end: the end of the part's lines, and bytes as they are. Beside them the
// part's extras say what the page's thread decided: a byte for each line (its anchor), and for each
// mark its stage and its number (five bytes).
enum : unsigned char { CallPutLine, CallStartPage, CallEndPage, CallMark, CallClose, CallBytes };

// The page writer's calls become records (CallPutLine and the others) in a block, replayed on
// the same thread a block at a time: a part's records are copied from it a run at a time.

inline void Store(unsigned char*& p, const void* bytes, std::size_t n) {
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
// cross reference are mostly blanks, and the records' bytes cost more than their counting.
inline std::size_t BlanksInFront(std::string_view t) {
  std::size_t n = 0;
  for (; n + 8 <= t.size(); n += 8) {
    uint64_t word;
    std::memcpy(&word, t.data() + n, 8);
    if (word != 0x2020202020202020ULL) break;
  }
  while (n < t.size() && t[n] == ' ') ++n;
  return n;
}

inline std::size_t BlanksAtEnd(std::string_view t) {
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
inline void PutBlanks(char* to, std::size_t n) {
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

void RemoveFolder(const std::string& dir);
bool IsRunName(std::string_view name);
void PutPartNumber(char* at, int n);
std::string BaseOf(const std::string& path);
bool WriteAll(int fd, std::string_view bytes);
const unsigned char* ReadLine(const unsigned char* p, PageLine& line, bool& plain,
                              LineBytes& bytes);
void MakeMark(PartMaker& m, Stage phase, uint32_t number);
bool ContinuesIdentifier(const PageLine& line);
void FinishChain(PartMaker& m);
void FlushMaker(PartMaker& m, bool all);
std::string PartName(char kind, int n);
void ClosePre(PartMaker& m);
std::string PrintStyle(int lines, int columns);

// The web page of one run: the page writer's calls (PutLine and the others) are kept as records
// in a block (Calls) and replayed a block at a time on the page writer's thread, the page's
// thread, which plans the parts (html_plan), makes the page's markup and hands the folder's
// parts to the part makers (html_markup), and makes, locks, settles and removes the run's folder
// (html_folder).
class HtmlBackend final : public ListingBackend {
 public:
  explicit HtmlBackend(const HtmlOptions& options);
  ~HtmlBackend() override;

  bool Begin(const DocumentInfo& info, std::string_view outputPath) override;
  void StartPage(uint32_t pageNo) override;
  void PutLine(const PageLine& line) override;
  void Mark(ListingMark mark, std::string_view name) override;
  void EndPage() override;
  bool End() override;
  std::string_view FailedPlace() const override { return LastFailedPlace; }
  void SettleLateUses(std::vector<int32_t> answers) override { S.LateAnswers = std::move(answers); }

  // What the part makers call, on their threads: they read of the state only what the page's
  // thread does not change while they make a part (see HtmlState).
  void MakePart(PartMaker& m, LineBytes& bytes, const PartJob& job);
  // The file of the entry of that name (its part, or "" for the page), once its run is known.
  const std::string& FileOfEntry(std::string_view name) const;

 private:
  bool SettleFolderPart(const std::string& name);
  // The address from the file `from` ("" the page) of a late use's declaration, for its ticket;
  // empty where it has none, or no line is listed.
  std::string LateAddress(PartMaker& m, uint32_t ticket);
  // The page's thread's calls, in the order of the records.
  void KeepRecords(const unsigned char* to);
  void EndPart(const std::string& next);
  void StartFolderPart(const std::string& name);
  bool PartFull(std::size_t slack = 0);
  void NextSourcePart();
  void AddRecord(unsigned char kind, const void* bytes = nullptr, std::size_t size = 0);
  void TakeLine(const PageLine& line, bool plain);
  void Reset();
  bool Open(const DocumentInfo& info, std::string_view outputPath);
  void TakeStartPage(uint32_t);
  void TakeEndPage();
  void CloseLines();
  void TakeMark(ListingMark mark, std::string_view name);
  void GoInLine();
  void AppendHead(std::string& out, std::string_view subtitle, std::string_view meta = {},
                  std::string_view value = {});
  void OpenPre(PartMaker& m);
  void AppendNextLink(std::string& out, const std::string& from, const std::string& next);
  void AppendPartNav(std::string& out, const std::string& from, bool hasPrev,
                     const std::string& prev, const std::string& next,
                     std::size_t* nextAt = nullptr);
  bool BeginFolderMaker(PartMaker& m, const std::string& path, const std::string& name,
                        const std::string& prev, Stage phase, const std::string* next);
  void EndFolderMaker(PartMaker& m, const std::string& next);
  int32_t ListedLine(PartMaker& m, int32_t n);
  const std::string& TablesFile();
  template <class Out>
  void AppendLineAddress(PartMaker& m, Out& out, int32_t n);
  template <class Out>
  void AppendLineHref(PartMaker& m, Out& out, int32_t n);
  template <class Out>
  void AppendDeclarationHref(PartMaker& m, Out& out, int32_t n, bool utf8);
  void NoteDeclarationTitle(int32_t n);
  template <class Out>
  std::size_t AppendEntryHref(PartMaker& m, Out& out, std::string_view text,
                              const int32_t* late = nullptr);
  void AppendTablesHref(const PartMaker& m, std::string& out);
  void AppendLine(PartMaker& m, std::string& page, const PageLine& line, bool links, bool plain,
                  std::size_t from = 0);
  void NoteListed(int32_t n);
  LineLinks CountLinks(const PageLine& line, bool links);
  void PutHeading(PartMaker& m, const PageLine& line, bool plain);
  void MakeLine(PartMaker& m, const PageLine& line, uint8_t anchorKind, bool plain);
  void MakeRecords(PartMaker& m, LineBytes& bytes, const std::string& records,
                   const std::string& extras);
  void Fail(int err);
  std::string Address(const std::string& from, const std::string& to);
  void FailFolder(int err, const char* why);
  bool MakeFolder();
  void AppendSettled(std::string& out, const std::string& first);
  void ClearOldParts(int parent);
  bool OnlyPartsAt(int fd, std::vector<std::string>& parts) const;
  void AppendContents(std::string& out);
  void Discard();
  bool Finish();

  void ReplayBlock(const unsigned char* data, std::size_t size);
  // Room for a record of n bytes at the end of the block of calls, which is replayed first when
  // the record does not fit; ReplayCalls replays what it holds.
  unsigned char* Room(std::size_t n) {
    if (CallsFill + n > Calls.size()) {
      ReplayCalls();
      if (n > Calls.size()) Calls.resize(n);
    }
    unsigned char* record = Calls.data() + CallsFill;
    CallsFill += n;
    return record;
  }
  void ReplayCalls();
  void ReleaseHeld();

  // The relative address of file `to` (a file of the folder, or "" for the page) from file
  // `from`.
  template <class Out>
  void AppendAddress(Out& out, const std::string& from, const std::string& to) const {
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

  const std::size_t PartLimit;
  void (*const RunHook)(HtmlRunPoint);
  HtmlState S;
  std::string LastFailedPlace;  // of the last End that failed, for the report
  PartMakers Makers{*this};
  std::unique_ptr<LineBytes> ReplayBytes;  // the line being put, read from its record
  std::unique_ptr<LineBytes> InLineBytes;  // the records of a part made here from now on
  // A page that holds nothing but its header and blank lines so far: its calls, held back from
  // the block of calls until a line of another kind (or a mark) comes, and left out when the
  // listing ends first. The page writer's page after the last line is such a page when nothing
  // follows the source.
  bool Holding = false;
  std::string Held;
  std::vector<unsigned char> Calls = std::vector<unsigned char>(128 * 1024);
  std::size_t CallsFill = 0;
};

}  // namespace html_page
