#include "listing/page_writer.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "listing/line_pieces.h"
#include "listing/title.h"
#include "platform/files.h"
#include "platform/run_error.h"
#include "settings/printers.h"
#include "settings/session.h"
#include "text/strings.h"

using namespace line_pieces;

namespace {

constexpr char FormFeed[] = "\f";

}  // namespace

ListingDate TodaysListingDate() {
  ListingDate date;
  LocalDate(date.Year, date.Month, date.Day);
  return date;
}

String255 ListingDateText(ListingDate d) {
  String255 date;
  date.Append(LongToStrWidth(d.Month % 100, 2).View());
  date.Append('/');
  date.Append(LongToStrWidth(d.Day % 100, 2).View());
  date.Append('/');
  date.Append(LongToStrWidth(d.Year % 100, 2).View());
  ReplaceChar(date, ' ', '0', 1, date.Length());
  return date;
}

String255 PageHeaderText(std::string_view mainFileName, ListingDate date) {
  String255 title(" ");
  title.Append(ListingTitle(mainFileName));
  int field = Width() - 10;
  String255 header;
  CentreStr(header, title.View(), field < 0 ? 0 : static_cast<std::size_t>(field));
  OverlayStr(header, ListingDateText(date).View(), 1);
  int pageColumn = Width() - 15;
  OverlayStr(header, "Page ", pageColumn < 1 ? 1 : static_cast<std::size_t>(pageColumn));
  return header;
}

PageWriter::PageWriter(ListingBackend* backend, TextWriter& textFile, ListingDate date)
    : backend_(backend), date_(date), listFile_(textFile) {}

void PageWriter::WriteCode(const PrinterCode& code) {
  if (!code.Empty()) WriteText(listFile_, code.View());
}

// The page number right-aligned in 7 columns; a number of more digits takes more.
String255 PageWriter::PageNumberText() const {
  char digits[10];
  const auto n =
      static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, pageNo_).ptr - digits);
  String255 text;
  for (std::size_t i = n; i < 7; ++i) text.Append(' ');
  text.Append(std::string_view(digits, n));
  return text;
}

void PageWriter::WriteHeaderLine() {
  WriteText(listFile_, headerText_.View());
  WriteTextLine(listFile_, PageNumberText().View());
}

// Writes count characters of line from position from (0-based), then CR LF.
void PageWriter::WritePiece(const IndentedLine& line, std::size_t from, std::size_t count) {
  if (unsigned char* out = ReserveText(listFile_, count + 2)) {
    CopyPiece(out, line, from, count);
    return;
  }
  const std::size_t blanks = from < line.Blanks ? std::min(line.Blanks - from, count) : 0;
  if (blanks != 0) WriteFill(listFile_, ' ', blanks);
  if (count > blanks)
    WriteText(listFile_, line.Text.substr(from + blanks - line.Blanks, count - blanks));
  WriteText(listFile_, "\r\n");
}

void PageWriter::ObeyDotCommand(std::string_view line) {
  String255 command;
  uint8_t pos = 1;
  GetToken(command, line, "{}", pos);
  UpperCaseStr(command);
  std::string_view text = command.View();
  if (text == ".LIST ON") {
    listingOn_ = true;
  } else if (text == ".LIST OFF") {
    listingOn_ = false;
  } else if (text.substr(0, 5) == ".FILE") {
    // The modern dialect's file names may hold blanks: the whole name after ".FILE ".
    if (Settings().Dialect == DialectModern && text.size() > 6 && text[5] == ' ')
      curFileName_.Assign(text.substr(6));
    else
      WordFromRight(curFileName_, text, 1);
    if (curFileName_.View() != mainFileName_.View()) {
      FileSeparator();
      ++lineOnPage_;
    }
  } else if (text == ".PAGE") {
    NewPage();
  }
}

void PageWriter::DeliverMarks() {
  for (std::size_t i = 0; i < pendingMarkCount_; ++i)
    backend_->Mark(pendingMarks_[i].Mark, pendingMarks_[i].Name.View());
  pendingMarkCount_ = 0;
}

void PageWriter::PutDocumentLine(const PageLine& line) {
  if (pendingMarkCount_ != 0) DeliverMarks();
  backend_->PutLine(line);
}

void PageWriter::PutPlainLine(std::string_view text, LineRole role, std::string_view fileName) {
  PutDocumentLine(PageLine{text, nullptr, 0, role, false, 0, fileName});
}

void PageWriter::PutDocumentHeader() {
  String255 header = headerText_;
  header.Append(PageNumberText().View());
  PutPlainLine(header.View(), LineRole::Header);
}

// The pieces of a line on the pages, each with the spans that fall in it moved onto it.
void PageWriter::PutDocumentPieces(const IndentedLine& line, const PageLine* facts) {
  static const PageLine Plain{std::string_view(), nullptr, 0, LineRole::Source, false, 0,
                              std::string_view()};
  const PageLine& about = facts != nullptr ? *facts : Plain;
  if (facts != nullptr && IsWholePiece(line, *facts)) {
    // The whole line as it stands, with its spans: nothing to cut or copy. (Given as it came
    // where nothing of it changes: a copy would read it again in wide loads, which wait for
    // the narrow stores that made it.)
    if (lineOnPage_ >= bodyLines_) NewPage();
    if (facts->Text.data() == line.Text.data() && facts->Text.size() == line.Text.size() &&
        !facts->Continuation) {
      PutDocumentLine(*facts);
    } else {
      PageLine whole = *facts;
      whole.Text = line.Text;
      whole.Continuation = false;
      PutDocumentLine(whole);
    }
    ++lineOnPage_;
    return;
  }
  std::size_t firstSpan = 0;
  ForEachPiece(line, [&](std::size_t from, std::size_t count, Piece kind) {
    if (kind != Piece::First && lineOnPage_ >= bodyLines_) NewPage();
    PieceText text;
    LineSpan spans[String255::Capacity];
    PutDocumentLine(MakePiece(line, about, from, count, kind, text, spans, firstSpan));
    ++lineOnPage_;
  });
}

// The line is at most 255 characters long, but for the modern dialect's long source lines.
// facts: what a document knows of it, or nullptr.
void PageWriter::Put(const IndentedLine& line, const PageLine* facts) {
  if (IsDotCommand(line)) {
    ObeyDotCommand(line.Text);
    return;
  }
  if (!listingOn_) return;
  if (document_) {
    PutDocumentPieces(line, facts);
    return;
  }
  ForEachPiece(line, [&](std::size_t from, std::size_t count, Piece kind) {
    if (kind != Piece::First && lineOnPage_ >= bodyLines_) NewPage();
    if (kind == Piece::Continuation) WriteText(listFile_, TenBlanks);
    WritePiece(line, from, count);
    ++lineOnPage_;
  });
}

void PageWriter::Open(std::string_view mainFileName, std::string_view outputFileName) {
  bodyLines_ =
      Settings().LinesPerPage < 10 ? 0 : static_cast<uint8_t>(Settings().LinesPerPage - 10);
  mainFileName_.Assign(mainFileName);
  curFileName_ = mainFileName_;
  dateText_ = ListingDateText(date_);
  headerText_ = PageHeaderText(mainFileName_.View(), date_);
  lineOnPage_ = 0;
  pageNo_ = 1;
  listingOn_ = true;
  document_ = backend_ != nullptr;
  pendingMarkCount_ = 0;

  if (document_) {
    outputName_.Assign(outputFileName);
    DocumentInfo info{};
    info.Title = mainFileName_.View();
    info.DateText = dateText_.View();
    info.Year = date_.Year;
    info.Month = date_.Month;
    info.Day = date_.Day;
    info.Cpi = Settings().Cpi;
    info.LinesPerInch = Settings().LinesPerInch;
    info.LinesPerPage = Settings().LinesPerPage;
    info.CharsPerLine = Settings().CharsPerLine;
    info.PageBreaksHeaders = Settings().PageBreaksHeaders;
    if (!backend_->Begin(info, outputFileName)) {
      const int err = errno;
      document_ = false;
      String255 place("OpenListing, ");
      place.Append(outputFileName);
      RunTimeError(RunErrorFromErrno(err, true), place.View());
    }
    // The printer's set-up codes are the text listing's alone.
    backend_->StartPage(pageNo_);
    if (Settings().PageBreaksHeaders) PutDocumentHeader();
    PutPlainLine("", LineRole::Blank);
    PutPlainLine("", LineRole::Blank);
    return;
  }

  // The listing is large: it is written while the run formats the next lines.
  if (!CreateText(listFile_, outputFileName, true)) {
    int err = errno;
    String255 place("OpenListing, ");
    place.Append(outputFileName);
    RunTimeError(RunErrorFromErrno(err, true), place.View());
  }
  ForbidReading(listFile_.Fd);

  const PrinterCodes& printer =
      PrinterTable()[Settings().PrinterModel < 5 ? Settings().PrinterModel : 3];
  const PrinterCode* pitch = nullptr;
  if (Settings().Cpi == 16) pitch = &printer.CompressedOnCode;
  if (Settings().Cpi == 10) pitch = &printer.Cpi10Code;
  if (Settings().Cpi == 12) pitch = &printer.Cpi12Code;
  WriteCode(printer.ResetCode);
  if (pitch != nullptr) WriteCode(*pitch);
  if (Settings().LinesPerInch == 6) WriteCode(printer.Lpi6Code);
  if (Settings().LinesPerInch == 8) WriteCode(printer.Lpi8Code);
  if (pitch != nullptr) WriteCode(*pitch);

  if (Settings().PageBreaksHeaders) WriteHeaderLine();
  WriteTextLine(listFile_, "");
  WriteTextLine(listFile_, "");
}

void PageWriter::PutFinishedLines(const FinishedLines& lines) {
  if (!listingOn_) return;
  if (document_) {
    // The pieces as they were cut, without spans (a document's index is put line by line, with
    // them, by PutIndentedLineAs: this is only a fallback), each after the page break due.
    for (std::size_t i = 0; i < lines.Count; ++i) {
      const uint32_t start = lines.Starts[i] & ~FinishedLines::NoBreakBefore;
      const std::size_t end =
          i + 1 < lines.Count ? lines.Starts[i + 1] & ~FinishedLines::NoBreakBefore : lines.Size;
      if ((lines.Starts[i] & FinishedLines::NoBreakBefore) == 0 && lineOnPage_ >= bodyLines_)
        NewPage();
      PutPlainLine(std::string_view(reinterpret_cast<const char*>(lines.Bytes) + start,
                                    end - start - 2),  // without its CR LF
                   LineRole::Xref);
      ++lineOnPage_;
    }
    return;
  }
  // The lines go out in stretches: a stretch ends where a page break is due.
  std::size_t from = 0;
  for (std::size_t i = 0; i < lines.Count; ++i) {
    const uint32_t start = lines.Starts[i];
    if ((start & FinishedLines::NoBreakBefore) == 0 && lineOnPage_ >= bodyLines_ &&
        Settings().PageBreaksHeaders) {
      WriteText(listFile_,
                std::string_view(reinterpret_cast<const char*>(lines.Bytes) + from, start - from));
      from = start;
      NewPage();
    }
    ++lineOnPage_;
  }
  WriteText(listFile_,
            std::string_view(reinterpret_cast<const char*>(lines.Bytes) + from, lines.Size - from));
}

void PageWriter::PutIndentedLine(std::size_t blanks, std::string_view text) {
  if (blanks == 0) {
    PutLine(text);
    return;
  }
  Put(CutTo255(blanks, text));
}

void PageWriter::PutIndentedLineAs(std::size_t blanks, const PageLine& line) {
  Put(CutTo255(blanks, line.Text), &line);
}

void PageWriter::PutLineAs(const PageLine& line) { Put(IndentedLine{0, line.Text}, &line); }

void PageWriter::Mark(ListingMark mark, std::string_view name) {
  if (!document_) return;
  if (pendingMarkCount_ == MaxPendingMarks) DeliverMarks();
  pendingMarks_[pendingMarkCount_].Mark = mark;
  pendingMarks_[pendingMarkCount_].Name.Assign(name);
  ++pendingMarkCount_;
}

// Most lines of a text listing: a whole line that fits the page and the file writer's block,
// before no page break, goes into the block at once (what Put does with it, the short way).
// False, nothing done, for any other line.
bool PageWriter::PutWholeLine(std::string_view line) {
  if (document_ || line.size() > String255::Capacity || static_cast<int>(line.size()) > Width() ||
      lineOnPage_ >= bodyLines_ || !listingOn_ || IsDotCommand(IndentedLine{0, line}))
    return false;
  unsigned char* out = ReserveText(listFile_, line.size() + 2);
  if (out == nullptr) return false;
  std::memcpy(out, line.data(), line.size());
  out[line.size()] = '\r';
  out[line.size() + 1] = '\n';
  ++lineOnPage_;
  return true;
}

void PageWriter::PutLine(std::string_view line) {
  if (line.size() > String255::Capacity)
    Put(IndentedLine{0, line});  // a long line of the modern dialect, whole
  else if (!PutWholeLine(line))
    Put(IndentedLine{0, line});
}

void PageWriter::PutListingLine(std::string_view line) {
  if (line.size() > String255::Capacity) line = line.substr(0, String255::Capacity);
  Put(IndentedLine{0, line});
}

void PageWriter::Check() const { CheckTextWriter(listFile_); }

bool PageWriter::Close() {
  if (document_) {
    document_ = false;
    if (pendingMarkCount_ != 0) DeliverMarks();
    backend_->EndPage();
    errno = 0;
    if (backend_->End()) return true;
    const int err = errno;
    if (err == 0) return false;  // the output was read as a source: left as it was
    const std::string_view place = backend_->FailedPlace();
    RunTimeError(RunErrorFromErrno(err, true), place.empty() ? outputName_.View() : place);
  }
  Check();
  if (Settings().PageBreaksHeaders) WriteTextLine(listFile_, FormFeed);
  const bool done = CloseTextWriter(listFile_);
  AllowAllReading();
  return done;
}

void PageWriter::NewPage() {
  if (!Settings().PageBreaksHeaders) return;
  if (document_) {
    backend_->EndPage();
    ++pageNo_;
    lineOnPage_ = 0;
    backend_->StartPage(pageNo_);
    PutDocumentHeader();
    if (curFileName_.View() != mainFileName_.View()) {
      FileSeparator();
    } else {
      PutPlainLine("", LineRole::Blank);
    }
    PutPlainLine("", LineRole::Blank);
    return;
  }
  WriteTextLine(listFile_, FormFeed);
  ++pageNo_;
  lineOnPage_ = 0;
  WriteHeaderLine();
  if (curFileName_.View() != mainFileName_.View()) {
    FileSeparator();
  } else {
    WriteTextLine(listFile_, "");
  }
  WriteTextLine(listFile_, "");
}

void PageWriter::FileSeparator() {
  static constexpr char Hyphens[] =
      "--------------------------------------------------------------------------------"
      "--------------------------------------------------------------------------------"
      "--------------------------------------------------------------------------------"
      "---------------";
  int count = Width() - static_cast<int>(curFileName_.Length()) - 5;
  if (document_) {
    String255 line;
    if (count > 0) line.AppendFill('-', static_cast<std::size_t>(count));
    line.Append("> ");
    line.Append(curFileName_.View());
    PutPlainLine(line.View(), LineRole::Separator, curFileName_.View());
    return;
  }
  if (count > 0) WriteText(listFile_, std::string_view(Hyphens, static_cast<std::size_t>(count)));
  WriteText(listFile_, "> ");
  WriteTextLine(listFile_, curFileName_.View());
}
