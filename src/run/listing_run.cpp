#include "run/listing_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "listing/backends.h"
#include "listing/page_writer.h"
#include "listing/xref_index.h"
#include "listing/xref_tables.h"
#include "platform/block_pipe.h"
#include "platform/cache_line.h"
#include "platform/files.h"
#include "platform/processors.h"
#include "platform/terminal.h"
#include "run/declarations.h"
#include "run/include_directives.h"
#include "run/line_formatter.h"
#include "run/line_records.h"
#include "run/tracker.h"
#include "run/unit_queue.h"
#include "screen/windows.h"
#include "settings/session.h"
#include "text/strings.h"
#include "ui/basics.h"

alignas(CacheLine) int32_t LineCounter = 1;

namespace {

// Global: the page writer of the run under way (nullptr between runs) and what outlives a run:
// the listing file's writer (its thread lives as long as the process), the cross reference
// (whose losses are told after the run), the date and the index printing a test fixes, the last
// listing's page count. One place, until the run is an object that owns them.
struct RunPageWriter {
  PageWriter* Writer = nullptr;
  TextWriter File;
  XrefIndex Index;
  std::optional<ListingDate> FixedDate;
  XrefPrinting Printing;
  uint32_t LastPageCount = 0;
} Pages;

// The run's page writer, from its Open to its Close.
PageWriter& Paper() { return *Pages.Writer; }

// Elements 1 to SourceDepth are open; element 1 holds the main file or the current unit file.
SourceEntry SourceStack[MaxSourceDepth + 1];
// Open files on the source stack, 0 to MaxSourceDepth.
alignas(CacheLine) int8_t SourceDepth = 0;

constexpr uint8_t ProgressValueColumn = 22;
constexpr uint8_t ProgressInnerWidth = 48;

String255 MainName;
String255 CurrentName;
int32_t FilesOpened = 0;
bool MainFileDone = false;

// The run's inputs: the first is the main file, the others are listed after it, in order.
std::vector<std::string> RunInputs;
std::size_t NextInput = 0;
// With several inputs, every file listed so far (device and inode), so that each is listed once;
// and for the progress the inputs' sizes: of all of them, and of those before each.
bool SeveralInputs = false;
std::set<std::pair<dev_t, ino_t>> ListedFiles;
off_t InputBytes = 0;
std::vector<off_t> InputBytesBefore;

// The road of a line. This thread reads it, follows the include files and keeps the progress
// window (ListOpenFiles); then the line goes through four stages, each a function of the line
// as the stage before left it:
//   read    PrepareLineView: the kind of the line; the blanks in front taken away, tabs expanded
//   lex     Lexer: the tokens, comment and string text told from program text, the words
//           capitalised and looked up; the identifiers for the index
//   format  Tracker: the block structure; what the line's prefix is made of, and the units and
//           routines its words name, which this stage files (in the pipeline the identifiers
//           too: the lex thread is its slowest)
//   render  RenderLexed: the line's prefix and the listing line, to the page writer
// and for a document in the pipeline a fifth, after the render stage:
//   page    the page writer: the pages, their breaks, wrapping, the back-end's calls
// With the one-thread layout the stages run one after the other here, on one LexedLine. In the
// pipeline the read stage runs here and each of the others on a thread of its own, joined by
// queues of LineRecords (line_records.h); the run's other events (the file name of the lines,
// the listing's own lines, the cross-reference entries, the messages) travel in the same
// queues, so that each is handled in the order of the source by the stage that owns what it
// changes. What the later stages touch (the lexical state, the index, the tracker, the cross
// reference entries, the unit queue, the listing queue) this thread looks at again only after
// CatchUp; the messages come back here to be shown, in order.

RunLayout Layout = RunLayout::Automatic;
// A document's lines go from the formatter to the page writer with their spans: at once with one
// thread, through the page stage's queue in the pipeline.
alignas(CacheLine) bool Threaded = false;
alignas(CacheLine) bool Document = false;

// Each stage's own state; in the pipeline, each is touched by its stage's thread alone.
struct ReadStage {
  LexedLine Line;
};
struct LexStage {
  Lexer Lex;       // also the one-thread layout's, on the run's thread
  LexedLine Line;  // its tokens
};
struct FormatStage {
  Tracker Track;        // also the one-thread layout's, on the run's thread
  TrackedLine Tracked;  // what it gave for the line, its finds filed here
  // In the pipeline the lexed line's identifiers, read from its record and filed here.
  LineIdentifier Identifiers[String255::Capacity / 2 + 1];
  String255 FileName;   // the file the lines come from
  // Where each name is declared, for a document or the index's marks: the resolver reads each
  // line after the tracker, and its refs of the line travel on with it.
  bool Resolving = false;
  bool ResolvingAsked = false;  // the next runs resolve for the text listing too
  bool KeepOccurrences = false;
  DeclarationResolver Declarations;
  DeclarationRef Refs[String255::Capacity];
  unsigned char RefBytes[String255::Capacity * RefSize];
};
struct RenderStage {
  RenderStage() { Render.SetSink(PutRunListingLine); }
  Renderer Render;     // also the one-thread layout's, on the run's thread
  String255 FileName;  // for a document's page lines with one thread: the file the lines come from
  int32_t LineNo = 0;  // and the line being rendered
};
// A document's page writer in the pipeline, after the rendering stage.
struct PageStage {
  String255 FileName;                   // the file the lines come from
  LineSpan Spans[String255::Capacity];  // of the line being put
};
alignas(CacheLine) ReadStage Reading;
alignas(CacheLine) LexStage Lexing;
alignas(CacheLine) FormatStage Formatting;
alignas(CacheLine) RenderStage Rendering;
alignas(CacheLine) PageStage Paging;

// The stages after the read stage, as functions of the line record. The lexing stage leaves the
// text where it stands, in the record it came in.
void Lex(LineRecord& r, LexStage& stage) {
  LexedLine& line = stage.Line;
  line.Count = 0;
  stage.Lex.SetLine(r.Line.Piece, r.Line.Blanks);
  line.IdentifierCount = 0;
  if (r.Line.Kind == LexedText) stage.Lex.Lex(r.Line.Text, line);
  r.Line.Blanks = r.Line.Kind == LexedText ? stage.Lex.PutBack() : 0;
  r.Line.Upper = line.Upper;
  r.Line.Count = line.Count;
  r.Line.Lengths = line.Lengths;
  r.Line.Flags = line.Flags;
  // The format stage files them: this stage is the pipeline's slowest.
  r.Line.Identifiers = line.Identifiers;
  r.Line.IdentifierCount = static_cast<uint8_t>(line.IdentifierCount);
}

void Track(LineRecord& r, FormatStage& stage) {
  r.Prefixed = stage.Track.Track(r.Line, r.LineNo, stage.FileName.View(), stage.Tracked);
  r.Prefix = stage.Tracked.Prefix;
  FileTrackedFinds(stage.Tracked);
  if (!stage.Resolving) return;
  const std::size_t n = stage.Declarations.ReadLine(r.Line, r.LineNo, stage.Refs);
  for (std::size_t i = 0; i < n; ++i)
    PutRef(stage.RefBytes, i, stage.Refs[i].Token, stage.Refs[i].Value);
  r.Line.Refs = stage.RefBytes;
  r.Line.RefCount = static_cast<uint8_t>(n);
}

void Render(const LineRecord& r, RenderStage& stage) {
  stage.LineNo = r.LineNo;
  stage.Render.Render(r.Line, r.LineNo, r.Prefixed ? &r.Prefix : nullptr);
}

// The one-thread layout: the stages one after the other, on the read stage's line.
void ListLine(const String255& text, int32_t lineNo) {
  LexedLine& line = Reading.Line;
  const std::string_view prepared = PrepareLineView(text.View(), line);
  Lexer& lexer = Lexing.Lex;
  lexer.SetLine(PieceWhole, line.Blanks);
  line.Count = 0;
  if (line.Kind == LexedText) {
    lexer.Lex(prepared, line);
    Pages.Index.AddLineIdentifiers(line.Upper, line.Identifiers, line.IdentifierCount, lineNo);
  }
  LineRecord r;
  r.LineNo = lineNo;
  r.Line = LexedView{
      line.Kind,    prepared,   line.Upper, line.Count,
      line.Lengths, line.Flags, PieceWhole, line.Kind == LexedText ? lexer.PutBack() : uint8_t{0}};
  Track(r, Formatting);
  Render(r, Rendering);
}

// The same for a text prepared here (a piece of a long line, or a long line that its blanks in
// front made long).
void ListPrepared(std::string_view text, int32_t lineNo, uint8_t piece, uint8_t blanks) {
  LexedLine& line = Reading.Line;
  Lexer& lexer = Lexing.Lex;
  lexer.SetLine(piece, blanks);
  lexer.Lex(text, line);
  Pages.Index.AddLineIdentifiers(line.Upper, line.Identifiers, line.IdentifierCount, lineNo);
  LineRecord r;
  r.LineNo = lineNo;
  r.Line = LexedView{LexedText,    text,       line.Upper, line.Count,
                     line.Lengths, line.Flags, piece,      lexer.PutBack()};
  Track(r, Formatting);
  Render(r, Rendering);
}

std::mutex MessageLock;
std::vector<std::string> Messages;  // for this thread to show, oldest first
alignas(CacheLine) std::atomic<bool> MessagesWaiting{false};

void KeepMessage(std::string_view text) {
  std::lock_guard<std::mutex> lock(MessageLock);
  Messages.emplace_back(text);
  MessagesWaiting.store(true, std::memory_order_release);
}

// The pipeline: each stage's thread takes the blocks of its queue and hands its records on.
// Blocks of 512 KB: as fast as 1 MB on the million lines, and some 5 MB less memory.
void PageBatch(void*, const unsigned char* data, std::size_t size);
void RenderBatch(void*, const unsigned char* data, std::size_t size);
void FormatBatch(void*, const unsigned char* data, std::size_t size);
void LexBatch(void*, const unsigned char* data, std::size_t size);
alignas(CacheLine) RecordQueue PageQueue(256 * 1024, 4, PageBatch, nullptr);
alignas(CacheLine) RecordQueue RenderQueue(512 * 1024, 4, RenderBatch, nullptr);
alignas(CacheLine) RecordQueue FormatQueue(512 * 1024, 4, FormatBatch, nullptr);
alignas(CacheLine) RecordQueue LineQueue(512 * 1024, 4, LexBatch, nullptr);

void LexBatch(void*, const unsigned char* data, std::size_t size) {
  ForEachRecord(data, size, [](const unsigned char* p) {
    if (KindOf(p) != RecordKind::Line) return PassOn(p, FormatQueue);
    LineRecord r = GetLine(p);
    Lex(r, Lexing);
    PutLine(FormatQueue, RecordKind::Lexed, r);
  });
}

// The formatting stage owns the tracker and the cross-reference entries, which the tracker
// adds to in the order of the lines, and the file name the entries carry.
void FormatBatch(void*, const unsigned char* data, std::size_t size) {
  ForEachRecord(data, size, [](const unsigned char* p) {
    switch (KindOf(p)) {
      case RecordKind::Lexed: {
        LineRecord r = GetLine(p, Formatting.Identifiers);
        Pages.Index.AddLineIdentifiers(r.Line.Upper, r.Line.Identifiers, r.Line.IdentifierCount,
                                       r.LineNo);
        Track(r, Formatting);
        PutLine(RenderQueue, RecordKind::Tracked, r);
        break;
      }
      case RecordKind::Name:
        Formatting.FileName.Assign(GetText(p));
        PassOn(p, RenderQueue);  // a document's page lines carry it too
        break;
      case RecordKind::Entry: {
        const EntryRecord e = GetEntry(p);
        RunIndex().AddEntry(e.Kind, e.Name, "", e.LineNo);
        break;
      }
      case RecordKind::Message:
        KeepMessage(GetText(p));
        break;
      case RecordKind::Line:
      case RecordKind::Tracked:
      case RecordKind::Listing:
      case RecordKind::FileStart:
      case RecordKind::Rendered:
        PassOn(p, RenderQueue);
        break;
    }
  });
}

// The lines and the listing's own lines reach the rendering stage, and for a document the file
// names and marks its page writer needs, here in the order of the lines. A document's lines,
// with their spans, and the rest go on to the page stage.
void RenderBatch(void*, const unsigned char* data, std::size_t size) {
  ForEachRecord(data, size, [](const unsigned char* p) {
    switch (KindOf(p)) {
      case RecordKind::Tracked:
        Render(GetLine(p), Rendering);
        break;
      case RecordKind::Listing:
        if (Document) {
          PassOn(p, PageQueue);
        } else {
          Paper().PutLine(GetText(p));
        }
        break;
      case RecordKind::Name:
      case RecordKind::FileStart:
        if (Document) PassOn(p, PageQueue);
        break;
      default:
        break;
    }
  });
}

// A document's page writer: the pages, their breaks and wrapping, and the back-end's calls.
void PageBatch(void*, const unsigned char* data, std::size_t size) {
  ForEachRecord(data, size, [](const unsigned char* p) {
    switch (KindOf(p)) {
      case RecordKind::Rendered: {
        PageLine line{{}, Paging.Spans, 0, LineRole::Source, false, 0, Paging.FileName.View()};
        GetRendered(p, Paging.Spans, line);
        Paper().PutLineAs(line);
        break;
      }
      case RecordKind::Listing:
        Paper().PutListingLine(GetText(p));
        break;
      case RecordKind::Name:
        Paging.FileName.Assign(GetText(p));
        break;
      case RecordKind::FileStart:
        Paper().Mark(ListingMark::FileStart, GetText(p));
        break;
      default:
        break;
    }
  });
}

// Where this thread hands what it finds, chosen once for the run.
struct RunOutlet {
  void (*Line)(const String255& line, int32_t lineNo);
  // A text line already prepared, at most 255 bytes: a piece of a long line, or a whole one.
  void (*Prepared)(std::string_view text, int32_t lineNo, uint8_t piece, uint8_t blanks);
  void (*Name)(std::string_view name);
  void (*ListingLine)(std::string_view line);
  void (*Entry)(uint8_t kind, std::string_view name, int32_t lineNo);
  void (*Message)(std::string_view text);
  void (*FileStart)(std::string_view name);
};

void MarkFileStart(std::string_view name) { Paper().Mark(ListingMark::FileStart, name); }

const RunOutlet OneThreadOutlet = {
    ListLine,
    ListPrepared,
    [](std::string_view name) { Formatting.FileName.Assign(name); },
    PutRunListingLine,
    [](uint8_t kind, std::string_view name, int32_t lineNo) {
      RunIndex().AddEntry(kind, name, "", lineNo);
    },
    MessageBox,
    MarkFileStart,
};

// A document's lines go to the page writer at once, with the spans the formatter leaves.
const RunOutlet DocumentOutlet = {
    ListLine,
    ListPrepared,
    [](std::string_view name) {
      Formatting.FileName.Assign(name);
      Rendering.FileName.Assign(name);
    },
    [](std::string_view line) { Paper().PutListingLine(line); },
    OneThreadOutlet.Entry,
    MessageBox,
    MarkFileStart,
};

const RunOutlet PipelineOutlet = {
    [](const String255& text, int32_t lineNo) {
      LineRecord r;
      r.LineNo = lineNo;
      r.Line.Text = PrepareLineView(text.View(), Reading.Line);
      r.Line.Kind = Reading.Line.Kind;
      r.Line.Blanks = Reading.Line.Blanks;
      PutLine(LineQueue, RecordKind::Line, r);
    },
    [](std::string_view text, int32_t lineNo, uint8_t piece, uint8_t blanks) {
      LineRecord r;
      r.LineNo = lineNo;
      r.Line.Text = text;
      r.Line.Kind = LexedText;
      r.Line.Piece = piece;
      r.Line.Blanks = blanks;
      PutLine(LineQueue, RecordKind::Line, r);
    },
    [](std::string_view name) { PutText(LineQueue, RecordKind::Name, name); },
    [](std::string_view line) { PutText(LineQueue, RecordKind::Listing, line); },
    [](uint8_t kind, std::string_view name, int32_t lineNo) {
      PutEntry(LineQueue, EntryRecord{kind, lineNo, name});
    },
    [](std::string_view text) { PutText(LineQueue, RecordKind::Message, text); },
    [](std::string_view name) { PutText(LineQueue, RecordKind::FileStart, name); },
};

const RunOutlet* Outlet = &OneThreadOutlet;

void HandLine(const String255& line, int32_t lineNo) { Outlet->Line(line, lineNo); }

// The modern dialect reads a line whole: the bytes past its first 255, and the line prepared
// (the blanks in front taken away, the tabs expanded) when it has them.
std::string LongRest;
std::string LongText;

// A line with more than 255 bytes: prepared whole, then handed on in pieces. A line that is
// blank, or a {.PAGE} line, goes as its first 255 bytes go.
void HandLongLine(const String255& head, int32_t lineNo) {
  std::string& text = LongText;
  text.clear();
  std::size_t i = 0;
  const auto at = [&](std::size_t k) {
    return k < head.Length() ? head[k] : LongRest[k - head.Length()];
  };
  const std::size_t size = head.Length() + LongRest.size();
  while (i < size && IsWhiteSpace(at(i))) ++i;
  String255 start;
  for (std::size_t k = i; k < size && start.Length() < 7; ++k) start.Append(at(k));
  UpperCaseStr(start);
  if (i == size || start.View() == "{.PAGE}") {
    HandLine(head, lineNo);
    return;
  }
  const std::size_t tab = Settings().TabSize;
  std::size_t column = 0;  // of the blanks in front, as PrepareLineView counts them
  for (std::size_t k = 0; k < i && column < 255; ++k)
    column += at(k) != '\t' ? 1 : (tab == 0 ? 0 : tab - column % tab);
  const auto blanks = static_cast<uint8_t>(std::min<std::size_t>(column, 255));
  for (; i < size; ++i) {
    const char c = at(i);
    if (c != '\t')
      text.push_back(c);
    else if (tab != 0)
      text.append(tab - text.size() % tab, ' ');
  }
  if (text.size() <= String255::Capacity) {
    Outlet->Prepared(text, lineNo, PieceWhole, blanks);
    return;
  }
  CutLinePieces(text, [&](std::size_t from, std::size_t end, bool last) {
    const uint8_t piece =
        static_cast<uint8_t>((from != 0 ? PieceGoneOn : 0) | (last ? 0 : PieceGoesOn));
    Outlet->Prepared(std::string_view(text).substr(from, end - from), lineNo, piece, blanks);
  });
}
void HandName(std::string_view name) { Outlet->Name(name); }
void HandListingLine(std::string_view line) { Outlet->ListingLine(line); }
void HandEntry(uint8_t kind, std::string_view name, int32_t lineNo) {
  Outlet->Entry(kind, name, lineNo);
}
void Say(std::string_view text) { Outlet->Message(text); }

// The formatter's sinks for a document: to the page writer at once, or to the page stage.
void PutDocumentLine(std::string_view line) {
  std::size_t count = 0;
  const LineSpan* spans = Rendering.Render.Spans(count);
  Paper().PutLineAs(PageLine{line, spans, count, LineRole::Source, false, Rendering.LineNo,
                             Rendering.FileName.View()});
}

void PassDocumentLine(std::string_view line) {
  std::size_t count = 0;
  const LineSpan* spans = Rendering.Render.Spans(count);
  PutRendered(PageQueue, Rendering.LineNo, line, spans, count);
}

void ShowMessages() {
  if (!MessagesWaiting.load(std::memory_order_acquire)) return;
  std::vector<std::string> waiting;
  {
    std::lock_guard<std::mutex> lock(MessageLock);
    waiting.swap(Messages);
    MessagesWaiting.store(false, std::memory_order_relaxed);
  }
  for (const std::string& text : waiting) MessageBox(text);
}

// Waits until everything handed on is done, and shows the messages it left.
void CatchUp() {
  if (Threaded) {
    // Each queue is filled by the thread of the one before it, which is idle by then.
    LineQueue.Sync();
    FormatQueue.Sync();
    RenderQueue.Sync();
    if (Document) PageQueue.Sync();
  }
  ShowMessages();
}

bool GiveReasons = false;
bool GivePlaces = false;

// With places on, where the listing's lines come from, so that a listing line number (the line
// that named a unit, which the format stage notes) can be told as FILE:LINE: a segment starts
// wherever the lines' file changes and after a line left uncounted (a dot command).
struct LineSegment {
  int32_t Listed;  // the listing's number of its first line
  int32_t Own;     // that line's number in its file
  std::string File;
};
std::vector<LineSegment> Segments;
// The place that named the base file being opened (a unit), "" for none.
std::string BasePlace;

void StartSegment(const SourceEntry& entry) {
  if (GivePlaces)
    Segments.push_back({LineCounter, entry.LinesRead + 1, std::string(entry.Name.View())});
}

// A file's name as its directory holds it ("/tmp/src/Shapes.pas" for the run's
// "/TMP/SRC/SHAPES.PAS"), so that a message's place names a file the user can open.
std::string DiskName(std::string_view name) {
  std::string path = ResolveExisting(name);
  return path.empty() ? std::string(name) : path;
}

std::string PlaceOfLine(int32_t listed) {
  auto after = std::upper_bound(Segments.begin(), Segments.end(), listed,
                                [](int32_t n, const LineSegment& s) { return n < s.Listed; });
  if (after == Segments.begin()) return "";
  --after;
  return DiskName(after->File) + ":" + std::to_string(after->Own + (listed - after->Listed));
}

// A message about the line just read of the file on top of the stack: with places on, it names
// the file and the line first ("MAIN.PAS:7: include file not found: X.INC").
void SayAt(std::string_view text) {
  const bool unit = SourceDepth == 0 && !BasePlace.empty();
  if (!GivePlaces || (SourceDepth == 0 && !unit) || text.empty()) {
    Say(text);
    return;
  }
  std::string placed = BasePlace;
  if (!unit) {
    const SourceEntry& at = SourceStack[SourceDepth];
    placed = DiskName(at.Name.View());
    placed += ':' + std::to_string(at.LinesRead);
  }
  placed += ": ";
  placed += LowCase(text[0]);
  placed += text.substr(1);
  Say(placed);
}

// A message box holds at most 66 characters; a long file name is cut so the box fits. A message
// with its place goes to no box, and keeps the whole name.
void ShowMessage(std::string_view text, std::string_view name) {
  if (GivePlaces) {
    SayAt(std::string(text) + std::string(name));
    return;
  }
  ShortString<66> message(text);
  message.Append(name);
  Say(message.View());
}

// A file of the run that OpenText refused (errno tells why): the box's text, or, with the
// reasons asked for, why it could not be read when it is there.
void ShowOpenFailure(std::string_view text, std::string_view readText, std::string_view name) {
  const int err = errno;
  if (!GiveReasons || err == ENOENT) {
    ShowMessage(text, name);
    return;
  }
  const char* why = err == EISDIR                   ? "a directory"
                    : err == ENODEV                 ? "not a regular file"
                    : err == EACCES || err == EPERM ? "access denied"
                                                    : std::strerror(err);
  SayAt(std::string(readText) + std::string(name) + " (" + why + ")");
}

// With several inputs: true for a file listed already (the descriptor's file); else it is noted.
bool ListedBefore(int fd) {
  if (!SeveralInputs) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  return !ListedFiles.insert({st.st_dev, st.st_ino}).second;
}

// The directory part of a name, with its last separator ("" for none).
std::string_view DirectoryPart(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash + 1);
}

void SendFileMarker(std::string_view name) {
  if (!Settings().PageBreaksHeaders) return;
  String255 marker("{.FILE ");
  marker.Append(name);
  marker.Append('}');
  HandListingLine(marker.View());
}

void SendPageMarker() {
  if (Settings().PageBreaksHeaders) HandListingLine("{.PAGE}");
}

// The file name that stands in the progress window's third row, while ShownNameValid.
alignas(CacheLine) String255 ShownName;
alignas(CacheLine) bool ShownNameValid = false;
// The line number in its second row (ShownDigits, while ShownDigitCount is not 0): from one line
// to the next mostly its last digit changes, and only the digits that change are written.
alignas(CacheLine) int32_t ShownNumber = 0;
alignas(CacheLine) std::size_t ShownDigitCount = 0;
alignas(CacheLine) char ShownDigits[11];

// Writes LineCounter in the second row.
void ShowLineNumber() {
  std::size_t from = 0;  // the first digit that changes
  if (ShownDigitCount != 0 && LineCounter > 0 &&
      static_cast<uint32_t>(LineCounter) == static_cast<uint32_t>(ShownNumber) + 1u) {
    // Counting up: the carry runs left through the nines.
    from = ShownDigitCount;
    while (from > 0 && ShownDigits[from - 1] == '9') ShownDigits[--from] = '0';
    if (from == 0) {
      ShownDigitCount = 0;  // one digit more: written whole below
    } else {
      ++ShownDigits[--from];
    }
  } else if (LineCounter == ShownNumber && ShownDigitCount != 0) {
    from = ShownDigitCount;  // unchanged; the write still leaves the position where it did
  } else {
    ShownDigitCount = 0;
  }
  if (ShownDigitCount == 0) {
    ShownDigitCount = FormatLong(ShownDigits, LineCounter);
    from = 0;
  }
  ShownNumber = LineCounter;
  WriteAt(2, static_cast<uint8_t>(ProgressValueColumn + from),
          std::string_view(ShownDigits + from, ShownDigitCount - from));
}

void OpenProgressWindow() {
  SetWindowOptions(WinNoCursor);
  OpenWindow(7, 15, 6, 50, 0x1F, 0x1F, 3, 26);
  SetWindowTextAttr(0x1E);
  WriteAt(2, 3, "Formatting Line  :");
  WriteAt(3, 3, "In File          :");
  SetWindowTextAttr(0x1F);
  ShownNameValid = false;
  ShownDigitCount = 0;
}

void ShowProgress(std::string_view fileName) {
  ShowLineNumber();
  std::string_view name = fileName.substr(0, ProgressInnerWidth - ProgressValueColumn + 1);
  if (ShownNameValid && name == ShownName.View()) {
    // The row already holds this name: only the write position is left where writing it
    // would leave it.
    WriteAt(3, static_cast<uint8_t>(ProgressValueColumn + name.size()), "");
  } else {
    ClearToLineEnd(3, ProgressValueColumn, WindowTextAttr());
    WriteAt(3, ProgressValueColumn, name);
    ShownName.Assign(name);
    ShownNameValid = true;
  }
  PresentIfDue();
}

void CloseProgressWindow(bool written) {
  ClearWindow();
  if (written) {
    WriteCentred(2, "Completed.");
  } else {
    // The output named a source of the run, which the listing may not replace.
    Beep();
    WriteCentred(2, "Not written: the output is a source file.");
  }
  WriteWindowTitle(5, 11, WindowFrameAttr(), " Press Any Key ");
  ReadKeyCode();  // consumes an extended key whole
  CloseWindow();
}

// Opens CurrentName as element 1 (the main file, a further input or a unit file); false too for
// a file that one of several inputs has listed already.
bool OpenBaseFile() {
  SourceEntry& base = SourceStack[1];
  if (!OpenText(base.File, CurrentName.View())) {
    ShowOpenFailure("Cannot open ", "Cannot read ", CurrentName.View());
    return false;
  }
  if (ListedBefore(base.File.Fd)) {
    CloseText(base.File);
    return false;
  }
  base.LinesRead = 0;
  SourceDepth = 1;
  ++FilesOpened;
  HandEntry(XrefUnitFile, CurrentName.View(), LineCounter);
  Outlet->FileStart(CurrentName.View());
  base.Name = CurrentName;
  return true;
}

// True when the include file was opened and pushed.
bool FollowInclude(const String255& stripped) {
  if (SourceDepth >= MaxSourceDepth) {
    SayAt("Too many nested include files");
    return false;
  }
  if (Settings().Dialect == DialectModern) {
    // The directive's name, looked for with the extensions and places the dialect tries.
    String255 name;
    switch (ModernIncludeName(stripped, name)) {
      case IncludeNone:
        return false;
      case IncludeUnnamed:
        SayAt("Include directive without a file name");
        return false;
      default:
        break;
    }
    if (!FindModernInclude(name, SourceStack[SourceDepth].Name.View(), CurrentName)) {
      // Control bytes of the name (a NUL among them) would cut or garble the message.
      for (std::size_t i = 0; i < name.Length(); ++i)
        if (static_cast<unsigned char>(name[i]) < ' ') name.Data()[i] = '?';
      ShowMessage("Include file not found: ", name.View());
      return false;
    }
  } else {
    ExtractIncludeName(stripped, CurrentName);
  }
  SourceEntry& entry = SourceStack[SourceDepth + 1];
  bool opened = OpenText(entry.File, CurrentName.View());
  if (!opened && errno == ENOENT && Settings().Dialect != DialectModern) {
    // Not in the current directory: beside the file whose line names it.
    const std::string_view dir = DirectoryPart(SourceStack[SourceDepth].Name.View());
    const std::string_view name = CurrentName.View();
    if (!dir.empty() && !name.empty() && name[0] != '/' && name[0] != '\\' &&
        dir.size() + name.size() <= String255::Capacity) {
      String255 beside(dir);
      beside.Append(name);
      if (OpenText(entry.File, beside.View())) {
        CurrentName = beside;
        opened = true;
      } else if (errno != ENOENT) {
        CurrentName = beside;  // there, but it cannot be read: the message says why
      } else {
        errno = ENOENT;
      }
    }
  }
  if (!opened) {
    ShowOpenFailure(
        "Include file not found: ", "Include file cannot be read: ", CurrentName.View());
    return false;
  }
  ListedBefore(entry.File.Fd);  // an input it is is not listed again
  entry.LinesRead = 0;
  ++SourceDepth;
  ++FilesOpened;
  HandEntry(XrefIncludeFile, CurrentName.View(), LineCounter);
  Outlet->FileStart(CurrentName.View());
  entry.Name = CurrentName;
  SendFileMarker(CurrentName.View());
  return true;
}

// Lists the open base file and every include file it leads to, until the stack is empty.
void ListOpenFiles() {
  String255 line;
  String255 stripped;
  while (SourceDepth > 0) {
    SourceEntry& top = SourceStack[SourceDepth];
    HandName(top.Name.View());
    StartSegment(top);
    const bool whole = Settings().Dialect == DialectModern;
    while (whole ? ReadWholeLine(top.File, line, LongRest) : ReadSourceLine(top.File, line)) {
      ++top.LinesRead;
      ShowProgress(top.Name.View());
      if (whole && !LongRest.empty())
        HandLongLine(line, LineCounter);
      else
        HandLine(line, LineCounter);
      Paper().Check();
      ShowMessages();
      // Stripping only removes text, so a line without a brace holds neither a dot command
      // nor an include directive.
      if (std::memchr(line.Data(), '{', line.Length()) == nullptr) {
        LineCounter = static_cast<int32_t>(static_cast<uint32_t>(LineCounter) + 1u);
        continue;
      }
      stripped = line;
      const bool modern = Settings().Dialect == DialectModern;
      if (modern)
        StripModernLine(stripped);
      else
        StripLine(stripped);
      if (modern ? !HoldsListingCommand(stripped.View()) : FindStr(stripped, "{.") == 0)
        LineCounter = static_cast<int32_t>(static_cast<uint32_t>(LineCounter) + 1u);
      else
        StartSegment(top);  // the next line has this one's number
      // The include file's lines come next; then this file goes on where it left off.
      if (Settings().IncludeFiles &&
          (modern ? FindStr(stripped, "{$") != 0 : FindStr(stripped, "{$I ") != 0) &&
          FollowInclude(stripped))
        break;
    }
    if (&top != &SourceStack[SourceDepth]) continue;  // an include file was pushed
    CloseText(top.File);
    --SourceDepth;
    if (SourceDepth > 0) SendFileMarker(SourceStack[SourceDepth].Name.View());
  }
}

// How the run goes, decided once: through the threads when the layout asks for them or, by
// default, when there are processors enough; a document's page writer then runs on a stage of
// its own, after the render stage.
enum class RunWay { TextThreads, TextOneThread, DocumentThreads, DocumentOneThread };

RunWay ChooseRunWay(const ListingBackend* backend) {
  const bool threads = Layout == RunLayout::Pipeline ||
                       (Layout == RunLayout::Automatic && UsableProcessors() >= PipelineProcessors);
  if (backend != nullptr) return threads ? RunWay::DocumentThreads : RunWay::DocumentOneThread;
  return threads ? RunWay::TextThreads : RunWay::TextOneThread;
}

}  // namespace

bool ReadSourceLine(TextReader& file, String255& line) { return ReadTextLine(file, line); }

void SetRunMessageReasons(bool on) { GiveReasons = on; }

RunProgress CurrentRunProgress() {
  RunProgress p{FilesOpened, static_cast<int32_t>(static_cast<uint32_t>(LineCounter) - 1u), -1};
  if (MainFileDone) {
    p.Percent = 100;
  } else if (SourceDepth > 0 && SourceStack[1].File.Fd >= 0) {
    // Of several inputs: of all of them together, those done with and the one being read.
    const TextReader& main = SourceStack[1].File;
    struct stat st;
    off_t at = lseek(main.Fd, 0, SEEK_CUR);
    if (fstat(main.Fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && at >= 0) {
      off_t done = at - static_cast<off_t>(main.Fill - main.Pos);
      done = std::max<off_t>(0, done);
      off_t total = st.st_size;
      if (SeveralInputs && InputBytes > 0) {
        done = std::min(done, st.st_size) + InputBytesBefore[NextInput - 1];
        total = InputBytes;
      }
      p.Percent = static_cast<int>(std::min<off_t>(100, done * 100 / total));
    }
  }
  return p;
}

void SetRunLayout(RunLayout layout) { Layout = layout; }

void SetRunDeclarations(bool on, bool keepOccurrences) {
  Formatting.ResolvingAsked = on;
  Formatting.KeepOccurrences = on && keepOccurrences;
}

const DeclarationResolver& RunDeclarations() { return Formatting.Declarations; }
void SetListingDate(int year, int month, int day) {
  Pages.FixedDate = ListingDate{year, month, day};
}

void UseTodaysDate() { Pages.FixedDate.reset(); }

uint32_t ListedPageCount() { return Pages.LastPageCount; }

XrefIndex& RunIndex() { return Pages.Index; }

void SetXrefPrintHelpers(int helpers) { Pages.Printing.Helpers = helpers; }

void SetXrefPrintBuffer(std::size_t fullAt, std::size_t limit) {
  Pages.Printing.FullAt = fullAt;
  Pages.Printing.BufferLimit = limit;
}

void PutRunListingLine(std::string_view line) { Paper().PutLine(line); }

void SetListingLineSink(void (*sink)(std::string_view line)) {
  Rendering.Render.SetSink(sink != nullptr ? sink : PutRunListingLine);
}

void SetRunMessagePlaces(bool on) { GivePlaces = on; }

bool ListingRun(std::string_view inputFileName, std::string_view outputFileName) {
  return ListingRun(std::vector<std::string>{std::string(inputFileName)}, outputFileName);
}

namespace {

// The size of a regular file of the name, 0 for anything else.
off_t InputSize(const std::string& name) {
  struct stat st;
  const std::string path = ResolveExisting(name);
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
}

// The next base file, into CurrentName: the next input, else the next unit waiting.
bool NextBaseFile() {
  BasePlace.clear();
  if (NextInput < RunInputs.size()) {
    CurrentName = RunInputs[NextInput++];
    // The units an input names are looked for beside it; the stages are idle here.
    SetUnitSearchBase(CurrentName.View());
    return true;
  }
  int32_t namedAt = 0;
  if (!NextUnit(CurrentName, &namedAt)) return false;
  if (GivePlaces && namedAt > 0) BasePlace = PlaceOfLine(namedAt);
  return true;
}

}  // namespace

bool ListingRun(const std::vector<std::string>& inputFileNames, std::string_view outputFileName) {
  if (inputFileNames.empty()) return false;
  ForgetFilesRead();  // what an earlier run read says nothing of this one's
  RunInputs = inputFileNames;
  NextInput = 1;
  SeveralInputs = RunInputs.size() > 1;
  ListedFiles.clear();
  Segments.clear();
  BasePlace.clear();
  InputBytes = 0;
  InputBytesBefore.clear();
  for (const std::string& name : RunInputs) {
    InputBytesBefore.push_back(InputBytes);
    if (SeveralInputs) InputBytes += InputSize(name);
  }
  CurrentName = RunInputs[0];
  MainName = RunInputs[0];
  SourceDepth = 0;
  LineCounter = 1;
  FilesOpened = 0;
  MainFileDone = false;
  Formatting.Track.Reset();
  Rendering.Render.Reset();
  Lexing.Lex.Reset();
  ResetUnitQueue();
  Formatting.Declarations.Reset(Settings().Dialect == DialectModern, Formatting.KeepOccurrences);
  SetUnitSearchBase(MainName.View());
  ResetIncludeSearch();
  Pages.Index.Reset();
  // The run's own back-end: what it holds of this listing goes with it.
  const std::unique_ptr<ListingBackend> backend = MakeBackend(Options().OutputFormat);
  const RunWay way = ChooseRunWay(backend.get());
  // A document links each use to its declaration.
  Formatting.Resolving = Formatting.ResolvingAsked || Options().Declarations || backend != nullptr;
  const ListingLineSink sink = Rendering.Render.Sink();
  Threaded = way == RunWay::TextThreads || way == RunWay::DocumentThreads;
  Document = way == RunWay::DocumentThreads || way == RunWay::DocumentOneThread;
  Outlet = Threaded ? &PipelineOutlet : Document ? &DocumentOutlet : &OneThreadOutlet;
  Pages.Index.SetOwnThread(Threaded);
  PageWriter pages(backend.get(), Pages.File, Pages.FixedDate.value_or(TodaysListingDate()));
  Pages.Writer = &pages;
  if (Threaded) {
    // The render stage's thread puts the lines on the pages.
    Rendering.Render.SetSink(PutRunListingLine);
    SetUnitMessageSink(KeepMessage);
  }
  if (Document) {
    Rendering.Render.SetSink(Threaded ? PassDocumentLine : PutDocumentLine);
    Lexing.Lex.SetKinds(true);
    Rendering.Render.SetSpans(true);
  }

  pages.Open(MainName.View(), outputFileName);
  OpenProgressWindow();

  bool haveFile = OpenBaseFile();
  while (true) {
    if (haveFile) ListOpenFiles();
    if (NextInput >= RunInputs.size()) MainFileDone = true;
    SendFileMarker(MainName.View());
    CatchUp();  // the units the file named are all queued now
    // A unit file that cannot be opened (or one listed already) is skipped before its page is
    // started.
    haveFile = false;
    while (!haveFile && NextBaseFile()) haveFile = OpenBaseFile();
    if (!haveFile) break;
    SendPageMarker();
    SendFileMarker(CurrentName.View());
  }
  SendPageMarker();
  CatchUp();
  if (Formatting.Resolving) Formatting.Declarations.Finish();
  if (Threaded) {
    Rendering.Render.SetSink(PutRunListingLine);
    SetUnitMessageSink(nullptr);
    Threaded = false;
  }
  Outlet = &OneThreadOutlet;
  if (Document) {
    Lexing.Lex.SetKinds(false);
    Rendering.Render.SetSpans(false);
    Rendering.Render.SetSink(sink);
  }

  if (Settings().CrossReference) {
    ClearWindow();
    WriteCentred(2, "Compiling Cross Reference");
    pages.Mark(ListingMark::CrossReference, "Cross Reference");
    // The index marks the lines where each name is declared.
    DeclaredLines declared;
    XrefPrinting printing = Pages.Printing;
    if (Formatting.Resolving) {
      declared.Flag = Options().Declarations;
      for (const Declaration& d : Formatting.Declarations.Declarations())
        declared.ByName[d.Name.substr(0, MaxIdentifierLength)].push_back(d.Line);
      printing.Declared = &declared;
    }
    Pages.Index.PrintIdentifiers(pages, printing);
    PrintXrefTables(pages, Pages.Index);
  }
  const bool written = pages.Close();
  Pages.LastPageCount = pages.PageNo();
  Pages.Writer = nullptr;
  Document = false;
  CloseProgressWindow(written);
  return written;
}
