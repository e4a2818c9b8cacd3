#include "listing/listing_writer.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "listing/title.h"
#include "platform/block_pipe.h"
#include "platform/cache_line.h"
#include "platform/files.h"
#include "platform/processors.h"
#include "platform/run_error.h"
#include "platform/text_file.h"
#include "settings/printers.h"
#include "settings/settings.h"
#include "text/copy_words.h"
#include "text/strings.h"

alignas(CacheLine) uint8_t LineOnPage = 0;
alignas(CacheLine) uint32_t PageNo = 1;
alignas(CacheLine) uint8_t BodyLines = 0;
alignas(CacheLine) bool ListingOn = true;

namespace {

alignas(CacheLine) TextWriter ListFile;
alignas(CacheLine) String255 MainFileName;
alignas(CacheLine) String255 CurFileName;
String255 DateText;
alignas(CacheLine) String255 HeaderText;

// The document being written instead of the text listing, while Document.
alignas(CacheLine) ListingBackend* NextBackend = nullptr;
alignas(CacheLine) ListingBackend* Backend = nullptr;
alignas(CacheLine) bool Document = false;
String255 OutputName;  // the document's, for the error report

bool DateFixed = false;
int FixedYear = 0;
int FixedMonth = 0;
int FixedDay = 0;

constexpr char FormFeed[] = "\f";
constexpr std::string_view TenBlanks = "          ";

// A page break and a file separator, for the page writer itself (the public ones wait for the
// queued lines first).
void NewPageNow();
void SeparatorNow();

// The width of the page in characters, signed so that narrow pages can go below zero.
int Width() { return Settings.CharsPerLine; }

void WriteCode(const PrinterCode& code) {
  if (!code.Empty()) WriteText(ListFile, code.View());
}

// The page number right-aligned in 7 columns; a number of more digits takes more.
String255 PageNumberText() {
  char digits[10];
  const auto n =
      static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, PageNo).ptr - digits);
  String255 text;
  for (std::size_t i = n; i < 7; ++i) text.Append(' ');
  text.Append(std::string_view(digits, n));
  return text;
}

void WriteHeaderLine() {
  WriteText(ListFile, HeaderText.View());
  WriteTextLine(ListFile, PageNumberText().View());
}

// A line as the queue carries it: Blanks blanks, then Text (the index continuation lines are
// mostly blanks, which are written as a count, never made).
struct IndentedLine {
  std::size_t Blanks;
  std::string_view Text;
  std::size_t Size() const { return Blanks + Text.size(); }
  char At(std::size_t i) const { return i < Blanks ? ' ' : Text[i - Blanks]; }
};

// Count characters of line from position from (0-based) into out.
void CopyChars(void* out, const IndentedLine& line, std::size_t from, std::size_t count) {
  auto* p = static_cast<unsigned char*>(out);
  const std::size_t blanks = from < line.Blanks ? std::min(line.Blanks - from, count) : 0;
  std::memset(p, ' ', blanks);
  if (count > blanks)
    std::memcpy(p + blanks, line.Text.data() + (from + blanks - line.Blanks), count - blanks);
}

// The same, then CR LF (count + 2 bytes).
void CopyPiece(unsigned char* out, const IndentedLine& line, std::size_t from, std::size_t count) {
  CopyChars(out, line, from, count);
  out[count] = '\r';
  out[count + 1] = '\n';
}

// Writes count characters of line from position from (0-based), then CR LF.
void WritePiece(const IndentedLine& line, std::size_t from, std::size_t count) {
  if (unsigned char* out = ReserveText(ListFile, count + 2)) {
    CopyPiece(out, line, from, count);
    return;
  }
  const std::size_t blanks = from < line.Blanks ? std::min(line.Blanks - from, count) : 0;
  if (blanks != 0) WriteFill(ListFile, ' ', blanks);
  if (count > blanks)
    WriteText(ListFile, line.Text.substr(from + blanks - line.Blanks, count - blanks));
  WriteText(ListFile, "\r\n");
}

// Of the line from position from: the position (1-based) of the last blank or comma within the
// first window characters, or the full window when they hold neither; never below 1, so that
// every piece takes something.
std::size_t CutPosition(const IndentedLine& line, std::size_t from, std::size_t window) {
  window = std::min(window, line.Size() - from);
  if (from + window <= line.Blanks) return window == 0 ? 1 : window;  // ends in the blanks
  for (std::size_t i = window; i > 0; --i) {
    const char c = line.At(from + i - 1);
    if (c == ' ' || c == ',') return i;
  }
  return window == 0 ? 1 : window;
}

// How a piece of a line stands on the page: the whole line, or the first piece of a wrapped
// line (no page break comes before it), or a continuation piece, ten blanks in.
enum class Piece { WholeLine, First, Continuation };

// The pieces the line is put on the page in: the whole line when it fits the width; else a
// first piece as wide as the page and continuation pieces as wide as what is left of it after
// the ten blanks, each cut after its last blank or comma where it has one. put(from, count,
// kind) for each.
template <class Put>
void ForEachPiece(const IndentedLine& line, Put&& put) {
  int width = Width();
  if (static_cast<int>(line.Size()) <= width) {
    put(std::size_t{0}, line.Size(), Piece::WholeLine);
    return;
  }
  std::size_t first = width < 1 ? 1 : static_cast<std::size_t>(width);
  std::size_t at = CutPosition(line, 0, first);
  put(std::size_t{0}, at, Piece::First);
  int rest = width - 10;
  std::size_t window = rest < 1 ? 1 : static_cast<std::size_t>(rest);
  while (at < line.Size()) {
    const std::size_t left = line.Size() - at;
    const std::size_t cut = static_cast<int>(left) > rest ? CutPosition(line, at, window) : left;
    put(at, cut, Piece::Continuation);
    at += cut;
  }
}

bool IsDotCommand(const IndentedLine& line) {
  return line.Blanks == 0 && line.Text.size() >= 2 && line.Text[0] == '{' && line.Text[1] == '.';
}

void ObeyDotCommand(std::string_view line) {
  String255 command;
  uint8_t pos = 1;
  GetToken(command, line, "{}", pos);
  UpperCaseStr(command);
  std::string_view text = command.View();
  if (text == ".LIST ON") {
    ListingOn = true;
  } else if (text == ".LIST OFF") {
    ListingOn = false;
  } else if (text.substr(0, 5) == ".FILE") {
    // The modern dialect's file names may hold blanks: the whole name after ".FILE ".
    if (Settings.Dialect == DialectModern && text.size() > 6 && text[5] == ' ')
      CurFileName.Assign(text.substr(6));
    else
      WordFromRight(CurFileName, text, 1);
    if (CurFileName.View() != MainFileName.View()) {
      SeparatorNow();
      ++LineOnPage;
    }
  } else if (text == ".PAGE") {
    NewPageNow();
  }
}

// The document's side. Marks wait for the line they belong to, so that a mark given before a
// page break lands on the new page.
struct PendingMark {
  ListingMark Mark;
  String255 Name;
};
constexpr std::size_t MaxPendingMarks = 16;
PendingMark PendingMarks[MaxPendingMarks];
std::size_t PendingMarkCount = 0;

void DeliverMarks() {
  for (std::size_t i = 0; i < PendingMarkCount; ++i)
    Backend->Mark(PendingMarks[i].Mark, PendingMarks[i].Name.View());
  PendingMarkCount = 0;
}

void PutDocumentLine(const PageLine& line) {
  if (PendingMarkCount != 0) DeliverMarks();
  Backend->PutLine(line);
}

void PutPlainLine(std::string_view text, LineRole role, std::string_view fileName = {}) {
  PutDocumentLine(PageLine{text, nullptr, 0, role, false, 0, fileName});
}

void PutDocumentHeader() {
  String255 header = HeaderText;
  header.Append(PageNumberText().View());
  PutPlainLine(header.View(), LineRole::Header);
}

// CopyChars after indent blanks, in words (the blanks may go 7 bytes past their end, into text
// that follows or the room after): a short memset or memcpy may store under a mask, and the
// back-end reads the text at once, waiting for such a store to land.
void CopyForBackend(char* out, std::size_t indent, const IndentedLine& line, std::size_t from,
                    std::size_t count) {
  const std::size_t blanks =
      indent + (from < line.Blanks ? std::min(line.Blanks - from, count) : 0);
  uint64_t word;
  std::memcpy(&word, "        ", 8);
  for (std::size_t i = 0; i < blanks; i += 8) std::memcpy(out + i, &word, 8);
  const std::size_t n = indent + count - blanks;
  if (n == 0) return;
  const char* src = line.Text.data() + (from + (blanks - indent) - line.Blanks);
  CopyInWords(out + blanks, src, n);
}

// Whether every span of line holds something and lies within its first size bytes (as the
// pieces of a line that is one piece would have them).
bool SpansWithin(const PageLine& line, std::size_t size) {
  for (std::size_t i = 0; i < line.SpanCount; ++i) {
    const LineSpan& s = line.Spans[i];
    if (s.Length == 0 || std::size_t{s.From} + s.Length > size) return false;
  }
  return true;
}

// Whether the line goes on the page as it stands, with its spans: one piece, nothing to cut or
// move.
bool IsWholePiece(const IndentedLine& line, const PageLine& facts) {
  return line.Blanks == 0 && static_cast<int>(line.Text.size()) <= Width() &&
         SpansWithin(facts, line.Text.size());
}

// Room for a piece's text: the wrap's blanks, the line, and 8 bytes for CopyForBackend.
using PieceText = char[TenBlanks.size() + String255::Capacity + 8];

// The piece [from, from + count) of line, of the kind ForEachPiece gives, as a document's line:
// its text in text, and the spans of about that fall in it moved onto it, in spans. The spans
// are in order, and so are the pieces: those that end before a piece are passed over once, from
// firstSpan on (a span the cut goes through is on both pieces).
PageLine MakePiece(const IndentedLine& line, const PageLine& about, std::size_t from,
                   std::size_t count, Piece kind, PieceText& text, LineSpan* spans,
                   std::size_t& firstSpan) {
  const std::size_t indent = kind == Piece::Continuation ? TenBlanks.size() : 0;
  CopyForBackend(text, indent, line, from, count);
  std::size_t spanCount = 0;
  for (std::size_t i = firstSpan; i < about.SpanCount; ++i) {
    const LineSpan& s = about.Spans[i];
    if (s.From >= from + count) break;
    const std::size_t end = std::size_t{s.From} + s.Length;
    if (end <= from) {
      if (i == firstSpan) ++firstSpan;
      continue;
    }
    const std::size_t begin = std::max<std::size_t>(s.From, from);
    const std::size_t stop = std::min<std::size_t>(end, from + count);
    if (begin >= stop) continue;
    spans[spanCount++] = LineSpan{static_cast<uint16_t>(begin - from + indent),
                                  static_cast<uint16_t>(stop - begin), s.Marks, s.Value};
  }
  PageLine piece = about;
  piece.Text = std::string_view(text, indent + count);
  piece.Spans = spans;
  piece.SpanCount = spanCount;
  piece.Continuation = kind == Piece::Continuation;
  return piece;
}

// The pieces of a line on the pages, each with the spans that fall in it moved onto it.
void PutDocumentPieces(const IndentedLine& line, const PageLine* facts) {
  static const PageLine Plain{std::string_view(), nullptr, 0, LineRole::Source, false, 0,
                              std::string_view()};
  const PageLine& about = facts != nullptr ? *facts : Plain;
  if (facts != nullptr && IsWholePiece(line, *facts)) {
    // The whole line as it stands, with its spans: nothing to cut or copy. (Given as it came
    // where nothing of it changes: a copy would read it again in wide loads, which wait for
    // the narrow stores that made it.)
    if (LineOnPage >= BodyLines) NewPageNow();
    if (facts->Text.data() == line.Text.data() && facts->Text.size() == line.Text.size() &&
        !facts->Continuation) {
      PutDocumentLine(*facts);
    } else {
      PageLine whole = *facts;
      whole.Text = line.Text;
      whole.Continuation = false;
      PutDocumentLine(whole);
    }
    ++LineOnPage;
    return;
  }
  std::size_t firstSpan = 0;
  ForEachPiece(line, [&](std::size_t from, std::size_t count, Piece kind) {
    if (kind != Piece::First && LineOnPage >= BodyLines) NewPageNow();
    PieceText text;
    LineSpan spans[String255::Capacity];
    PutDocumentLine(MakePiece(line, about, from, count, kind, text, spans, firstSpan));
    ++LineOnPage;
  });
}

// The line is at most 255 characters long, but for the modern dialect's long source lines.
// facts: what a document knows of it, or nullptr.
void PutIndentedLine(const IndentedLine& line, const PageLine* facts = nullptr) {
  if (IsDotCommand(line)) {
    ObeyDotCommand(line.Text);
    return;
  }
  if (!ListingOn) return;
  if (Document) {
    PutDocumentPieces(line, facts);
    return;
  }
  ForEachPiece(line, [&](std::size_t from, std::size_t count, Piece kind) {
    if (kind != Piece::First && LineOnPage >= BodyLines) NewPageNow();
    if (kind == Piece::Continuation) WriteText(ListFile, TenBlanks);
    WritePiece(line, from, count);
    ++LineOnPage;
  });
}

// The line as AppendIndentedLine cuts it for the queue.
IndentedLine CutForQueue(std::size_t blanks, std::string_view text) {
  if (blanks > String255::Capacity) blanks = String255::Capacity;
  if (blanks + text.size() > String255::Capacity)
    text = text.substr(0, String255::Capacity - blanks);
  return IndentedLine{blanks, text};
}

void PutListingLine(std::string_view line) {
  if (line.size() > String255::Capacity) line = line.substr(0, String255::Capacity);
  PutIndentedLine(IndentedLine{0, line});
}

// Queued lines travel to the page writer's thread as records: the number of blanks in front,
// the length of the rest and its bytes (the whole line is cut to 255 first). A line of the
// modern dialect longer than that (it has no blanks in front) goes whole, in records of at most
// 255 bytes whose first byte says that the line goes on (LongGoesOn) or ends (LongEnds); the
// blanks in front of another line are fewer than either.
constexpr unsigned char LongGoesOn = 0xFF;
constexpr unsigned char LongEnds = 0xFE;
constexpr std::size_t MostQueuedBlanks = 0xFD;

// The page writer thread's: a long line's records joined.
std::string LongLine;

void PutBatch(void*, const unsigned char* data, std::size_t size) {
  for (std::size_t i = 0; i < size;) {
    const unsigned char blanks = data[i];
    const std::size_t n = data[i + 1];
    const std::string_view text(reinterpret_cast<const char*>(data + i + 2), n);
    i += 2 + n;
    if (blanks < LongEnds) {
      PutIndentedLine(IndentedLine{blanks, text});
      continue;
    }
    LongLine.append(text);
    if (blanks == LongEnds) {
      PutIndentedLine(IndentedLine{0, LongLine});
      LongLine.clear();
    }
  }
}

alignas(CacheLine) RecordQueue QueuedLines(256 * 1024, 8, PutBatch, nullptr);
// On one processor the page writer's thread only takes turns with the caller's: the lines of
// QueueListingLine go on the pages at once (set at OpenListing).
alignas(CacheLine) bool PutAtOnce = false;

}  // namespace

namespace {

void DateOfListing(int& year, int& month, int& day) {
  year = FixedYear;
  month = FixedMonth;
  day = FixedDay;
  if (!DateFixed) LocalDate(year, month, day);
}

}  // namespace

void SetListingDate(int year, int month, int day) {
  DateFixed = true;
  FixedYear = year;
  FixedMonth = month;
  FixedDay = day;
}

void UseTodaysDate() { DateFixed = false; }

String255 MakeDateText() {
  int year = 0;
  int month = 0;
  int day = 0;
  DateOfListing(year, month, day);
  String255 date;
  date.Append(LongToStrWidth(month % 100, 2).View());
  date.Append('/');
  date.Append(LongToStrWidth(day % 100, 2).View());
  date.Append('/');
  date.Append(LongToStrWidth(year % 100, 2).View());
  ReplaceChar(date, ' ', '0', 1, date.Length());
  return date;
}

String255 MakeHeaderText() {
  String255 title(" ");
  title.Append(ListingTitle(MainFileName.View()));
  int field = Width() - 10;
  String255 header;
  CentreStr(header, title.View(), field < 0 ? 0 : static_cast<std::size_t>(field));
  OverlayStr(header, DateText.View(), 1);
  int pageColumn = Width() - 15;
  OverlayStr(header, "Page ", pageColumn < 1 ? 1 : static_cast<std::size_t>(pageColumn));
  return header;
}

void OpenListing(std::string_view mainFileName, std::string_view outputFileName) {
  SyncListing();
  BodyLines = Settings.LinesPerPage < 10 ? 0 : static_cast<uint8_t>(Settings.LinesPerPage - 10);
  MainFileName.Assign(mainFileName);
  CurFileName = MainFileName;
  DateText = MakeDateText();
  HeaderText = MakeHeaderText();
  LineOnPage = 0;
  PageNo = 1;
  ListingOn = true;
  Backend = NextBackend;
  Document = Backend != nullptr;
  PutAtOnce = !Document && UsableProcessors() == 1;
  PendingMarkCount = 0;

  if (Document) {
    OutputName.Assign(outputFileName);
    DocumentInfo info{};
    info.Title = MainFileName.View();
    info.DateText = DateText.View();
    DateOfListing(info.Year, info.Month, info.Day);
    info.Cpi = Settings.Cpi;
    info.LinesPerInch = Settings.LinesPerInch;
    info.LinesPerPage = Settings.LinesPerPage;
    info.CharsPerLine = Settings.CharsPerLine;
    info.PageBreaksHeaders = Settings.PageBreaksHeaders;
    if (!Backend->Begin(info, outputFileName)) {
      const int err = errno;
      Document = false;
      String255 place("OpenListing, ");
      place.Append(outputFileName);
      RunTimeError(RunErrorFromErrno(err, true), place.View());
    }
    // The printer's set-up codes are the text listing's alone.
    Backend->StartPage(PageNo);
    if (Settings.PageBreaksHeaders) PutDocumentHeader();
    PutPlainLine("", LineRole::Blank);
    PutPlainLine("", LineRole::Blank);
    return;
  }

  // The listing is large: it is written while the run formats the next lines.
  if (!CreateText(ListFile, outputFileName, true)) {
    int err = errno;
    String255 place("OpenListing, ");
    place.Append(outputFileName);
    RunTimeError(RunErrorFromErrno(err, true), place.View());
  }
  ForbidReading(ListFile.Fd);

  const PrinterCodes& printer = PrinterTable[Settings.PrinterModel < 5 ? Settings.PrinterModel : 3];
  const PrinterCode* pitch = nullptr;
  if (Settings.Cpi == 16) pitch = &printer.CompressedOnCode;
  if (Settings.Cpi == 10) pitch = &printer.Cpi10Code;
  if (Settings.Cpi == 12) pitch = &printer.Cpi12Code;
  WriteCode(printer.ResetCode);
  if (pitch != nullptr) WriteCode(*pitch);
  if (Settings.LinesPerInch == 6) WriteCode(printer.Lpi6Code);
  if (Settings.LinesPerInch == 8) WriteCode(printer.Lpi8Code);
  if (pitch != nullptr) WriteCode(*pitch);

  if (Settings.PageBreaksHeaders) WriteHeaderLine();
  WriteTextLine(ListFile, "");
  WriteTextLine(ListFile, "");
}

void QueueListingLine(std::string_view line) { QueueIndentedLine(0, line); }

namespace {

void AppendIndentedLine(std::size_t blanks, std::string_view text) {
  if (blanks == 0 && text.size() > String255::Capacity) {
    // A long line, in records of 255 bytes.
    for (std::size_t at = 0; at < text.size(); at += String255::Capacity) {
      const std::string_view part = text.substr(at, String255::Capacity);
      unsigned char* record = QueuedLines.Append(2 + part.size());
      record[0] = at + part.size() < text.size() ? LongGoesOn : LongEnds;
      record[1] = static_cast<unsigned char>(part.size());
      std::memcpy(record + 2, part.data(), part.size());
    }
    return;
  }
  const IndentedLine line = CutForQueue(blanks, text);
  // Blanks a long line's records would be taken for go as blanks of the text.
  const std::size_t moved = line.Blanks > MostQueuedBlanks ? line.Blanks - MostQueuedBlanks : 0;
  unsigned char* record = QueuedLines.Append(2 + moved + line.Text.size());
  record[0] = static_cast<unsigned char>(line.Blanks - moved);
  record[1] = static_cast<unsigned char>(moved + line.Text.size());
  std::memset(record + 2, ' ', moved);
  std::memcpy(record + 2 + moved, line.Text.data(), line.Text.size());
}

// Room for n more bytes and one more line start; false when memory runs out or the lines would
// outgrow what a start can hold.
bool GrowFinished(FinishedLines& out, std::size_t n) {
  const std::size_t limit = std::min<std::size_t>(out.Limit, FinishedLines::NoBreakBefore - 1);
  if (out.Size + n > limit) return false;
  if (out.Size + n > out.Capacity) {
    std::size_t capacity = std::max<std::size_t>({out.Capacity * 2, out.Size + n, 64 * 1024});
    capacity = std::min(capacity, limit);
    void* grown = std::realloc(out.Bytes, capacity);
    if (grown == nullptr) return false;
    out.Bytes = static_cast<unsigned char*>(grown);
    out.Capacity = capacity;
  }
  if (out.Count == out.StartCapacity) {
    std::size_t capacity = std::max<std::size_t>(out.StartCapacity * 2, 1024);
    void* grown = std::realloc(out.Starts, capacity * sizeof(uint32_t));
    if (grown == nullptr) return false;
    out.Starts = static_cast<uint32_t*>(grown);
    out.StartCapacity = capacity;
  }
  return true;
}

}  // namespace

FinishedLines::~FinishedLines() {
  std::free(Bytes);
  std::free(Starts);
}

void ClearFinishedLines(FinishedLines& lines) {
  lines.Size = 0;
  lines.Count = 0;
  lines.Failed = false;
}

void AddFinishedLine(FinishedLines& out, std::size_t blanks, std::string_view text) {
  if (out.Failed) return;
  const IndentedLine line = CutForQueue(blanks, text);
  // A dot command changes the pages: only the page writer can obey it.
  if (IsDotCommand(line)) {
    out.Failed = true;
    return;
  }
  const std::size_t heldSize = out.Size;
  const std::size_t heldCount = out.Count;
  ForEachPiece(line, [&](std::size_t from, std::size_t count, Piece kind) {
    const std::size_t indent = kind == Piece::Continuation ? TenBlanks.size() : 0;
    if (out.Failed || !GrowFinished(out, indent + count + 2)) {
      out.Failed = true;
      return;
    }
    out.Starts[out.Count++] =
        static_cast<uint32_t>(out.Size) | (kind == Piece::First ? FinishedLines::NoBreakBefore : 0);
    unsigned char* p = out.Bytes + out.Size;
    std::memcpy(p, TenBlanks.data(), indent);
    CopyPiece(p + indent, line, from, count);
    out.Size += indent + count + 2;
  });
  if (out.Failed) {
    // Not a piece of the line stays: the lines held are whole ones.
    out.Size = heldSize;
    out.Count = heldCount;
  }
}

unsigned char* BeginFinishedLine(FinishedLines& out) {
  if (out.Failed || !GrowFinished(out, FinishedLines::LineRoom)) {
    out.Failed = true;
    return nullptr;
  }
  return out.Bytes + out.Size;
}

void EndFinishedLine(FinishedLines& out, std::size_t blanks, std::size_t size) {
  unsigned char* p = out.Bytes + out.Size;
  const IndentedLine line{
      blanks, std::string_view(reinterpret_cast<const char*>(p) + blanks, size - blanks)};
  if (static_cast<int>(size) <= Width() && !IsDotCommand(line)) {
    std::memset(p, ' ', blanks);
    out.Starts[out.Count++] = static_cast<uint32_t>(out.Size);
    p[size] = '\r';
    p[size + 1] = '\n';
    out.Size += size + 2;
    return;
  }
  // The index's usual wrapped line: blanks past the whole width (a name column wider than the
  // page), then a number. ForEachPiece makes it a first piece of width blanks and one
  // continuation piece, ten blanks in, when the rest fits that: made here, the text moved
  // behind the room the two pieces add (14 bytes, within LineRoom).
  const int width = Width();
  if (width > 10 && blanks >= static_cast<std::size_t>(width) && blanks > 0 &&
      static_cast<int>(size) - width <= width - 10 && out.Count + 2 <= out.StartCapacity) {
    const std::size_t w = static_cast<std::size_t>(width);
    std::memmove(p + blanks + 12, p + blanks, size - blanks);
    std::memset(p, ' ', w);
    p[w] = '\r';
    p[w + 1] = '\n';
    std::memset(p + w + 2, ' ', TenBlanks.size() + blanks - w);
    p[size + 12] = '\r';
    p[size + 13] = '\n';
    out.Starts[out.Count++] = static_cast<uint32_t>(out.Size) | FinishedLines::NoBreakBefore;
    out.Starts[out.Count++] = static_cast<uint32_t>(out.Size + w + 2);
    out.Size += size + 14;
    return;
  }
  // Wrapped, or not to be made here: the long way, from a copy.
  char text[String255::Capacity];
  std::memcpy(text, line.Text.data(), line.Text.size());
  AddFinishedLine(out, blanks, std::string_view(text, line.Text.size()));
}

namespace {

// A document's pieces of lines in turn, put(bytes, size) for each after the page break due
// before it.
template <class Put>
void PutDocumentFinishedPieces(const FinishedLines& lines, const Put& put) {
  for (std::size_t i = 0; i < lines.Count; ++i) {
    const uint32_t start = lines.Starts[i] & ~FinishedLines::NoBreakBefore;
    const std::size_t end =
        i + 1 < lines.Count ? lines.Starts[i + 1] & ~FinishedLines::NoBreakBefore : lines.Size;
    if ((lines.Starts[i] & FinishedLines::NoBreakBefore) == 0 && LineOnPage >= BodyLines)
      NewPageNow();
    put(lines.Bytes + start, end - start);
    ++LineOnPage;
  }
}

}  // namespace

void WriteFinishedLines(const FinishedLines& lines) {
  if (!ListingOn) return;
  if (Document) {
    // The pieces as they were cut, without spans: a document's index is printed line by line
    // (WriteIndentedLineAs) or encoded (WriteEncodedLines), so this is only a fallback.
    PutDocumentFinishedPieces(lines, [](const unsigned char* bytes, std::size_t size) {
      PutPlainLine(std::string_view(reinterpret_cast<const char*>(bytes), size - 2),
                   LineRole::Xref);  // without its CR LF
    });
    return;
  }
  // The lines go out in stretches: a stretch ends where a page break is due.
  std::size_t from = 0;
  for (std::size_t i = 0; i < lines.Count; ++i) {
    const uint32_t start = lines.Starts[i];
    if ((start & FinishedLines::NoBreakBefore) == 0 && LineOnPage >= BodyLines &&
        Settings.PageBreaksHeaders) {
      WriteText(ListFile,
                std::string_view(reinterpret_cast<const char*>(lines.Bytes) + from, start - from));
      from = start;
      NewPageNow();
    }
    ++LineOnPage;
  }
  WriteText(ListFile,
            std::string_view(reinterpret_cast<const char*>(lines.Bytes) + from, lines.Size - from));
}

bool ListingEncodesLines() {
  return Document && Backend->EncodesLines();
}

namespace {

// The piece encoded at the end of out, with room for one more start; its size, or 0.
std::size_t EncodePiece(FinishedLines& out, const PageLine& piece) {
  // Most pieces take a few hundred bytes; a piece with many spans may take a few thousand.
  for (const std::size_t room : {std::size_t{1024}, std::size_t{16384}}) {
    if (!GrowFinished(out, room)) return 0;
    const std::size_t size =
        Backend->EncodeLine(piece, out.Bytes + out.Size, out.Capacity - out.Size);
    if (size != 0) return size;
  }
  return 0;
}

}  // namespace

void AddEncodedLine(FinishedLines& out, std::size_t blanks, const PageLine& facts) {
  if (out.Failed) return;
  const IndentedLine line = CutForQueue(blanks, facts.Text);
  if (IsDotCommand(line)) {
    out.Failed = true;
    return;
  }
  if (IsWholePiece(line, facts)) {
    // The whole line as it stands, with its spans (as PutDocumentPieces puts it).
    PageLine whole = facts;
    whole.Text = line.Text;
    whole.Continuation = false;
    const std::size_t size = EncodePiece(out, whole);
    if (size == 0) {
      out.Failed = true;
      return;
    }
    out.Starts[out.Count++] = static_cast<uint32_t>(out.Size);
    out.Size += size;
    return;
  }
  const std::size_t heldSize = out.Size;
  const std::size_t heldCount = out.Count;
  std::size_t firstSpan = 0;
  ForEachPiece(line, [&](std::size_t from, std::size_t count, Piece kind) {
    if (out.Failed) return;
    PieceText text;
    LineSpan spans[String255::Capacity];
    const std::size_t size =
        EncodePiece(out, MakePiece(line, facts, from, count, kind, text, spans, firstSpan));
    if (size == 0) {
      out.Failed = true;
      return;
    }
    out.Starts[out.Count++] =
        static_cast<uint32_t>(out.Size) | (kind == Piece::First ? FinishedLines::NoBreakBefore : 0);
    out.Size += size;
  });
  if (out.Failed) {
    out.Size = heldSize;
    out.Count = heldCount;
  }
}

void WriteEncodedLines(const FinishedLines& lines) {
  if (!ListingOn) return;
  PutDocumentFinishedPieces(lines, [](const unsigned char* bytes, std::size_t size) {
    if (PendingMarkCount != 0) DeliverMarks();
    Backend->PutEncoded(bytes, size);
  });
}

void WriteIndentedLine(std::size_t blanks, std::string_view text) {
  PutIndentedLine(CutForQueue(blanks, text));
}

void WriteIndentedLineAs(std::size_t blanks, const PageLine& line) {
  PutIndentedLine(CutForQueue(blanks, line.Text), &line);
}

void WriteListingLineAs(const PageLine& line) {
  if (!Document) SyncListing();  // a document's lines are never queued
  // A line longer than 255 bytes (the modern dialect's) goes whole, in pieces as any long line.
  PutIndentedLine(IndentedLine{0, line.Text}, &line);
}

void SetListingBackend(ListingBackend* backend) { NextBackend = backend; }

bool ListingIsDocument() { return Document; }

void MarkListing(ListingMark mark, std::string_view name) {
  if (!Document) return;
  if (PendingMarkCount == MaxPendingMarks) DeliverMarks();
  PendingMarks[PendingMarkCount].Mark = mark;
  PendingMarks[PendingMarkCount].Name.Assign(name);
  ++PendingMarkCount;
}

namespace {

// On one processor, most lines: a whole line that fits the page and the file writer's block,
// before no page break, goes into the block at once (what PutIndentedLine does with it, the
// short way). False, nothing done, for any other line.
bool PutWholeLine(std::string_view line) {
  if (line.size() > String255::Capacity || static_cast<int>(line.size()) > Width() ||
      LineOnPage >= BodyLines || !ListingOn || IsDotCommand(IndentedLine{0, line}))
    return false;
  unsigned char* out = ReserveText(ListFile, line.size() + 2);
  if (out == nullptr) return false;
  std::memcpy(out, line.data(), line.size());
  out[line.size()] = '\r';
  out[line.size() + 1] = '\n';
  ++LineOnPage;
  return true;
}

}  // namespace

void QueueIndentedLine(std::size_t blanks, std::string_view line) {
  if (!PutAtOnce)
    AppendIndentedLine(blanks, line);
  else if (blanks == 0 && line.size() > String255::Capacity)
    PutIndentedLine(IndentedLine{0, line});  // a long line of the modern dialect, whole
  else if (blanks != 0 || !PutWholeLine(line))
    PutIndentedLine(CutForQueue(blanks, line));
  CheckTextWriter(ListFile);  // a failed write is reported in the caller's thread
}

void PassListingLine(std::string_view line) { AppendIndentedLine(0, line); }

void CheckListing() { CheckTextWriter(ListFile); }

void SyncListing() {
  QueuedLines.Sync();
  CheckTextWriter(ListFile);
}

void WriteListingLine(std::string_view line) {
  SyncListing();
  PutListingLine(line);
}

bool CloseListing() {
  SyncListing();
  if (Document) {
    Document = false;
    if (PendingMarkCount != 0) DeliverMarks();
    Backend->EndPage();
    errno = 0;
    if (Backend->End()) return true;
    const int err = errno;
    if (err == 0) return false;  // the output was read as a source: left as it was
    const std::string_view place = Backend->FailedPlace();
    RunTimeError(RunErrorFromErrno(err, true), place.empty() ? OutputName.View() : place);
  }
  if (Settings.PageBreaksHeaders) WriteTextLine(ListFile, FormFeed);
  const bool done = CloseTextWriter(ListFile);
  AllowAllReading();
  return done;
}

void NewPage() {
  SyncListing();
  NewPageNow();
}

void WriteFileSeparator() {
  SyncListing();
  SeparatorNow();
}

namespace {

void NewPageNow() {
  if (!Settings.PageBreaksHeaders) return;
  if (Document) {
    Backend->EndPage();
    ++PageNo;
    LineOnPage = 0;
    Backend->StartPage(PageNo);
    PutDocumentHeader();
    if (CurFileName.View() != MainFileName.View()) {
      SeparatorNow();
    } else {
      PutPlainLine("", LineRole::Blank);
    }
    PutPlainLine("", LineRole::Blank);
    return;
  }
  WriteTextLine(ListFile, FormFeed);
  ++PageNo;
  LineOnPage = 0;
  WriteHeaderLine();
  if (CurFileName.View() != MainFileName.View()) {
    SeparatorNow();
  } else {
    WriteTextLine(ListFile, "");
  }
  WriteTextLine(ListFile, "");
}

void SeparatorNow() {
  static constexpr char Hyphens[] =
      "--------------------------------------------------------------------------------"
      "--------------------------------------------------------------------------------"
      "--------------------------------------------------------------------------------"
      "---------------";
  int count = Width() - static_cast<int>(CurFileName.Length()) - 5;
  if (Document) {
    String255 line;
    if (count > 0) line.AppendFill('-', static_cast<std::size_t>(count));
    line.Append("> ");
    line.Append(CurFileName.View());
    PutPlainLine(line.View(), LineRole::Separator, CurFileName.View());
    return;
  }
  if (count > 0) WriteText(ListFile, std::string_view(Hyphens, static_cast<std::size_t>(count)));
  WriteText(ListFile, "> ");
  WriteTextLine(ListFile, CurFileName.View());
}

}  // namespace
