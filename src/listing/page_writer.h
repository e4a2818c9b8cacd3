// The page writer of one listing: printer set-up codes, page headers, page breaks, file
// separator lines, wrapped long lines, and the dot commands of the listing line stream. It
// writes the text listing itself, or hands a document's page lines to its back-end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "listing/finished_lines.h"
#include "listing/listing_backend.h"
#include "platform/text_file.h"
#include "settings/settings.h"
#include "text/short_string.h"

namespace line_pieces {
struct IndentedLine;
}

// The date of the page headers: today's (TodaysListingDate) or one a test fixes.
struct ListingDate {
  int Year = 0;
  int Month = 0;
  int Day = 0;
};
ListingDate TodaysListingDate();
// "MM/DD/YY".
String255 ListingDateText(ListingDate date);
// The header of a page before its number: the date, the title centred, "Page " (the page
// width of the settings).
String255 PageHeaderText(std::string_view mainFileName, ListingDate date);

// One listing's pages, from Open to Close. A writer lists once: a run makes its own. It is
// called on one thread at a time (the one that hands it the lines); a failed write of the text
// listing is left for the next Check, on whichever thread calls it.
class PageWriter {
 public:
  // backend: the document's back-end, or nullptr for the text listing, which goes to textFile
  // (a writer kept from listing to listing: its thread lives as long as the process).
  PageWriter(ListingBackend* backend, TextWriter& textFile, ListingDate date);
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;

  void Open(std::string_view mainFileName, std::string_view outputFileName);
  // Ends the last page and puts the listing in place under its name. False, the file of that
  // name left as it was, when that file was read as a source of the run while the listing was
  // made.
  bool Close();

  // A line of the listing stream: a dot command, or a line to put on the pages. A line longer
  // than 255 bytes (the modern dialect's) goes whole, in pieces as any long line.
  void PutLine(std::string_view line);
  // The same for the run's own lines (dot commands), cut to 255 bytes.
  void PutListingLine(std::string_view line);
  // PutLine with what a document needs to know of the line (line.Text is the whole line, which
  // the writer cuts into pieces as it cuts any line; line.Continuation is not read). The text
  // listing gets line.Text alone.
  void PutLineAs(const PageLine& line);
  // The line made of `blanks` blanks and then `text`, without the caller building it; with
  // blanks, the line is cut to 255 bytes.
  void PutIndentedLine(std::size_t blanks, std::string_view text);
  // The same with what a document needs to know of the line: line.Text is the text after the
  // blanks, and the positions of line.Spans count the blanks.
  void PutIndentedLineAs(std::size_t blanks, const PageLine& line);
  // A point of the listing for a document's outline, for the line put next; nothing for the
  // text listing.
  void Mark(ListingMark mark, std::string_view name);

  // Lines made ready ahead (finished_lines.h) on the pages, with the page breaks, headers and
  // marks where PutIndentedLine(As) would give them.
  void PutFinishedLines(const FinishedLines& lines);

  // Ends the program with the run-time error of a failed write, if one happened.
  void Check() const;

  // The pieces Open and the dot commands are made of; tests call them directly.
  void NewPage();
  void FileSeparator();

  // True from an Open with a back-end to its Close.
  bool IsDocument() const { return document_; }
  uint32_t PageNo() const { return pageNo_; }
  uint8_t LineOnPage() const { return lineOnPage_; }
  uint8_t BodyLines() const { return bodyLines_; }
  bool ListingOn() const { return listingOn_; }
  // The page number the next page break goes on from (tests of large numbers).
  void SetPageNo(uint32_t pageNo) { pageNo_ = pageNo; }

 private:
  struct PendingMark {
    ListingMark Mark;
    String255 Name;
  };
  static constexpr std::size_t MaxPendingMarks = 16;

  void Put(const line_pieces::IndentedLine& line, const PageLine* facts = nullptr);
  bool PutWholeLine(std::string_view line);
  void ObeyDotCommand(std::string_view line);
  void WriteCode(const PrinterCode& code);
  String255 PageNumberText() const;
  void WriteHeaderLine();
  void WritePiece(const line_pieces::IndentedLine& line, std::size_t from, std::size_t count);
  void DeliverMarks();
  void PutDocumentLine(const PageLine& line);
  void PutPlainLine(std::string_view text, LineRole role, std::string_view fileName = {});
  void PutDocumentHeader();
  void PutDocumentPieces(const line_pieces::IndentedLine& line, const PageLine* facts);

  ListingBackend* backend_;  // nullptr: the text listing
  ListingDate date_;
  bool document_ = false;  // from Open to Close, with a back-end
  bool listingOn_ = true;
  uint8_t lineOnPage_ = 0;
  uint8_t bodyLines_ = 0;
  uint32_t pageNo_ = 1;
  std::size_t pendingMarkCount_ = 0;
  TextWriter& listFile_;
  String255 mainFileName_;
  String255 curFileName_;
  String255 dateText_;
  String255 headerText_;
  String255 outputName_;  // the document's, for the error report
  // A document's marks wait for the line they belong to, so that a mark given before a page
  // break lands on the new page.
  PendingMark pendingMarks_[MaxPendingMarks];
};
