// The listing file: printer set-up codes, page headers, page breaks, file separator lines,
// wrapped long lines, and the dot commands of the listing line stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "listing/listing_backend.h"
#include "text/short_string.h"

extern uint8_t LineOnPage;
extern uint32_t PageNo;
extern uint8_t BodyLines;
extern bool ListingOn;

// The back-end the next OpenListing hands the pages to, for a document; nullptr (the start
// value) writes the text listing.
void SetListingBackend(ListingBackend* backend);
// True from an OpenListing with a back-end to its CloseListing. A document is written on the
// thread that opened it: lines go through WriteListingLineAs (or WriteListingLine), never the
// queue, so that each keeps its spans.
bool ListingIsDocument();

void OpenListing(std::string_view mainFileName, std::string_view outputFileName);
// Writes a line of the listing stream (a dot command, or a line to put on the page) at once.
void WriteListingLine(std::string_view line);
// WriteListingLine for a line with what a document needs to know of it (line.Text is the whole
// line, which the writer cuts into pieces as it cuts any line; line.Continuation is not read).
// The text listing gets line.Text alone.
void WriteListingLineAs(const PageLine& line);
// A point of the listing for a document's outline, for the line written next; nothing for the
// text listing.
void MarkListing(ListingMark mark, std::string_view name);
// The same, done on the page writer's thread while the caller goes on: for the bulk of a run.
// Everything here that looks at the pages (WriteListingLine, NewPage, CloseListing, ...) waits
// for the queued lines first, and so does SyncListing, which also reports a failed write. On one
// processor a text listing's line goes on the pages at once, on the caller's thread (a queue
// would only take turns with it); lines of PassListingLine are then drained before any of these.
void QueueListingLine(std::string_view line);
// Queues the line made of `blanks` blanks and then `text`, without the caller building it.
void QueueIndentedLine(std::size_t blanks, std::string_view text);
// Puts the line made of `blanks` blanks and then `text` on the page at once, without the
// queue: for a caller that makes a long stretch of the listing itself (the cross reference),
// after SyncListing and with nothing queued since. It may run on another thread while the one
// that opened the listing waits, one thread at a time; a failed write is left for the next
// CheckListing, as with WriteFinishedLines.
void WriteIndentedLine(std::size_t blanks, std::string_view text);
// The same with what a document needs to know of the line: line.Text is the text after the
// blanks, and the positions of line.Spans count the blanks.
void WriteIndentedLineAs(std::size_t blanks, const PageLine& line);

// Lines made ready for the page on any thread, to be put on the pages later (WriteFinishedLines):
// each line as the page writer cuts it (a line wider than the page becomes
// its pieces), blanks in place, CR LF after it, so that putting them on the pages is copying
// stretches of bytes between the page breaks.
struct FinishedLines {
  static constexpr uint32_t NoBreakBefore =
      0x80000000u;                                   // in Starts: the line may not begin a page
  static constexpr std::size_t LineRoom = 256 + 16;  // a line, and room to write past its end
  unsigned char* Bytes = nullptr;
  std::size_t Size = 0;
  std::size_t Capacity = 0;
  uint32_t* Starts = nullptr;  // where each line begins in Bytes, with NoBreakBefore
  std::size_t Count = 0;
  std::size_t StartCapacity = 0;
  std::size_t Limit = SIZE_MAX;  // the most bytes it may hold
  // Memory ran out (or Limit), or a line was a dot command: the lines held are whole ones, the one
  // that failed and those after it are not there; the caller puts them on the page another way.
  bool Failed = false;

  FinishedLines() = default;
  FinishedLines(const FinishedLines&) = delete;
  FinishedLines& operator=(const FinishedLines&) = delete;
  ~FinishedLines();
};
void ClearFinishedLines(FinishedLines& lines);  // empty again, its memory kept
// Adds the line made of `blanks` blanks and then `text`; reads only the page width.
void AddFinishedLine(FinishedLines& out, std::size_t blanks, std::string_view text);
// The same for a maker that writes a line in place: BeginFinishedLine gives room for a line of
// LineRoom bytes (nullptr, and Failed, when there is no memory); EndFinishedLine takes the line
// written there, `blanks` blanks and then its text, `size` bytes in all (at most 255); the
// blanks need not be written (a wrapped line makes its pieces from the text alone).
unsigned char* BeginFinishedLine(FinishedLines& out);
void EndFinishedLine(FinishedLines& out, std::size_t blanks, std::size_t size);
// Puts the lines on the pages, with the page breaks where WriteIndentedLine would make them;
// under the same rules as WriteIndentedLine.
void WriteFinishedLines(const FinishedLines& lines);

// A document's lines made ready on any thread, for a back-end that encodes its lines
// (ListingEncodesLines: it has EncodeLine and PutEncoded): in a FinishedLines, each piece of the
// line as the page writer cuts it, with its spans, as the back-end encodes it (Starts as above).
// AddEncodedLine takes the line made of `blanks` blanks and then line.Text (the positions of
// line.Spans count the blanks); it reads only the page width and the back-end. A dot command is
// never taken (Failed). WriteEncodedLines puts the pieces on the pages, with the page breaks,
// headers and marks where WriteIndentedLineAs would give them, under the same rules.
bool ListingEncodesLines();
void AddEncodedLine(FinishedLines& out, std::size_t blanks, const PageLine& line);
void WriteEncodedLines(const FinishedLines& lines);

// QueueListingLine for a thread other than the one that opened the listing: a failed write is
// left for that thread to report, at its next CheckListing or any of the calls above.
void PassListingLine(std::string_view line);
// Ends the program with the run-time error of a failed write, if one happened.
void CheckListing();
void SyncListing();
// Ends the last page and puts the listing in place under its name. False, the file of that name
// left as it was, when that file was read as a source of the run while the listing was made.
bool CloseListing();

// The date of the page header, "MM/DD/YY". Tests fix it; otherwise it is today's local date.
void SetListingDate(int year, int month, int day);
void UseTodaysDate();

// The pieces OpenListing and the dot commands are made of; tests call them directly. Call
// SyncListing before reading LineOnPage, PageNo or ListingOn while lines are queued.
void NewPage();
void WriteFileSeparator();
String255 MakeDateText();
String255 MakeHeaderText();
