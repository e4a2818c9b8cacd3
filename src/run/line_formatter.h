// One source line into one listing line: indentation replaced by the tracker's prefix, tabs
// expanded, reserved words re-cased and emphasised, comments and strings followed across lines
// and files, identifiers handed to the cross reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "listing/listing_backend.h"
#include "run/block_structure.h"
#include "run/lexed_line.h"
#include "run/lexer.h"
#include "text/short_string.h"

// Start values of the renderer's state (the run resets it with the tracker, ResetStructure).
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

// The stages of a line one after the other on the caller's thread, for a caller that lists lines
// one at a time (the tests, the fuzz target): the lexer, then the tracker and the renderer
// (FormatLexed), the identifiers into the index between them.
struct LineFormatter {
  Lexer Lex;
  LexedLine Line;
  // Back to the start of a run: the lexer's and the renderer's state.
  void Reset();
  // For a document: the kinds of text marked, the spans noted (SetFormatterSpans).
  void SetSpans(bool on);
  void Format(const String255& line, int32_t lineNo, std::string_view fileName);
};
// The tracker and the renderer for a lexed line.
void FormatLexed(const LexedView& line, int32_t lineNo, std::string_view fileName);
// FormatLexed in two steps, which may run on two threads: the block structure, which gives what
// the line's prefix is made of (false when the line has none), then the listing line made of
// the prefix and the tokens, to the sink. The renderer makes the prefix of state (its
// PrefixBuilder); none when state is nullptr.
bool TrackLexedState(const LexedView& line, int32_t lineNo, std::string_view fileName,
                     PrefixState& state);
void RenderLexed(const LexedView& line, int32_t lineNo, const PrefixState* state);
