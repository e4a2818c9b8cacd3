// One source line into one listing line: indentation replaced by the tracker's prefix, tabs
// expanded, reserved words re-cased and emphasised, comments and strings followed across lines
// and files, identifiers handed to the cross reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "listing/listing_backend.h"
#include "run/lexed_line.h"
#include "run/lexer.h"
#include "run/tracker.h"
#include "text/short_string.h"

// Start values of the renderer's state (the run resets it with the other stages').
void ResetLineFormatter();

// Where finished lines go: PutRunListingLine (the run's page writer) unless a test has put its
// own sink in.
using ListingLineSink = void (*)(std::string_view line);
void SetListingLineSink(ListingLineSink sink);  // nullptr: back to PutRunListingLine
ListingLineSink CurrentListingLineSink();

// For a document: the renderer notes, for the line it hands to the sink, where the printer
// codes, the emphasised reserved words, the identifiers and the kinds of text stand in it (the
// lexer must mark the kinds, Lexer::SetKinds). Off (the start value) for the text listing,
// which needs none of it.
void SetFormatterSpans(bool on);
// The spans of the line the sink is being given (valid during that call).
const LineSpan* FormattedSpans(std::size_t& count);

// What the tracker found in a line's words, filed in the order found: the units into the unit
// queue, the routines' entries into the cross reference. The format stage's, which owns them.
void FileTrackedFinds(const TrackedLine& line);

// The listing line of a tracked line, made of the prefix's state (by the renderer's
// PrefixBuilder; none when state is nullptr) and the tokens, to the sink.
void RenderLexed(const LexedView& line, int32_t lineNo, const PrefixState* state);

// The stages of a line one after the other on the caller's thread, for a caller that lists lines
// one at a time (the tests, the fuzz target): the lexer, the tracker and the renderer, the
// identifiers into the index and the tracker's finds into their lists between them.
struct LineFormatter {
  Lexer Lex;
  LexedLine Line;
  Tracker Track;
  TrackedLine Tracked;
  // Back to the start of a run: the lexer's, the tracker's and the renderer's state.
  void Reset();
  // For a document: the kinds of text marked, the spans noted (SetFormatterSpans).
  void SetSpans(bool on);
  void Format(const String255& line, int32_t lineNo, std::string_view fileName);
};
