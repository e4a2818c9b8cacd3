// One listing: the main file, the include files it names and the queued unit files, through
// the formatter into the listing file, then the cross reference.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "listing/listing_backend.h"
#include "platform/cache_line.h"
#include "platform/pipeline.h"
#include "platform/text_file.h"
#include "run/declarations.h"
#include "run/include_directives.h"
#include "run/lexer.h"
#include "run/line_records.h"
#include "run/progress_window.h"
#include "run/renderer.h"
#include "run/tracker.h"
#include "run/unit_queue.h"
#include "text/short_string.h"

constexpr int MaxSourceDepth = 15;

struct SourceEntry {
  TextReader File;
  String255 Name;         // as used to open the file
  int32_t LinesRead = 0;  // of this file, for the place a message names
};

// The files a run has open: the base file (the main file, a further input or a unit file) at
// depth 1, the include files it leads to above it.
class SourceStack {
 public:
  int Depth() const { return depth_; }
  bool Full() const { return depth_ >= MaxSourceDepth; }
  SourceEntry& Base() { return entries_[1]; }
  const SourceEntry& Base() const { return entries_[1]; }
  SourceEntry& Top() { return entries_[depth_]; }
  // The entry above the top, to open a file into before Push.
  SourceEntry& Next() { return entries_[depth_ + 1]; }
  void Push() { ++depth_; }
  void Pop() { --depth_; }
  // The base file is open in Base: the stack holds it alone.
  void StartBase() { depth_ = 1; }

 private:
  int depth_ = 0;
  SourceEntry entries_[MaxSourceDepth + 1];  // 1 to depth_ are open
};

// Where the line stages of the next runs go: each on a thread of its own (a pipeline), or all
// in the run's own thread. Automatic, the default, takes the pipeline when the process may use
// PipelineProcessors or more; the listing is the same bytes either way.
enum class RunLayout : uint8_t { Automatic, Pipeline, OneThread };
constexpr int PipelineProcessors = 4;
void SetRunLayout(RunLayout layout);

// Whether the next runs find where each name is declared (DeclarationResolver), keeping every
// occurrence when asked (tests); and the last run's findings, valid until the next run starts.
class DeclarationResolver;
void SetRunDeclarations(bool on, bool keepOccurrences = true);
const DeclarationResolver& RunDeclarations();
// The date of the next runs' page headers, "MM/DD/YY"; tests fix it. Otherwise (and after
// UseTodaysDate) it is the local date of each run's start.
void SetListingDate(int year, int month, int day);
void UseTodaysDate();

// How many pages the last run's listing has, and how many lines.
uint32_t ListedPageCount();
int32_t ListedLineCount();

// The cross reference of the runs: emptied at each run's start, read after it for what it lost;
// the lexer and the tracker add to it.
class XrefIndex;
XrefIndex& RunIndex();
// How many threads help the next runs print a large index: -1 (the default) one fewer than the
// processors the process may use, at most 3; 0, the caller alone. The listing is the same either
// way.
void SetXrefPrintHelpers(int helpers);
// A printing thread puts its lines on the pages once they pass fullAt bytes, and holds at most
// limit bytes of them (beyond that it writes line by line); tests make them small. 0, 0: the
// usual sizes.
void SetXrefPrintBuffer(std::size_t fullAt, std::size_t limit);

// A finished listing line to the pages of the run under way (the formatter's sink).
void PutRunListingLine(std::string_view line);
// Where the render stage hands the run's listing lines: a test's sink (on the run's thread with
// one thread), nullptr back to PutRunListingLine.
void SetListingLineSink(void (*sink)(std::string_view line));

// How far the run is, for a report made on the run's own thread while it reads (PresentIfDue's
// headless hook): the files opened so far, the lines read, and the percent of the main file
// read (-1 when its size cannot be told, 100 once it is done).
struct RunProgress {
  int32_t Files;
  int32_t Lines;
  int Percent;
};
class PageWriter;

// The run's parts, in a namespace of their own: the free functions below are the run's entry.
namespace listing_run {

// A record of the run, as it goes from one line stage to the next: a line at one of its
// stages, or one of the run's other events (line_records.h), which travel with the lines so that
// each is handled in the order of the source by the stage that owns what it changes.
struct RunRecord {
  RecordKind Kind = RecordKind::Line;
  LineRecord Line;        // Line, Lexed, Tracked
  std::string_view Text;  // Name, Listing, Message, FileStart; Rendered: the listing line
  EntryRecord Entry{0, 0, {}};
  // Rendered: the line's spans. Read back from a queue: the record itself (Raw), which goes on as
  // its bytes when handed on unchanged, and whose spans the taker reads into a place of its own.
  const LineSpan* Spans = nullptr;
  std::size_t SpanCount = 0;
  const unsigned char* Raw = nullptr;
  LineIdentifier Identifiers[String255::Capacity / 2 + 1];  // Lexed, read back from a queue
};

// How a RunRecord is written into a stage's queue and read back there. Inline, so that where a
// stage hands on a record whose kind it has just set, only that kind's writer is left.
struct RunRecordCodec {
  [[gnu::always_inline]] static void Put(RecordQueue& to, const RunRecord& r) {
    // A record read from a queue and handed on as it came goes on as its bytes.
    if (r.Raw != nullptr && KindOf(r.Raw) == r.Kind) return PassOn(r.Raw, to);
    switch (r.Kind) {
      case RecordKind::Line:
        return PutLine(to, RecordKind::Line, r.Line);
      case RecordKind::Lexed:
        return PutLine(to, RecordKind::Lexed, r.Line);
      case RecordKind::Tracked:
        return PutLine(to, RecordKind::Tracked, r.Line);
      case RecordKind::Entry:
        return PutEntry(to, r.Entry);
      case RecordKind::Rendered:
        return PutRendered(to, r.Line.LineNo, r.Text, r.Spans, r.SpanCount);
      case RecordKind::Name:
      case RecordKind::Listing:
      case RecordKind::Message:
      case RecordKind::FileStart:
        return PutText(to, r.Kind, r.Text);
    }
  }
  static std::size_t Get(const unsigned char* at, RunRecord& r) {
    r.Kind = KindOf(at);
    r.Raw = at;
    switch (r.Kind) {
      case RecordKind::Line:
      case RecordKind::Lexed:
      case RecordKind::Tracked:
        ReadLineRecord(at, r.Line, r.Identifiers);
        break;
      case RecordKind::Entry:
        r.Entry = GetEntry(at);
        break;
      case RecordKind::Rendered:
        break;
      case RecordKind::Name:
      case RecordKind::Listing:
      case RecordKind::Message:
      case RecordKind::FileStart:
        r.Text = GetText(at);
        break;
    }
    return SizeOf(at);
  }
};

using RunPipeline = Pipeline<RunRecord, RunRecordCodec>;

// The messages the stages leave for the run's thread, which alone shows them, oldest first.
class RunMessages {
 public:
  void Keep(std::string_view text);
  void ShowWaiting();

 private:
  std::mutex lock_;
  std::vector<std::string> waiting_;
  std::atomic<bool> any_{false};
};

// The line stages, each a function of the line record as the stage before left it:
//   lex     the tokens, comment and string text told from program text, the words capitalised
//           and looked up; identifiers to the index
//   format  the block structure; what the line's prefix is made of; the cross-reference
//           entries of the files, and the messages
//   render  the line's prefix and the listing line, to the page writer (for a document: to
//           the page stage)
//   page    a document's only: the page writer, the pages, their breaks, wrapping, the
//           back-end's calls
// In the pipeline each runs on a thread of its own and touches only its own state.
struct LexStage final : RunPipeline::Stage {
  void Take(RunRecord& r, RunPipeline::Out& out) override;
  Lexer Lex;
  LexedLine Line;         // its tokens
  bool Threaded = false;  // the identifiers go on in the record, for the format stage to file
};
struct FormatStage final : RunPipeline::Stage {
  void Take(RunRecord& r, RunPipeline::Out& out) override;
  Tracker Track;
  TrackedLine Tracked;              // what it gave for the line, its finds filed here
  UnitQueue Units;                  // the units it finds; the run's thread takes them (Next)
  String255 FileName;               // the file the lines come from
  RunMessages* Messages = nullptr;  // in the pipeline; else each is shown at once
  // Where each name is declared, for a document or the index's marks: the resolver reads each
  // line after the tracker (null when the run does not resolve).
  DeclarationResolver* Declarations = nullptr;
  DeclarationRef Refs[String255::Capacity];
  unsigned char RefBytes[String255::Capacity * RefSize];  // the refs as the line carries them
};
struct RenderStage final : RunPipeline::Stage {
  void Take(RunRecord& r, RunPipeline::Out& out) override;
  // The formatter's sink for a document: the line just rendered, with its spans, to the page
  // stage.
  void HandRendered(std::string_view line);
  Renderer Render;
  bool Document = false;
  bool Threaded = false;
  PageWriter* Pages = nullptr;  // the run's, from its Open to its Close
  int32_t LineNo = 0;           // the line being rendered
  RunPipeline::Out* Out = nullptr;  // while a line is rendered
  RunRecord Rendered;               // the record a document's lines go on in
};
struct PageStage final : RunPipeline::Stage {
  void Take(RunRecord& r, RunPipeline::Out& out) override;
  PageWriter* Pages = nullptr;          // the run's, from its Open to its Close
  String255 FileName;                   // the file the lines come from
  LineSpan Spans[String255::Capacity];  // of the line being put
};

// One listing run: its sources, its line stages and the pipeline that drives them, its
// messages and its progress window. Made for one run; Run is called once.
class ListingRun {
 public:
  ListingRun(const std::vector<std::string>& inputs, std::string_view outputFileName);
  ListingRun(const ListingRun&) = delete;
  ListingRun& operator=(const ListingRun&) = delete;
  ~ListingRun();

  bool Run();
  RunProgress Progress() const;
  RenderStage& Rendering() { return rendering_; }
  // The run's page writer, from its Open to its Close.
  PageWriter& Paper() { return *pages_; }

 private:
  void HandLine(const String255& text, int32_t lineNo);
  void HandPrepared(std::string_view text, int32_t lineNo, uint8_t piece, uint8_t blanks);
  void HandLongLine(const String255& head, int32_t lineNo);
  void HandText(RecordKind kind, std::string_view text);
  void HandEntry(uint8_t kind, std::string_view name, int32_t lineNo);
  void Say(std::string_view text);
  void SayAt(std::string_view text);
  void ShowMessage(std::string_view text, std::string_view name);
  void ShowOpenFailure(std::string_view text, std::string_view readText, std::string_view name);
  bool ListedBefore(int fd);
  void SendFileMarker(std::string_view name);
  void SendPageMarker();
  void StartSegment(const SourceEntry& entry);
  std::string PlaceOfLine(int32_t listed) const;
  bool OpenBaseFile();
  bool FollowInclude(const String255& stripped);
  void ListOpenFiles();
  bool NextBaseFile();
  void CatchUp();

  // The run's inputs: the first is the main file, the others are listed after it, in order.
  std::vector<std::string> inputs_;
  std::size_t nextInput_ = 1;
  std::string outputName_;
  // With several inputs, every file listed so far (device and inode), so that each is listed
  // once; and for the progress the inputs' sizes: of all of them, and of those before each.
  bool severalInputs_;
  std::set<std::pair<dev_t, ino_t>> listedFiles_;
  off_t inputBytes_ = 0;
  std::vector<off_t> inputBytesBefore_;

  int32_t lineCounter_ = 1;  // the listing's number of the line being read
  PageWriter* pages_ = nullptr;
  String255 mainName_;
  String255 currentName_;
  int32_t filesOpened_ = 0;
  bool mainFileDone_ = false;
  SourceStack sources_;
  IncludeSearch includes_;
  ProgressWindow progress_;
  RunMessages messages_;

  // With places on, where the listing's lines come from, so that a listing line number (the
  // line that named a unit, which the format stage notes) can be told as FILE:LINE: a segment
  // starts wherever the lines' file changes and after a line left uncounted (a dot command).
  struct LineSegment {
    int32_t Listed;  // the listing's number of its first line
    int32_t Own;     // that line's number in its file
    std::string File;
  };
  std::vector<LineSegment> segments_;
  std::string basePlace_;  // the place that named the base file being opened (a unit), or ""

  // The modern dialect reads a line whole: the bytes past its first 255, and the line prepared
  // (the blanks in front taken away, the tabs expanded) when it has them.
  std::string longRest_;
  std::string longText_;

  // How the run goes, decided at its start; the run's own back-end (none for the text
  // listing): what it holds of this listing goes with it.
  bool threaded_;
  std::unique_ptr<ListingBackend> backend_;
  bool document_;
  LexedLine reading_;  // the read stage's: the line prepared
  RunRecord handed_;   // the record each line goes into the pipeline in
  // Each stage's own on cache lines of its own: in the pipeline each is written by its thread.
  alignas(CacheLine) LexStage lexing_;
  alignas(CacheLine) FormatStage formatting_;
  alignas(CacheLine) RenderStage rendering_;
  alignas(CacheLine) PageStage paging_;
  RunPipeline pipeline_;
};

}  // namespace listing_run

// False when the output turned out to be one of the run's sources (an include or unit file):
// the file is left as it was and no listing is written; the progress window says so.
bool ListingRun(std::string_view inputFileName, std::string_view outputFileName);
// One listing of several sources: the first as the main file, each of the others after it (and
// after the files listed before it) as a unit file starts, on a new page below its separator
// line; then the units they all name. A file met again (an input named twice, an input listed
// already as an include or unit file, a unit that is an input) is listed once. The title and
// the cross reference are the first input's and the whole run's.
bool ListingRun(const std::vector<std::string>& inputFileNames, std::string_view outputFileName);

RunProgress CurrentRunProgress();

// A main, include or unit file that is there but cannot be read: by default its message is the
// one of a missing file ("Include file not found: ", "Cannot open "); with reasons on (the batch
// entry), it says why ("Include file cannot be read: NAME (a directory)").
void SetRunMessageReasons(bool on);
// With places on (the batch entry), a message about a line names it first, with the file's own
// line number: "SHAPES.PAS:7: include file not found: SHAPES.INC"; the boxes keep their texts.
void SetRunMessagePlaces(bool on);

// One line of an open source file; false and an empty line at its end.
bool ReadSourceLine(TextReader& file, String255& line);
