// The lexer: a source line into its tokens, comment and string text told from program text and
// followed across lines and files, the words of program text capitalised and looked up among
// the reserved words, and the identifiers for the cross reference listed with their hashes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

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

enum : uint8_t { CarryNothing, CarryString, CarryLineComment };

// The lexer's whole state: the lexical state, and whether the token being cut opened a string
// literal.
struct LexerState : LexicalState {
  bool StringJustOpened = false;
  bool KindsWanted = false;  // the one-pass lexer of the classic dialect marks the kinds of text
  // The modern dialect's pieces of a long line: the piece being cut, and what the last one
  // left open to go on in it (a string or a // comment, which end only with the whole line).
  uint8_t Piece = PieceWhole;
  uint8_t Carried = CarryNothing;
  // Comments nest after {$mode objfpc} or {$mode fpc} (or {$modeswitch nestedcomments}): the
  // open comment's levels inside its first, each closed by its own kind's closer.
  bool NestedComments = false;
  uint8_t CommentDepth = 0;
  // A comment of several lines: the blanks in front of its first line; the line's blanks (from
  // the read stage) and those to put back in front of it.
  uint8_t CommentIndent = 0;
  uint8_t Blanks = 0;
  uint8_t PutBack = 0;
};

// The lexing stage: one object for a run, given the lines in their order.
class Lexer {
 public:
  // Back to the start of a run (the kinds of text stay as SetKinds left them).
  void Reset();
  // For a document: the kinds of text (comment, directive, string, number) in the tokens' flags.
  // Off (the start value) for the text listing, which needs none of them.
  void SetKinds(bool on) { state_.KindsWanted = on; }
  // The piece of the line the next Lex is given (PieceWhole for a whole line) and the blanks the
  // read stage took from its front; then, after it, the blanks the renderer is to put back.
  void SetLine(uint8_t piece, uint8_t blanks) {
    state_.Piece = piece;
    state_.Blanks = blanks;
  }
  uint8_t PutBack() const { return state_.PutBack; }
  // The tokens of text, a line of kind LexedText that stands elsewhere (out.Kind and out.Text
  // are left as they are): fills out's Upper, Count, Lengths, Flags and identifiers. In the
  // classic dialect in one pass over the line.
  void Lex(std::string_view text, LexedLine& out);
  // The same for out's own text, none for a line of another kind.
  void Lex(LexedLine& out);
  // PrepareLine, then Lex.
  void LexLine(std::string_view line, LexedLine& out);
  // The first half of Lex a step at a time (CapitaliseTokens is the other): the tokens and
  // their flags, without the capitals and the reserved words. Kept as the lexer's reference.
  void CutTokens(LexedLine& out);
  // The lexical state between two lines (tests read and set it).
  LexicalState& State() { return state_; }

 private:
  LexerState state_;
};

// The kind and the text of the line's first 255 bytes (the blanks in front taken away, the tabs
// expanded), then the tokens of that text; Upper is not filled yet.
void PrepareLine(std::string_view line, LexedLine& out);
// PrepareLine without the copy where none is needed: the text as a view into line (which must
// then outlive its use), or into out.Text when the tabs were expanded; out.Text is left as it
// is otherwise.
std::string_view PrepareLineView(std::string_view line, LexedLine& out);
// Fills out's Upper and identifiers and adds TokenIsReserved to its flags, for the tokens of
// text as CutTokens cut them.
void CapitaliseTokens(std::string_view text, LexedLine& out);
// The ends of the pieces a prepared line longer than 255 bytes is cut into (each at most 255
// bytes, cut between two tokens where it can be).
template <class Put>
void CutLinePieces(std::string_view text, Put&& put);
// Whether a piece may end behind text[at - 1]: not inside a word or number, nor behind the
// first character of a comment opener or closer, of "&name" or "{$".
bool MayCutAt(std::string_view text, std::size_t at);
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
