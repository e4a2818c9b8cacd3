// A listing written as a document (PDF, HTML) rather than as the printer's text. The page writer
// still decides everything about the pages: where they break, the header, the separator lines,
// where a long line is cut and which words are emphasised. A back-end is told the result, page
// by page and line by line, and only draws it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// What a stretch of a line is. Marks combine: a reserved word may be bold, underlined and
// stand between code bytes.
enum : uint8_t {
  SpanBold = 1,        // drawn in the bold face
  SpanUnderline = 2,   // drawn with an underline rule
  SpanCode = 4,        // printer control bytes of the text listing: never drawn, take no column
  SpanIdentifier = 8,  // an identifier: in program text, one the cross reference records (its
                       // entry is its text capitalised, cut to 64 characters); on the first line
                       // of a cross-reference entry, the entry's name
  SpanLineRef = 16,    // a line number in the cross reference or a table: Value is the number;
                       // with SpanIdentifier, in program text, the identifier's declaration:
                       // Value > 0 the line it is declared on, < 0 it declares the name there
                       // (-Value is its own line)
};

// A use the run resolves only at its end (its declaration is in a unit listed after it): with
// SpanIdentifier | SpanLineRef its Value is LateUse(ticket), below every -line, and the back-end
// learns each ticket's answer before its End (SettleLateUses). Read as a plain line ref, it is
// a declaring occurrence's, whose link is the entry's.
constexpr int32_t LateUseBase = INT32_MIN;
constexpr uint32_t LateUseTickets = uint32_t{1} << 30;
constexpr int32_t LateUse(uint32_t ticket) {
  return static_cast<int32_t>(static_cast<int64_t>(LateUseBase) + ticket);
}
constexpr bool IsLateUse(int32_t value) {
  return static_cast<int64_t>(value) < static_cast<int64_t>(LateUseBase) + LateUseTickets;
}
constexpr uint32_t LateTicket(int32_t value) {
  return static_cast<uint32_t>(static_cast<int64_t>(value) - LateUseBase);
}

// The kind of text a stretch of program is, in the top three bits of the marks: a span of a
// kind carries no other mark. The lexer tells the kinds; only a document is given them.
enum class TextKind : uint8_t { None, Comment, String, Directive, Number };
constexpr unsigned SpanKindShift = 5;
constexpr uint8_t SpanKindMask = 0xE0;
constexpr uint8_t SpanOfKind(TextKind kind) {
  return static_cast<uint8_t>(static_cast<unsigned>(kind) << SpanKindShift);
}
constexpr TextKind SpanKind(uint8_t marks) {
  return static_cast<TextKind>((marks & SpanKindMask) >> SpanKindShift);
}
static_assert(((SpanBold | SpanUnderline | SpanCode | SpanIdentifier | SpanLineRef) &
               SpanKindMask) == 0);
static_assert(SpanKind(SpanOfKind(TextKind::Number)) == TextKind::Number);

// Whether a span's Value travels with it where spans are queued: only a line number has one.
constexpr bool SpanHasValue(uint8_t marks) { return (marks & SpanLineRef) != 0; }

// Positions are byte offsets into PageLine::Text.
struct LineSpan {
  uint16_t From;
  uint16_t Length;
  uint8_t Marks;
  int32_t Value;  // SpanLineRef: the line number; otherwise 0 (and never read)
};

// What a line of a page is, for the back-ends that treat some lines apart (headings, anchors).
enum class LineRole : uint8_t {
  Blank,      // the blank lines under the page header, and the two at the start of a listing
              // without headers
  Header,     // the page header (date, title, page number)
  Separator,  // a file separator line; PageLine::FileName is the file's name
  Source,     // a listed source line, or a piece of one; PageLine::SourceLine is its number
  Xref,       // a line of the identifier cross reference
  Table,      // a line of the alphabetic tables (their headings and blank lines included)
};

struct PageLine {
  std::string_view Text;  // the bytes the text listing has on this line, without CR LF; the
                          // printer codes are among them, under SpanCode
  const LineSpan* Spans;  // in order of From, not overlapping, within Text
  std::size_t SpanCount;
  LineRole Role;
  bool Continuation;          // a wrapped line's second or later piece (its first 10 bytes are
                              // the blanks of the wrap)
  int32_t SourceLine;         // LineRole::Source: the listing line number; otherwise 0
  std::string_view FileName;  // LineRole::Separator and LineRole::Source: the file the line is of
};

// What the back-ends read of the index and table lines they are given.

// A line of the cross reference that begins an entry: five blanks, then the name.
inline std::string_view EntryOf(std::string_view t, bool continuation) {
  if (continuation || t.size() < 6 || t.substr(0, 5) != "     " || t[5] == ' ') return {};
  const std::size_t end = t.find(' ', 5);
  return t.substr(5, end == std::string_view::npos ? std::string_view::npos : end - 5);
}

// The first piece of an entry's line when the name did not fit beside its five blanks (a long
// name on narrow pages): blanks only.
inline bool IsBlankEntryStart(std::string_view t, bool continuation) {
  return !continuation && t.size() >= 5 && t.find_first_not_of(' ') == std::string_view::npos;
}

// The name as it begins a wrapped piece, after the piece's ten blanks.
inline std::string_view PieceName(std::string_view t) {
  if (t.size() <= 10) return {};
  t.remove_prefix(10);
  return t.substr(0, t.find(' '));
}

// A row of the unit or include file table: the name after the line number.
inline std::string_view TableFileOf(const PageLine& line) {
  for (std::size_t i = 0; i < line.SpanCount; ++i) {
    const LineSpan& sp = line.Spans[i];
    if ((sp.Marks & SpanLineRef) == 0) continue;
    std::size_t from = static_cast<std::size_t>(sp.From) + sp.Length + 1;
    if (from >= line.Text.size()) return {};
    std::string_view name = line.Text.substr(from);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    return name;
  }
  return {};
}

// Points of the listing a document lists in its outline or contents.
enum class ListingMark : uint8_t {
  FileStart,       // a source file's lines begin (main, include or unit file); Name is the file
  CrossReference,  // the identifier cross reference begins
  Table,           // one of the alphabetic tables begins; Name is its title, as printed
};

struct DocumentInfo {
  std::string_view Title;     // the main file's name, as in the page header
  std::string_view DateText;  // the header's date, "MM/DD/YY"
  int Year, Month, Day;       // the same date, whole
  uint8_t Cpi;                // a character is 1/Cpi inch wide
  uint8_t LinesPerInch;       // a line is 1/LinesPerInch inch high
  uint8_t LinesPerPage;
  uint8_t CharsPerLine;
  bool PageBreaksHeaders;  // false: one stream that the back-end cuts into pages itself
};

// A back-end is an object made for one run, whose calls the page writer makes in this order:
// Begin, then for every page StartPage, PutLine for each of its lines, EndPage; Mark between
// lines; End last. Begin and End give false when the document cannot be written (errno says
// why); a write that fails on the way is remembered and reported by End. End gives false with
// errno 0 when it refused to put the document in place because the run read the output as a
// source (FileReplacement's TargetRead): the old file stands. Nothing of a line outlives its
// PutLine.
//
// With PageBreaksHeaders the pages are the text listing's own: StartPage(1), the header and the
// two lines under it, the body lines, and EndPage at each form feed. Without it the text listing
// is one stream: the writer calls StartPage(1) once, PutLine for every line (the two blank
// lines of its start first) and EndPage once, and a back-end that has pages cuts the stream into
// pages of LinesPerPage lines itself.
//
// A Mark belongs to the line put next: it is given after the StartPage of that line's page
// (when the page writer breaks the page there), so a back-end that cuts pages itself places it
// with that line.
class ListingBackend {
 public:
  virtual ~ListingBackend() = default;
  virtual bool Begin(const DocumentInfo& info, std::string_view outputPath) = 0;
  virtual void StartPage(uint32_t pageNo) = 0;
  virtual void PutLine(const PageLine& line) = 0;
  virtual void Mark(ListingMark mark, std::string_view name) = 0;
  virtual void EndPage() = 0;
  virtual bool End() = 0;
  // After an End that gave false: the place its report names when the failure is not the
  // document's own file (a back-end's folder beside it), else empty.
  virtual std::string_view FailedPlace() const { return {}; }
  // The answers of the late uses (LateUse), by ticket: the line of the declaration, or 0 or
  // less where there is none to link. Given once, before End, after the last source line.
  virtual void SettleLateUses(std::vector<int32_t> /*answers*/) {}
};
