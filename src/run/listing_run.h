// One listing: the main file, the include files it names and the queued unit files, through
// the formatter into the listing file, then the cross reference.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_file.h"
#include "text/short_string.h"

extern int32_t LineCounter;

constexpr int MaxSourceDepth = 15;

struct SourceEntry {
  TextReader File;
  String255 Name;         // as used to open the file
  int32_t LinesRead = 0;  // of this file, for the place a message names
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

// How many pages the last run's listing has.
uint32_t ListedPageCount();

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

// False when the output turned out to be one of the run's sources (an include or unit file):
// the file is left as it was and no listing is written; the progress window says so.
bool ListingRun(std::string_view inputFileName, std::string_view outputFileName);
// One listing of several sources: the first as the main file, each of the others after it (and
// after the files listed before it) as a unit file starts, on a new page below its separator
// line; then the units they all name. A file met again (an input named twice, an input listed
// already as an include or unit file, a unit that is an input) is listed once. The title and
// the cross reference are the first input's and the whole run's.
bool ListingRun(const std::vector<std::string>& inputFileNames, std::string_view outputFileName);

// How far the run is, for a report made on the run's own thread while it reads (PresentIfDue's
// headless hook): the files opened so far, the lines read, and the percent of the main file
// read (-1 when its size cannot be told, 100 once it is done).
struct RunProgress {
  int32_t Files;
  int32_t Lines;
  int Percent;
};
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
