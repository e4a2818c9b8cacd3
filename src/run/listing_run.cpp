#include "run/listing_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "listing/backends.h"
#include "listing/listing_writer.h"
#include "listing/xref.h"
#include "listing/xref_tables.h"
#include "platform/block_pipe.h"
#include "platform/cache_line.h"
#include "platform/files.h"
#include "platform/processors.h"
#include "platform/terminal.h"
#include "run/block_structure.h"
#include "run/include_directives.h"
#include "run/line_formatter.h"
#include "run/unit_queue.h"
#include "screen/windows.h"
#include "settings/settings.h"
#include "text/strings.h"
#include "ui/basics.h"

alignas(CacheLine) int32_t LineCounter = 1;
alignas(CacheLine) SourceEntry SourceStack[MaxSourceDepth + 1];

namespace {

constexpr uint8_t ProgressValueColumn = 22;
constexpr uint8_t ProgressInnerWidth = 48;

String255 MainName;
String255 CurrentName;
int32_t FilesOpened = 0;
bool MainFileDone = false;

// The lines go through five threads: this one reads them, follows the include files, keeps the
// progress window up to date and prepares the lines (PrepareLine); the scanning thread cuts them
// into tokens (CutTokens); the word thread capitalises the words and feeds the identifier index
// (CapitaliseTokens); the formatting thread follows the block structure (TrackLexed); the
// rendering thread makes the listing lines (RenderLexed). What the later four touch (the lexical
// state, the index, the tracker, the cross reference entries, the unit queue, the listing queue)
// is reached only through streams of records, in the order of the source, and this thread looks
// at it again only after CatchUp. The messages travel the same way and come back here to be
// shown, in order. With the one-thread layout (SetRunLayout) the whole run stays in this thread.
//
// A line is a RecordLine from here ([kind][line number][lexed kind][n][text: n], as PrepareLine
// left it), a RecordScanned from the scanning thread and a RecordLexed from the word thread:
//   [kind][line number][lexed kind][n][text: n][capitalised text: n, RecordLexed of a program
//   line only][count][token lengths: count][token flags: count]
// and a RecordTracked from the formatting thread: [kind][line number][what the prefix is made
// of: 0, or 1 and the depth (2 bytes) and 1 for a declaration part] and the rest of the
// RecordLexed from its lexed kind on; the rendering thread makes the prefix.
enum : unsigned char {
  RecordLine,
  RecordScanned,
  RecordLexed,
  RecordTracked,
  RecordName,
  RecordListing,
  RecordEntry,
  RecordMessage
};

RunLayout Layout = RunLayout::Automatic;
alignas(CacheLine) bool Threaded = false;
// A document's lines go from the formatter to the page writer at once, with their spans, on
// this thread (Threaded is then false); HandedLine is the number of the line being formatted.
alignas(CacheLine) bool Document = false;
alignas(CacheLine) int32_t HandedLine = 0;
alignas(CacheLine) String255 FormatName;  // the file the formatted lines come from
alignas(CacheLine) LexedLine Prepared;  // this thread's
alignas(CacheLine) LexedLine Scanned;   // the scanning thread's

std::mutex MessageLock;
std::vector<std::string> Messages;  // for this thread to show, oldest first
alignas(CacheLine) std::atomic<bool> MessagesWaiting{false};

void KeepMessage(std::string_view text) {
  std::lock_guard<std::mutex> lock(MessageLock);
  Messages.emplace_back(text);
  MessagesWaiting.store(true, std::memory_order_release);
}

int32_t ReadLong(const unsigned char* p) {
  int32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

std::string_view TextAt(const unsigned char* p, std::size_t n) {
  return std::string_view(reinterpret_cast<const char*>(p), n);
}

// Copies the record at p, of any kind but a line, to the queue; gives its size.
std::size_t PassOn(const unsigned char* p, RecordQueue& to) {
  const std::size_t n = p[0] == RecordEntry ? 7 + std::size_t{p[6]} : 2 + std::size_t{p[1]};
  std::memcpy(to.Append(n), p, n);
  return n;
}

// A stage's pass over a block: transform(p) for each record of the kind the stage makes anew
// (it gives the record's size), every other record passed on to next as it is.
template <class Transform>
void TransformRecords(const unsigned char* data, std::size_t size, unsigned char kind, RecordQueue& next,
                      Transform&& transform) {
  for (std::size_t i = 0; i < size;) {
    const unsigned char* p = data + i;
    i += p[0] == kind ? transform(p) : PassOn(p, next);
  }
}

// The line of a RecordLexed or RecordTracked whose [lexed kind][n] stand at p.
LexedView LineAt(const unsigned char* p, std::size_t& size) {
  const std::size_t n = p[1];
  LexedView line;
  line.Kind = p[0];
  line.Text = TextAt(p + 2, n);
  line.Upper = reinterpret_cast<const char*>(p + 2 + n);
  const std::size_t upper = line.Kind == LexedText ? n : 0;
  line.Count = p[2 + n + upper];
  line.Lengths = p + 3 + n + upper;
  line.Flags = line.Lengths + line.Count;
  size = 3 + n + upper + 2 * line.Count;
  return line;
}

alignas(CacheLine) String255 RenderedPrefix;  // the rendering thread's

// The rendering thread: a RecordTracked into the listing line; the listing's own lines.
void RenderBatch(void*, const unsigned char* data, std::size_t size) {
  for (std::size_t i = 0; i < size;) {
    const unsigned char* p = data + i;
    const std::size_t n = p[1];
    if (p[0] == RecordListing) {
      PassListingLine(TextAt(p + 2, n));
      i += 2 + n;
      continue;
    }
    std::size_t head = 6;
    RenderedPrefix.Clear();
    if (p[5] != 0) {
      PrefixState state;
      state.Depth = static_cast<uint16_t>(p[6] | p[7] << 8);
      state.InDeclarations = p[8] != 0;
      BuildLinePrefix(RenderedPrefix, ReadLong(p + 1), state);
      head = 9;
    }
    std::size_t lineSize = 0;
    const LexedView line = LineAt(p + head, lineSize);
    RenderLexed(line, RenderedPrefix.View());
    i += head + lineSize;
  }
}

alignas(CacheLine) RecordQueue RenderQueue(256 * 1024, 4, RenderBatch, nullptr);

void FormatBatch(void*, const unsigned char* data, std::size_t size) {
  for (std::size_t i = 0; i < size;) {
    switch (data[i]) {
      case RecordLexed: {
        const unsigned char* p = data + i;
        std::size_t lineSize = 0;
        const LexedView line = LineAt(p + 5, lineSize);
        PrefixState state{0, false};
        const bool prefixed = TrackLexedState(line, ReadLong(p + 1), FormatName.View(), state);
        const std::size_t head = prefixed ? 9 : 6;
        unsigned char* out = RenderQueue.Append(head + lineSize);
        std::memcpy(out, p, 5);  // the line number
        out[0] = RecordTracked;
        out[5] = prefixed ? 1 : 0;
        if (prefixed) {
          out[6] = static_cast<unsigned char>(state.Depth);
          out[7] = static_cast<unsigned char>(state.Depth >> 8);
          out[8] = state.InDeclarations ? 1 : 0;
        }
        std::memcpy(out + head, p + 5, lineSize);
        i += 5 + lineSize;
        break;
      }
      case RecordListing:
        i += PassOn(data + i, RenderQueue);
        break;
      case RecordEntry: {
        const std::size_t n = data[i + 6];
        AddXrefEntry(data[i + 1], TextAt(data + i + 7, n), "", ReadLong(data + i + 2));
        i += 7 + n;
        break;
      }
      default: {
        const std::size_t n = data[i + 1];
        const std::string_view text = TextAt(data + i + 2, n);
        if (data[i] == RecordName) {
          FormatName.Assign(text);
        } else {
          KeepMessage(text);
        }
        i += 2 + n;
        break;
      }
    }
  }
}

alignas(CacheLine) RecordQueue FormatQueue(256 * 1024, 4, FormatBatch, nullptr);

// The word thread: a RecordScanned in, a RecordLexed out; every other record goes on as it is.
void WordBatch(void*, const unsigned char* data, std::size_t size) {
  TransformRecords(data, size, RecordScanned, FormatQueue, [](const unsigned char* p) {
    const std::size_t n = p[6];
    const std::size_t count = p[7 + n];
    const std::size_t upper = p[5] == LexedText ? n : 0;
    unsigned char* out = FormatQueue.Append(8 + n + upper + 2 * count);
    std::memcpy(out, p, 7 + n);
    out[0] = RecordLexed;
    out[7 + n + upper] = static_cast<unsigned char>(count);
    unsigned char* lengths = out + 8 + n + upper;
    unsigned char* flags = lengths + count;
    std::memcpy(lengths, p + 8 + n, 2 * count);
    CapitaliseTokens(TextAt(p + 7, n), count, lengths, flags, reinterpret_cast<char*>(out + 7 + n),
                     ReadLong(p + 1));
    return 8 + n + 2 * count;
  });
}

alignas(CacheLine) RecordQueue WordQueue(256 * 1024, 4, WordBatch, nullptr);

// The scanning thread: a RecordLine in, a RecordScanned out; every other record goes on as it is.
void ScanBatch(void*, const unsigned char* data, std::size_t size) {
  TransformRecords(data, size, RecordLine, WordQueue, [](const unsigned char* p) {
    Scanned.Kind = p[5];
    Scanned.Text.Assign(TextAt(p + 7, p[6]));
    CutTokens(Scanned);
    const std::size_t n = Scanned.Text.Length();
    const std::size_t count = Scanned.Count;
    unsigned char* out = WordQueue.Append(8 + n + 2 * count);
    out[0] = RecordScanned;
    std::memcpy(out + 1, p + 1, 4);
    out[5] = Scanned.Kind;
    out[6] = static_cast<unsigned char>(n);
    std::memcpy(out + 7, Scanned.Text.Data(), n);
    out[7 + n] = static_cast<unsigned char>(count);
    std::memcpy(out + 8 + n, Scanned.Lengths, count);
    std::memcpy(out + 8 + n + count, Scanned.Flags, count);
    return 7 + std::size_t{p[6]};
  });
}

alignas(CacheLine) RecordQueue LineQueue(256 * 1024, 4, ScanBatch, nullptr);

// A record of the given kind with `head` bytes after the kind, then the text's length and bytes.
unsigned char* AppendRecord(unsigned char kind, std::size_t head, std::string_view text) {
  if (text.size() > String255::Capacity) text = text.substr(0, String255::Capacity);
  unsigned char* record = LineQueue.Append(2 + head + text.size());
  record[0] = kind;
  record[1 + head] = static_cast<unsigned char>(text.size());
  std::memcpy(record + 2 + head, text.data(), text.size());
  return record;
}

void WriteLong(unsigned char* p, int32_t value) { std::memcpy(p, &value, sizeof value); }

void HandLine(const String255& line, int32_t lineNo) {
  if (!Threaded) {
    HandedLine = lineNo;
    FormatLine(line, lineNo, FormatName.View());
    return;
  }
  PrepareLine(line.View(), Prepared);
  unsigned char* p = AppendRecord(RecordLine, 5, Prepared.Text.View());
  WriteLong(p + 1, lineNo);
  p[5] = Prepared.Kind;
}

void HandName(std::string_view name) {
  if (Threaded) {
    AppendRecord(RecordName, 0, name);
  } else {
    FormatName.Assign(name);
  }
}

void HandListingLine(std::string_view line) {
  if (Threaded) {
    AppendRecord(RecordListing, 0, line);
  } else if (Document) {
    WriteListingLine(line);
  } else {
    QueueListingLine(line);
  }
}

void HandEntry(uint8_t kind, std::string_view name, int32_t lineNo) {
  if (!Threaded) {
    AddXrefEntry(kind, name, "", lineNo);
    return;
  }
  unsigned char* record = AppendRecord(RecordEntry, 5, name);
  record[1] = kind;
  WriteLong(record + 2, lineNo);
}

// The formatter's sink for a document.
void PutDocumentLine(std::string_view line) {
  std::size_t count = 0;
  const LineSpan* spans = FormattedSpans(count);
  WriteListingLineAs(PageLine{line, spans, count, LineRole::Source, false, HandedLine, FormatName.View()});
}

void Say(std::string_view text) {
  if (Threaded) {
    AppendRecord(RecordMessage, 0, text);
  } else {
    MessageBox(text);
  }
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
    WordQueue.Sync();
    FormatQueue.Sync();
    RenderQueue.Sync();
  }
  ShowMessages();
}

// A message box holds at most 66 characters; a long file name is cut so the box fits.
void ShowMessage(std::string_view text, std::string_view name) {
  ShortString<66> message(text);
  message.Append(name);
  Say(message.View());
}

void SendFileMarker(std::string_view name) {
  if (!Settings.PageBreaksHeaders) return;
  String255 marker("{.FILE ");
  marker.Append(name);
  marker.Append('}');
  HandListingLine(marker.View());
}

void SendPageMarker() {
  if (Settings.PageBreaksHeaders) HandListingLine("{.PAGE}");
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
  WindowTextAttr = 0x1E;
  WriteAt(2, 3, "Formatting Line  :");
  WriteAt(3, 3, "In File          :");
  WindowTextAttr = 0x1F;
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
    ClearToLineEnd(3, ProgressValueColumn, WindowTextAttr);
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
  WriteWindowTitle(5, 11, WindowFrameAttr, " Press Any Key ");
  ReadKeyCode();  // consumes an extended key whole
  CloseWindow();
}

// Opens CurrentName as element 1 (the main file or a unit file).
bool OpenBaseFile() {
  SourceEntry& base = SourceStack[1];
  if (!OpenText(base.File, CurrentName.View())) {
    ShowMessage("Cannot open ", CurrentName.View());
    return false;
  }
  SourceDepth = 1;
  ++FilesOpened;
  HandEntry(XrefUnitFile, CurrentName.View(), LineCounter);
  MarkListing(ListingMark::FileStart, CurrentName.View());
  base.Name = CurrentName;
  return true;
}

// True when the include file was opened and pushed.
bool FollowInclude(const String255& stripped) {
  if (SourceDepth >= MaxSourceDepth) {
    Say("Too many nested include files");
    return false;
  }
  if (Settings.Dialect == DialectModern) {
    // The directive's name, looked for with the extensions and places the dialect tries.
    String255 name;
    switch (ModernIncludeName(stripped, name)) {
      case IncludeNone:
        return false;
      case IncludeUnnamed:
        Say("Include directive without a file name");
        return false;
      default:
        break;
    }
    if (!FindModernInclude(name, SourceStack[SourceDepth].Name.View(), CurrentName)) {
      ShowMessage("Include file not found: ", name.View());
      return false;
    }
  } else {
    ExtractIncludeName(stripped, CurrentName);
  }
  SourceEntry& entry = SourceStack[SourceDepth + 1];
  if (!OpenText(entry.File, CurrentName.View())) {
    ShowMessage("Include file not found: ", CurrentName.View());
    return false;
  }
  ++SourceDepth;
  ++FilesOpened;
  HandEntry(XrefIncludeFile, CurrentName.View(), LineCounter);
  MarkListing(ListingMark::FileStart, CurrentName.View());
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
    while (ReadSourceLine(top.File, line)) {
      ShowProgress(top.Name.View());
      HandLine(line, LineCounter);
      CheckListing();
      ShowMessages();
      // Stripping only removes text, so a line without a brace holds neither a dot command
      // nor an include directive.
      if (std::memchr(line.Data(), '{', line.Length()) == nullptr) {
        LineCounter = static_cast<int32_t>(static_cast<uint32_t>(LineCounter) + 1u);
        continue;
      }
      stripped = line;
      const bool modern = Settings.Dialect == DialectModern;
      if (modern)
        StripModernLine(stripped);
      else
        StripLine(stripped);
      if (FindStr(stripped, "{.") == 0)
        LineCounter = static_cast<int32_t>(static_cast<uint32_t>(LineCounter) + 1u);
      // The include file's lines come next; then this file goes on where it left off.
      if (Settings.IncludeFiles && (modern ? FindStr(stripped, "{$") != 0 : FindStr(stripped, "{$I ") != 0) &&
          FollowInclude(stripped))
        break;
    }
    if (&top != &SourceStack[SourceDepth]) continue;  // an include file was pushed
    CloseText(top.File);
    --SourceDepth;
    if (SourceDepth > 0) SendFileMarker(SourceStack[SourceDepth].Name.View());
  }
}

// How the run goes, decided once: a document on this thread alone; the text listing through
// the threads when the layout asks for them or, by default, when there are processors enough.
enum class RunWay { TextThreads, TextOneThread, DocumentOneThread };

RunWay ChooseRunWay(const ListingBackend* backend) {
  if (backend != nullptr) return RunWay::DocumentOneThread;
  const bool threads = Layout == RunLayout::Pipeline ||
                       (Layout == RunLayout::Automatic && UsableProcessors() >= PipelineProcessors);
  return threads ? RunWay::TextThreads : RunWay::TextOneThread;
}

}  // namespace

bool ReadSourceLine(TextReader& file, String255& line) { return ReadTextLine(file, line); }

RunProgress CurrentRunProgress() {
  RunProgress p{FilesOpened, static_cast<int32_t>(static_cast<uint32_t>(LineCounter) - 1u), -1};
  if (MainFileDone) {
    p.Percent = 100;
  } else if (SourceDepth > 0 && SourceStack[1].File.Fd >= 0) {
    const TextReader& main = SourceStack[1].File;
    struct stat st;
    off_t at = lseek(main.Fd, 0, SEEK_CUR);
    if (fstat(main.Fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && at >= 0) {
      off_t done = at - static_cast<off_t>(main.Fill - main.Pos);
      done = std::max<off_t>(0, done);
      p.Percent = static_cast<int>(std::min<off_t>(100, done * 100 / st.st_size));
    }
  }
  return p;
}

void SetRunLayout(RunLayout layout) { Layout = layout; }

bool ListingRun(std::string_view inputFileName, std::string_view outputFileName) {
  CurrentName = inputFileName;
  MainName = inputFileName;
  SourceDepth = 0;
  LineCounter = 1;
  FilesOpened = 0;
  MainFileDone = false;
  ResetStructure();
  ResetUnitQueue();
  SetUnitSearchBase(MainName.View());
  ResetXref();
  const ListingBackend* backend = BackendForFormat(OutputFormat);
  const RunWay way = ChooseRunWay(backend);
  const ListingLineSink sink = CurrentListingLineSink();
  Threaded = way == RunWay::TextThreads;
  Document = way == RunWay::DocumentOneThread;
  SetListingBackend(backend);
  if (Threaded) {
    SetListingLineSink(PassListingLine);
    SetUnitMessageSink(KeepMessage);
  }
  if (Document) {
    SetListingLineSink(PutDocumentLine);
    SetFormatterSpans(true);
  }

  OpenListing(MainName.View(), outputFileName);
  OpenProgressWindow();

  bool haveFile = OpenBaseFile();
  while (true) {
    if (haveFile) ListOpenFiles();
    MainFileDone = true;
    SendFileMarker(MainName.View());
    CatchUp();  // the units the file named are all queued now
    // A unit file that cannot be opened is skipped before its page is started.
    haveFile = false;
    while (!haveFile && NextUnit(CurrentName)) haveFile = OpenBaseFile();
    if (!haveFile) break;
    SendPageMarker();
    SendFileMarker(CurrentName.View());
  }
  SendPageMarker();
  CatchUp();
  if (Threaded) {
    SetListingLineSink(nullptr);
    SetUnitMessageSink(nullptr);
    Threaded = false;
  }
  if (Document) {
    SetFormatterSpans(false);
    SetListingLineSink(sink == QueueListingLine ? nullptr : sink);
  }

  if (Settings.CrossReference) {
    ClearWindow();
    WriteCentred(2, "Compiling Cross Reference");
    MarkListing(ListingMark::CrossReference, "Cross Reference");
    PrintIdentifierXref();
    PrintXrefTables();
  }
  const bool written = CloseListing();
  SetListingBackend(nullptr);
  Document = false;
  CloseProgressWindow(written);
  return written;
}
