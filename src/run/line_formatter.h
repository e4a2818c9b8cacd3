// One source line into one listing line: indentation replaced by the tracker's prefix, tabs
// expanded, reserved words re-cased and emphasised, comments and strings followed across lines
// and files, identifiers handed to the cross reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/short_string.h"

extern String255 LineBuffer;
extern bool AtLineStart;
extern bool CommentOpen;
extern bool StringOpen;
extern bool StringJustOpened;

// Start values of the formatter state (called by ResetStructure).
void ResetLineFormatter();

// Where finished lines go: QueueListingLine unless a test has put its own sink in.
using ListingLineSink = void (*)(std::string_view line);
void SetListingLineSink(ListingLineSink sink);  // nullptr: back to QueueListingLine
ListingLineSink CurrentListingLineSink();

// The tokens are views into line, which must not change until the call returns.
void FormatLine(const String255& line, int32_t lineNo, std::string_view fileName);
// The token at position (1-based) of line; position moves behind it. inCommentOrString selects
// the scanner of comment and string text. The token is a view into line.
std::string_view NextToken(const String255& line, std::size_t& position, bool& isIdentifier,
                           bool inCommentOrString);
// True when, after the token, the text is inside a comment or a string literal.
bool ProcessToken(std::string_view token, int32_t lineNo, std::string_view fileName);
void FinishLine();
void FormatEmptyLine(int32_t lineNo);
void StripLeadingBlanks(String255& text);
