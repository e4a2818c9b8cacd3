// One source line into one listing line: indentation replaced by the tracker's prefix, tabs
// expanded, reserved words re-cased and emphasised, comments and strings followed across lines
// and files, identifiers handed to the cross reference.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "listing/listing_backend.h"
#include "run/block_structure.h"
#include "run/lexed_line.h"
#include "text/short_string.h"

// The modern dialect's open comment, told by what closes it.
enum : uint8_t { ModernNoComment, ModernBraceComment, ModernParenComment };
// The lexical state carried from line to line: a comment or a string open at the line's end.
struct LexicalState {
  bool CommentOpen = false;
  bool StringOpen = false;
  bool DirectiveOpen = false;  // the open comment is a compiler directive ({$ or (*$)
  uint8_t ModernComment = ModernNoComment;
};
extern LexicalState& Lexical;

// Start values of the formatter state (the run resets it with the tracker, ResetStructure).
void ResetLineFormatter();

// Where finished lines go: QueueListingLine unless a test has put its own sink in.
using ListingLineSink = void (*)(std::string_view line);
void SetListingLineSink(ListingLineSink sink);  // nullptr: back to QueueListingLine
ListingLineSink CurrentListingLineSink();

// For a document: the formatter notes, for the line it hands to the sink, where the printer
// codes, the emphasised reserved words and the identifiers stand in it. Off (the start value)
// for the text listing, which needs none of it.
void SetFormatterSpans(bool on);
// The spans of the line the sink is being given (valid during that call).
const LineSpan* FormattedSpans(std::size_t& count);

// The tokens are views into line, which must not change until the call returns.
void FormatLine(const String255& line, int32_t lineNo, std::string_view fileName);

// FormatLine in passes, which may run on different threads, the earlier ones ahead. PrepareLine
// and CutTokens cut the line into tokens and tell comment and string text (Lexical) from
// program text; CapitaliseTokens capitalises the words of program text, looks
// them up among the reserved words and hands the identifiers to the cross reference. LexTokens
// does the last two in one (in the classic dialect in one pass; CutTokens is the same rules a
// step at a time, kept as the lexer's reference), LexLine all three. FormatLexed does the rest in
// the order of the lines: the block structure and the listing line.
// The kind and the text of the line's first 255 bytes (the blanks in front taken away, the tabs
// expanded), then the tokens of that text; Upper is not filled yet.
void PrepareLine(std::string_view line, LexedLine& out);
// PrepareLine without the copy where none is needed: the text as a view into line (which must
// then outlive its use), or into out.Text when the tabs were expanded; out.Text is left as it
// is otherwise.
std::string_view PrepareLineView(std::string_view line, LexedLine& out);
void CutTokens(LexedLine& out);
// The piece of the line the lexer's next LexTokens is given (PieceWhole for a whole line) and
// the blanks the read stage took from its front; then the blanks the renderer is to put back.
void SetLexedLine(uint8_t piece, uint8_t blanks);
uint8_t LexedPutBack();
// The ends of the pieces a prepared line longer than 255 bytes is cut into (each at most 255
// bytes, cut between two tokens where it can be).
template <class Put>
void CutLinePieces(std::string_view text, Put&& put);
// Whether a piece may end behind text[at - 1]: not inside a word or number, nor behind the
// first character of a comment opener or closer, of "&name" or "{$".
bool MayCutAt(std::string_view text, std::size_t at);
// Fills upper and adds TokenIsReserved to flags, for the tokens of text as CutTokens cut them;
// the identifiers of program text go to the cross reference as occurrences on line lineNo.
void CapitaliseTokens(std::string_view text, std::size_t count, const uint8_t* lengths,
                      uint8_t* flags, char* upper, int32_t lineNo);
// CutTokens and CapitaliseTokens in one: in the classic dialect, one pass over the line.
void LexTokens(LexedLine& out, int32_t lineNo);
// The same for the text of a line of kind LexedText that stands elsewhere (out.Kind and out.Text
// are left as they are): fills out's Upper, Count, Lengths and Flags.
void LexTokens(std::string_view text, int32_t lineNo, LexedLine& out);
void LexLine(std::string_view line, int32_t lineNo, LexedLine& out);
void FormatLexed(const LexedView& line, int32_t lineNo, std::string_view fileName);
// FormatLexed in two steps, which may run on two threads: the block structure, which gives what
// the line's prefix is made of (false when the line has none), then the listing line made of
// the prefix and the tokens, to the sink. The renderer makes the prefix of state (its
// PrefixBuilder); none when state is nullptr.
bool TrackLexedState(const LexedView& line, int32_t lineNo, std::string_view fileName,
                     PrefixState& state);
void RenderLexed(const LexedView& line, int32_t lineNo, const PrefixState* state);
// The token at position (1-based) of line; position moves behind it. inCommentOrString selects
// the scanner of comment and string text. The token is a view into line.
std::string_view NextToken(const String255& line, std::size_t& position, bool& isIdentifier,
                           bool inCommentOrString);

template <class Put>
void CutLinePieces(std::string_view text, Put&& put) {
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = std::min(text.size(), from + String255::Capacity);
    if (end < text.size()) {
      std::size_t at = end;
      while (at > from + 1 && !MayCutAt(text, at)) --at;
      if (at > from + 1) end = at;  // else a token longer than a piece: cut at the capacity
    }
    put(from, end, end == text.size());
    from = end;
  }
}
