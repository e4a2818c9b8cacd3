// The listing file: printer set-up codes, page headers, page breaks, file separator lines,
// wrapped long lines, and the dot commands of the listing line stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/short_string.h"

extern uint8_t LineOnPage;
extern uint16_t PageNo;
extern uint8_t BodyLines;
extern bool ListingOn;

void OpenListing(std::string_view mainFileName, std::string_view outputFileName);
// Writes a line of the listing stream (a dot command, or a line to put on the page) at once.
void WriteListingLine(std::string_view line);
// The same, done on the page writer's thread while the caller goes on: for the bulk of a run.
// Everything here that looks at the pages (WriteListingLine, NewPage, CloseListing, ...) waits
// for the queued lines first, and so does SyncListing, which also reports a failed write.
void QueueListingLine(std::string_view line);
// Queues the line made of `blanks` blanks and then `text`, without the caller building it.
void QueueIndentedLine(std::size_t blanks, std::string_view text);
// QueueListingLine for a thread other than the one that opened the listing: a failed write is
// left for that thread to report, at its next CheckListing or any of the calls above.
void PassListingLine(std::string_view line);
// Ends the program with the run-time error of a failed write, if one happened.
void CheckListing();
void SyncListing();
void CloseListing();

// The date of the page header, "MM/DD/YY". Tests fix it; otherwise it is today's local date.
void SetListingDate(int year, int month, int day);
void UseTodaysDate();

// The pieces OpenListing and the dot commands are made of; tests call them directly. Call
// SyncListing before reading LineOnPage, PageNo or ListingOn while lines are queued.
void NewPage();
void WriteFileSeparator();
String255 MakeDateText();
String255 MakeHeaderText();
