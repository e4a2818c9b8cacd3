#include "run/listing_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "listing/backends.h"
#include "listing/page_writer.h"
#include "listing/xref_index.h"
#include "listing/xref_tables.h"
#include "platform/files.h"
#include "platform/processors.h"
#include "run/declarations.h"
#include "run/line_formatter.h"
#include "run/tracker.h"
#include "screen/windows.h"
#include "settings/session.h"
#include "text/strings.h"
#include "platform/cache_line.h"
#include "ui/basics.h"

namespace listing_run {

namespace {

// The road of a line. The run's thread reads it, follows the include files and keeps the
// progress window (ListOpenFiles); it prepares the line (its kind; the blanks in front taken
// away, tabs expanded) and puts it into the pipeline of the line stages (listing_run.h), with
// the run's other events in the order of the source. What the stages touch (the lexical state,
// the index, the tracker, the cross-reference entries, the unit queue, the listing queue) the
// run's thread looks at again only after CatchUp; the messages come back to it to be shown, in
// order.

// What the run's entry functions (listing_run.h: plain functions, which the batch entry, the
// interactive program, the tests and the fuzz targets call between runs) keep from one run to
// the next: what is chosen for the next runs, the listing file's writer (its thread lives as
// long as the process), and what the last run leaves to be read after it.
struct AcrossRuns {
  RunLayout Layout = RunLayout::Automatic;
  bool GiveReasons = false;
  bool GivePlaces = false;
  bool ResolvingAsked = false;   // the next runs resolve for the text listing too
  bool KeepOccurrences = false;  // every occurrence kept, for the tests that read them
  std::optional<ListingDate> FixedDate;
  XrefPrinting Printing;  // the index printing a test fixes
  ListingLineSink TestSink = nullptr;
  TextWriter File;
  // The cross reference, emptied at each run's start and read after it for what it lost.
  XrefIndex Index;
  // Where each name is declared: the resolver of the runs that resolve, whose findings are
  // read after the run (RunDeclarations).
  DeclarationResolver Declarations;
  uint32_t LastPageCount = 0;
  int32_t LastLineCount = 0;
};
// Global: kept between runs for the plain entry functions, which outlive every run object.
AcrossRuns Runs;

// The run under way, for the plain functions that reach it: the renderer's sinks (a text
// listing's lines to the run's page writer, a document's to the page stage with their spans),
// which are plain functions, and the batch entry's progress report (on the run's thread).
// Global: the renderer's sink and the progress hook are context-free functions.
ListingRun* Current = nullptr;

// A document's lines go from the formatter to the page stage with their spans.
void HandDocumentLine(std::string_view line) { Current->Rendering().HandRendered(line); }
// On the render stage's thread: its own pointer, on its own cache line (the run's, beside the
// line counter the run's thread writes at every line, would take that line away every time).
void PutTextLine(std::string_view line) { Current->Rendering().Pages->PutLine(line); }

// The directory part of a name, with its last separator ("" for none).
std::string_view DirectoryPart(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash + 1);
}

// A file's name as its directory holds it ("/tmp/src/Shapes.pas" for the run's
// "/TMP/SRC/SHAPES.PAS"), so that a message's place names a file the user can open.
std::string DiskName(std::string_view name) {
  std::string path = ResolveExisting(name);
  return path.empty() ? std::string(name) : path;
}

// The size of a regular file of the name, 0 for anything else.
off_t InputSize(const std::string& name) {
  struct stat st;
  const std::string path = ResolveExisting(name);
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
}

// Through the threads when the layout asks for them or, by default, when there are processors
// enough.
bool ChooseThreads() {
  return Runs.Layout == RunLayout::Pipeline ||
         (Runs.Layout == RunLayout::Automatic && UsableProcessors() >= PipelineProcessors);
}

}  // namespace

void RunMessages::Keep(std::string_view text) {
  std::lock_guard<std::mutex> lock(lock_);
  waiting_.emplace_back(text);
  any_.store(true, std::memory_order_release);
}

void RunMessages::ShowWaiting() {
  if (!any_.load(std::memory_order_acquire)) return;
  std::vector<std::string> waiting;
  {
    std::lock_guard<std::mutex> lock(lock_);
    waiting.swap(waiting_);
    any_.store(false, std::memory_order_relaxed);
  }
  for (const std::string& text : waiting) MessageBox(text);
}

namespace {

// The lexer's one call, kept out of the stage's Take: inlined there, the lexer left its own hot
// call (the reserved-word look-up) out of line, some 40 instructions more a line.
[[gnu::noinline]] void LexText(Lexer& lexer, std::string_view text, LexedLine& line) {
  lexer.Lex(text, line);
}

}  // namespace

// The lexing stage leaves the text where it stands, in the record it came in.
void LexStage::Take(RunRecord& r, RunPipeline::Out& out) {
  if (r.Kind == RecordKind::Line) {
    Line.Count = 0;
    Line.IdentifierCount = 0;
    LexedView& view = r.Line.Line;
    Lex.SetLine(view.Piece, view.Blanks);
    if (view.Kind == LexedText) {
      LexText(Lex, view.Text, Line);
      // In the pipeline the format stage files them: this stage is the pipeline's slowest.
      if (!Threaded)
        Runs.Index.AddLineIdentifiers(Line.Upper, Line.Identifiers, Line.IdentifierCount,
                                      r.Line.LineNo);
    }
    view.Blanks = view.Kind == LexedText ? Lex.PutBack() : 0;
    view.Upper = Line.Upper;
    view.Count = Line.Count;
    view.Lengths = Line.Lengths;
    view.Flags = Line.Flags;
    view.Identifiers = Line.Identifiers;
    view.IdentifierCount = Threaded ? static_cast<uint8_t>(Line.IdentifierCount) : 0;
    r.Kind = RecordKind::Lexed;
  }
  out.Hand(r);
}

// The formatting stage owns the tracker and the cross-reference entries, which the tracker
// adds to in the order of the lines, and the file name the entries carry.
void FormatStage::Take(RunRecord& r, RunPipeline::Out& out) {
  switch (r.Kind) {
    case RecordKind::Lexed:
      if (r.Line.Line.IdentifierCount != 0)
        Runs.Index.AddLineIdentifiers(r.Line.Line.Upper, r.Line.Line.Identifiers,
                                      r.Line.Line.IdentifierCount, r.Line.LineNo);
      r.Line.Prefixed = Track.Track(r.Line.Line, r.Line.LineNo, FileName.View(), Tracked);
      r.Line.Prefix = Tracked.Prefix;
      FileTrackedFinds(Tracked, Units);
      if (Declarations != nullptr) {
        const std::size_t n = Declarations->ReadLine(r.Line.Line, r.Line.LineNo, Refs);
        for (std::size_t i = 0; i < n; ++i) PutRef(RefBytes, i, Refs[i].Token, Refs[i].Value);
        r.Line.Line.Refs = RefBytes;
        r.Line.Line.RefCount = static_cast<uint8_t>(n);
      }
      r.Kind = RecordKind::Tracked;
      out.Hand(r);
      break;
    case RecordKind::Name:
      FileName.Assign(r.Text);
      out.Hand(r);  // a document's page lines carry it too
      break;
    case RecordKind::Entry:
      Runs.Index.AddEntry(r.Entry.Kind, r.Entry.Name, "", r.Entry.LineNo);
      break;
    case RecordKind::Message:
      if (Messages != nullptr)
        Messages->Keep(r.Text);
      else
        MessageBox(r.Text);
      break;
    default:
      out.Hand(r);
      break;
  }
}

// The lines and the listing's own lines reach the rendering stage, and for a document the file
// names and marks its page writer needs, here in the order of the lines. A document's lines,
// with their spans, and the rest go on to the page stage.
void RenderStage::Take(RunRecord& r, RunPipeline::Out& out) {
  switch (r.Kind) {
    case RecordKind::Tracked:
      LineNo = r.Line.LineNo;
      Out = &out;
      Render.Render(r.Line.Line, r.Line.LineNo, r.Line.Prefixed ? &r.Line.Prefix : nullptr);
      break;
    case RecordKind::Listing:
      if (Document)
        out.Hand(r);
      else
        Pages->PutLine(r.Text);
      break;
    case RecordKind::Name:
      if (Document) out.Hand(r);
      break;
    case RecordKind::FileStart:
      if (Document)
        out.Hand(r);
      else if (!Threaded)
        Pages->Mark(ListingMark::FileStart, r.Text);
      break;
    default:
      break;
  }
}

void RenderStage::HandRendered(std::string_view line) {
  RunRecord& r = Rendered;  // made once, as the run's thread's record of the lines
  r.Kind = RecordKind::Rendered;
  r.Line.LineNo = LineNo;
  r.Text = line;
  r.Spans = Render.Spans(r.SpanCount);
  Out->Hand(r);
}

// A document's page writer: the pages, their breaks and wrapping, and the back-end's calls.
void PageStage::Take(RunRecord& r, RunPipeline::Out&) {
  switch (r.Kind) {
    case RecordKind::Rendered: {
      if (r.Raw != nullptr) {
        PageLine line{{}, Spans, 0, LineRole::Source, false, 0, FileName.View()};
        GetRendered(r.Raw, Spans, line);
        Pages->PutLineAs(line);
      } else {
        Pages->PutLineAs(PageLine{r.Text, r.Spans, r.SpanCount, LineRole::Source, false,
                                    r.Line.LineNo, FileName.View()});
      }
      break;
    }
    case RecordKind::Listing:
      Pages->PutListingLine(r.Text);
      break;
    case RecordKind::Name:
      FileName.Assign(r.Text);
      break;
    case RecordKind::FileStart:
      Pages->Mark(ListingMark::FileStart, r.Text);
      break;
    default:
      break;
  }
}

ListingRun::ListingRun(const std::vector<std::string>& inputs, std::string_view outputFileName)
    : inputs_(inputs),
      outputName_(outputFileName),
      severalInputs_(inputs.size() > 1),
      mainName_(inputs.front()),
      currentName_(inputs.front()),
      threaded_(ChooseThreads()),
      backend_(MakeBackend(Options().OutputFormat)),
      document_(backend_ != nullptr),
      pipeline_(threaded_ ? PipelineLayout::Threads : PipelineLayout::OneThread) {
  for (const std::string& name : inputs_) {
    inputBytesBefore_.push_back(inputBytes_);
    if (severalInputs_) inputBytes_ += InputSize(name);
  }
  // Blocks of 512 KB: as fast as 1 MB on the million lines, and some 5 MB less memory.
  pipeline_.Add(lexing_);
  pipeline_.Add(formatting_);
  pipeline_.Add(rendering_);
  if (document_) pipeline_.Add(paging_, 256 * 1024);
  formatting_.Messages = threaded_ ? &messages_ : nullptr;
  if (threaded_) formatting_.Units.SetMessageSink([this](std::string_view t) { messages_.Keep(t); });
  // A document links each use to its declaration.
  if (Runs.ResolvingAsked || Options().Declarations || document_)
    formatting_.Declarations = &Runs.Declarations;
  lexing_.Threaded = threaded_;
  rendering_.Document = document_;
  rendering_.Threaded = threaded_;
}

ListingRun::~ListingRun() {
  Runs.LastLineCount = static_cast<int32_t>(static_cast<uint32_t>(lineCounter_) - 1u);
  if (Current == this) Current = nullptr;
}

// A line goes into the pipeline from the one record the run's thread keeps for its lines (made
// once: a record made for each line cost some 30 instructions), with every field the line's
// stages read set here or by the stage before.
void ListingRun::HandLine(const String255& text, int32_t lineNo) {
  RunRecord& r = handed_;
  r.Kind = RecordKind::Line;
  r.Line.LineNo = lineNo;
  r.Line.Line.Text = PrepareLineView(text.View(), reading_);
  r.Line.Line.Kind = reading_.Kind;
  r.Line.Line.Piece = PieceWhole;
  r.Line.Line.Blanks = reading_.Blanks;
  pipeline_.Put(r);
}

// A text line already prepared, at most 255 bytes: a piece of a long line, or a whole one.
void ListingRun::HandPrepared(std::string_view text, int32_t lineNo, uint8_t piece,
                              uint8_t blanks) {
  RunRecord& r = handed_;
  r.Kind = RecordKind::Line;
  r.Line.LineNo = lineNo;
  r.Line.Line.Text = text;
  r.Line.Line.Kind = LexedText;
  r.Line.Line.Piece = piece;
  r.Line.Line.Blanks = blanks;
  pipeline_.Put(r);
}

// A line with more than 255 bytes: prepared whole, then handed on in pieces. A line that is
// blank, or a {.PAGE} line, goes as its first 255 bytes go.
void ListingRun::HandLongLine(const String255& head, int32_t lineNo) {
  std::string& text = longText_;
  text.clear();
  std::size_t i = 0;
  const auto at = [&](std::size_t k) {
    return k < head.Length() ? head[k] : longRest_[k - head.Length()];
  };
  const std::size_t size = head.Length() + longRest_.size();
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
    HandPrepared(text, lineNo, PieceWhole, blanks);
    return;
  }
  CutLinePieces(text, [&](std::size_t from, std::size_t end, bool last) {
    const uint8_t piece =
        static_cast<uint8_t>((from != 0 ? PieceGoneOn : 0) | (last ? 0 : PieceGoesOn));
    HandPrepared(std::string_view(text).substr(from, end - from), lineNo, piece, blanks);
  });
}

void ListingRun::HandText(RecordKind kind, std::string_view text) {
  RunRecord r;
  r.Kind = kind;
  r.Text = text;
  pipeline_.Put(r);
}

void ListingRun::HandEntry(uint8_t kind, std::string_view name, int32_t lineNo) {
  RunRecord r;
  r.Kind = RecordKind::Entry;
  r.Entry = EntryRecord{kind, lineNo, name};
  pipeline_.Put(r);
}

void ListingRun::Say(std::string_view text) { HandText(RecordKind::Message, text); }

// Waits until everything handed on is done, and shows the messages it left.
void ListingRun::CatchUp() {
  pipeline_.Sync();
  messages_.ShowWaiting();
}

void ListingRun::StartSegment(const SourceEntry& entry) {
  if (Runs.GivePlaces)
    segments_.push_back({lineCounter_, entry.LinesRead + 1, std::string(entry.Name.View())});
}

std::string ListingRun::PlaceOfLine(int32_t listed) const {
  auto after = std::upper_bound(segments_.begin(), segments_.end(), listed,
                                [](int32_t n, const LineSegment& s) { return n < s.Listed; });
  if (after == segments_.begin()) return "";
  --after;
  return DiskName(after->File) + ":" + std::to_string(after->Own + (listed - after->Listed));
}

// A message about the line just read of the file on top of the stack: with places on, it names
// the file and the line first ("MAIN.PAS:7: include file not found: X.INC").
void ListingRun::SayAt(std::string_view text) {
  const bool unit = sources_.Depth() == 0 && !basePlace_.empty();
  if (!Runs.GivePlaces || (sources_.Depth() == 0 && !unit) || text.empty()) {
    Say(text);
    return;
  }
  std::string placed = basePlace_;
  if (!unit) {
    const SourceEntry& at = sources_.Top();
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
void ListingRun::ShowMessage(std::string_view text, std::string_view name) {
  if (Runs.GivePlaces) {
    SayAt(std::string(text) + std::string(name));
    return;
  }
  ShortString<66> message(text);
  message.Append(name);
  Say(message.View());
}

// A file of the run that OpenText refused (errno tells why): the box's text, or, with the
// reasons asked for, why it could not be read when it is there.
void ListingRun::ShowOpenFailure(std::string_view text, std::string_view readText,
                                 std::string_view name) {
  const int err = errno;
  if (!Runs.GiveReasons || err == ENOENT) {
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
bool ListingRun::ListedBefore(int fd) {
  if (!severalInputs_) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  return !listedFiles_.insert({st.st_dev, st.st_ino}).second;
}

void ListingRun::SendFileMarker(std::string_view name) {
  if (!Settings().PageBreaksHeaders) return;
  String255 marker("{.FILE ");
  marker.Append(name);
  marker.Append('}');
  HandText(RecordKind::Listing, marker.View());
}

void ListingRun::SendPageMarker() {
  if (Settings().PageBreaksHeaders) HandText(RecordKind::Listing, "{.PAGE}");
}

// Opens currentName_ as the base file (the main file, a further input or a unit file); false
// too for a file that one of several inputs has listed already.
bool ListingRun::OpenBaseFile() {
  SourceEntry& base = sources_.Base();
  if (!OpenText(base.File, currentName_.View())) {
    ShowOpenFailure("Cannot open ", "Cannot read ", currentName_.View());
    return false;
  }
  if (ListedBefore(base.File.Fd)) {
    CloseText(base.File);
    return false;
  }
  base.LinesRead = 0;
  sources_.StartBase();
  ++filesOpened_;
  HandEntry(XrefUnitFile, currentName_.View(), lineCounter_);
  HandText(RecordKind::FileStart, currentName_.View());
  base.Name = currentName_;
  return true;
}

// True when the include file was opened and pushed.
bool ListingRun::FollowInclude(const String255& stripped) {
  if (sources_.Full()) {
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
    if (!includes_.Find(name, sources_.Top().Name.View(), currentName_)) {
      // Control bytes of the name (a NUL among them) would cut or garble the message.
      for (std::size_t i = 0; i < name.Length(); ++i)
        if (static_cast<unsigned char>(name[i]) < ' ') name.Data()[i] = '?';
      ShowMessage("Include file not found: ", name.View());
      return false;
    }
  } else {
    ExtractIncludeName(stripped, currentName_);
  }
  SourceEntry& entry = sources_.Next();
  bool opened = OpenText(entry.File, currentName_.View());
  if (!opened && errno == ENOENT && Settings().Dialect != DialectModern) {
    // Not in the current directory: beside the file whose line names it.
    const std::string_view dir = DirectoryPart(sources_.Top().Name.View());
    const std::string_view name = currentName_.View();
    if (!dir.empty() && !name.empty() && name[0] != '/' && name[0] != '\\' &&
        dir.size() + name.size() <= String255::Capacity) {
      String255 beside(dir);
      beside.Append(name);
      if (OpenText(entry.File, beside.View())) {
        currentName_ = beside;
        opened = true;
      } else if (errno != ENOENT) {
        currentName_ = beside;  // there, but it cannot be read: the message says why
      } else {
        errno = ENOENT;
      }
    }
  }
  if (!opened) {
    ShowOpenFailure(
        "Include file not found: ", "Include file cannot be read: ", currentName_.View());
    return false;
  }
  ListedBefore(entry.File.Fd);  // an input it is is not listed again
  entry.LinesRead = 0;
  sources_.Push();
  ++filesOpened_;
  HandEntry(XrefIncludeFile, currentName_.View(), lineCounter_);
  HandText(RecordKind::FileStart, currentName_.View());
  entry.Name = currentName_;
  SendFileMarker(currentName_.View());
  return true;
}

// Lists the open base file and every include file it leads to, until the stack is empty.
void ListingRun::ListOpenFiles() {
  String255 line;
  String255 stripped;
  while (sources_.Depth() > 0) {
    SourceEntry& top = sources_.Top();
    HandText(RecordKind::Name, top.Name.View());
    StartSegment(top);
    const bool whole = Settings().Dialect == DialectModern;
    while (whole ? ReadWholeLine(top.File, line, longRest_) : ReadSourceLine(top.File, line)) {
      ++top.LinesRead;
      progress_.Show(top.Name.View(), lineCounter_);
      if (whole && !longRest_.empty())
        HandLongLine(line, lineCounter_);
      else
        HandLine(line, lineCounter_);
      pages_->Check();
      messages_.ShowWaiting();
      // Stripping only removes text, so a line without a brace holds neither a dot command
      // nor an include directive.
      if (std::memchr(line.Data(), '{', line.Length()) == nullptr) {
        lineCounter_ = static_cast<int32_t>(static_cast<uint32_t>(lineCounter_) + 1u);
        continue;
      }
      stripped = line;
      const bool modern = Settings().Dialect == DialectModern;
      if (modern)
        StripModernLine(stripped);
      else
        StripLine(stripped);
      if (modern ? !HoldsListingCommand(stripped.View()) : FindStr(stripped, "{.") == 0)
        lineCounter_ = static_cast<int32_t>(static_cast<uint32_t>(lineCounter_) + 1u);
      else
        StartSegment(top);  // the next line has this one's number
      // The include file's lines come next; then this file goes on where it left off.
      if (Settings().IncludeFiles &&
          (modern ? FindStr(stripped, "{$") != 0 : FindStr(stripped, "{$I ") != 0) &&
          FollowInclude(stripped))
        break;
    }
    if (&top != &sources_.Top()) continue;  // an include file was pushed
    CloseText(top.File);
    sources_.Pop();
    if (sources_.Depth() > 0) SendFileMarker(sources_.Top().Name.View());
  }
}

// The next base file, into currentName_: the next input, else the next unit waiting.
bool ListingRun::NextBaseFile() {
  basePlace_.clear();
  if (nextInput_ < inputs_.size()) {
    currentName_ = inputs_[nextInput_++];
    // The units an input names are looked for beside it; the stages are idle here.
    formatting_.Units.SetSearchBase(currentName_.View());
    return true;
  }
  int32_t namedAt = 0;
  if (!formatting_.Units.Next(currentName_, &namedAt)) return false;
  if (Runs.GivePlaces && namedAt > 0) basePlace_ = PlaceOfLine(namedAt);
  return true;
}

RunProgress ListingRun::Progress() const {
  RunProgress p{filesOpened_, static_cast<int32_t>(static_cast<uint32_t>(lineCounter_) - 1u), -1};
  if (mainFileDone_) {
    p.Percent = 100;
  } else if (sources_.Depth() > 0 && sources_.Base().File.Fd >= 0) {
    // Of several inputs: of all of them together, those done with and the one being read.
    const TextReader& main = sources_.Base().File;
    struct stat st;
    off_t at = lseek(main.Fd, 0, SEEK_CUR);
    if (fstat(main.Fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && at >= 0) {
      off_t done = at - static_cast<off_t>(main.Fill - main.Pos);
      done = std::max<off_t>(0, done);
      off_t total = st.st_size;
      if (severalInputs_ && inputBytes_ > 0) {
        done = std::min(done, st.st_size) + inputBytesBefore_[nextInput_ - 1];
        total = inputBytes_;
      }
      p.Percent = static_cast<int>(std::min<off_t>(100, done * 100 / total));
    }
  }
  return p;
}

bool ListingRun::Run() {
  Current = this;
  ForgetFilesRead();  // what an earlier run read says nothing of this one's
  formatting_.Track.Reset();
  rendering_.Render.Reset();
  lexing_.Lex.Reset();
  Runs.Declarations.Reset(Settings().Dialect == DialectModern, Runs.KeepOccurrences);
  formatting_.Units.SetSearchBase(mainName_.View());
  Runs.Index.Reset();
  Runs.Index.SetOwnThread(threaded_);
  // A test's sink takes the lines on the run's thread, with one thread; with threads the render
  // stage's thread puts them on the pages.
  rendering_.Render.SetSink(
      Runs.TestSink != nullptr && !threaded_ ? Runs.TestSink : PutTextLine);
  if (document_) {
    rendering_.Render.SetSink(HandDocumentLine);
    lexing_.Lex.SetKinds(true);
    rendering_.Render.SetSpans(true);
  }

  PageWriter pages(backend_.get(), Runs.File, Runs.FixedDate.value_or(TodaysListingDate()));
  pages_ = &pages;
  rendering_.Pages = &pages;
  paging_.Pages = &pages;
  pages.Open(mainName_.View(), outputName_);
  progress_.Open();

  bool haveFile = OpenBaseFile();
  while (true) {
    if (haveFile) ListOpenFiles();
    if (nextInput_ >= inputs_.size()) mainFileDone_ = true;
    SendFileMarker(mainName_.View());
    CatchUp();  // the units the file named are all queued now
    // A unit file that cannot be opened (or one listed already) is skipped before its page is
    // started.
    haveFile = false;
    while (!haveFile && NextBaseFile()) haveFile = OpenBaseFile();
    if (!haveFile) break;
    SendPageMarker();
    SendFileMarker(currentName_.View());
  }
  SendPageMarker();
  CatchUp();
  if (formatting_.Declarations != nullptr) {
    Runs.Declarations.Finish();
    // The lines have gone by (every queue is empty): the back-end settles their late uses at
    // its end.
    if (backend_ != nullptr) backend_->SettleLateUses(Runs.Declarations.LateAnswers());
  }

  if (Settings().CrossReference) {
    ClearWindow();
    WriteCentred(2, "Compiling Cross Reference");
    pages.Mark(ListingMark::CrossReference, "Cross Reference");
    // The index marks the lines where each name is declared.
    DeclaredLines declared;
    XrefPrinting printing = Runs.Printing;
    if (formatting_.Declarations != nullptr) {
      declared.Flag = Options().Declarations;
      for (const Declaration& d : Runs.Declarations.Declarations())
        declared.ByName[d.Name.substr(0, MaxIdentifierLength)].push_back(d.Line);
      printing.Declared = &declared;
    }
    Runs.Index.PrintIdentifiers(pages, printing);
    PrintXrefTables(pages, Runs.Index);
  }
  const bool written = pages.Close();
  Runs.LastPageCount = pages.PageNo();
  pages_ = rendering_.Pages = paging_.Pages = nullptr;
  progress_.Close(written);
  return written;
}

}  // namespace listing_run

using listing_run::Current;
using listing_run::Runs;

bool ReadSourceLine(TextReader& file, String255& line) { return ReadTextLine(file, line); }

void SetRunMessageReasons(bool on) { Runs.GiveReasons = on; }

void SetRunMessagePlaces(bool on) { Runs.GivePlaces = on; }

void SetRunLayout(RunLayout layout) { Runs.Layout = layout; }

void SetRunDeclarations(bool on, bool keepOccurrences) {
  Runs.ResolvingAsked = on;
  Runs.KeepOccurrences = on && keepOccurrences;
}

const DeclarationResolver& RunDeclarations() { return Runs.Declarations; }

void SetListingDate(int year, int month, int day) {
  Runs.FixedDate = ListingDate{year, month, day};
}

void UseTodaysDate() { Runs.FixedDate.reset(); }

uint32_t ListedPageCount() { return Runs.LastPageCount; }

int32_t ListedLineCount() { return Runs.LastLineCount; }

XrefIndex& RunIndex() { return Runs.Index; }

void SetXrefPrintHelpers(int helpers) { Runs.Printing.Helpers = helpers; }

void SetXrefPrintBuffer(std::size_t fullAt, std::size_t limit) {
  Runs.Printing.FullAt = fullAt;
  Runs.Printing.BufferLimit = limit;
}

void PutRunListingLine(std::string_view line) { listing_run::PutTextLine(line); }

void SetListingLineSink(void (*sink)(std::string_view line)) { Runs.TestSink = sink; }

RunProgress CurrentRunProgress() {
  if (Current != nullptr) return Current->Progress();
  return RunProgress{0, Runs.LastLineCount, -1};
}

bool ListingRun(std::string_view inputFileName, std::string_view outputFileName) {
  return ListingRun(std::vector<std::string>{std::string(inputFileName)}, outputFileName);
}

bool ListingRun(const std::vector<std::string>& inputFileNames, std::string_view outputFileName) {
  if (inputFileNames.empty()) return false;
  // On the heap: the source stack's readers hold their buffers.
  auto run = std::make_unique<listing_run::ListingRun>(inputFileNames, outputFileName);
  return run->Run();
}
