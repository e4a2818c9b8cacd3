// The line as it goes from stage to stage: its kind, its text, and per token a length and
// flags (the lexer's output, which the tracker and the renderer read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "listing/listing_backend.h"
#include "listing/xref.h"
#include "text/short_string.h"

enum : uint8_t { LexedText, LexedEmpty, LexedPage };
// Token flags. TokenIsDirective: a comment opened on its line that is a compiler directive
// ("{$" or "(*$"), in the modern dialect.
enum : uint8_t {
  TokenIsText = 1,
  TokenIsReserved = 2,
  TokenIsIdentifier = 4,
  TokenIsDirective = 8,
};
// And the kind of text the token is (TextKind, three bits above those): a comment or a directive
// (comment text), a string (string text, or a character's code such as #13 in program text), a
// number. What a token of no kind is, its other flags say.
constexpr unsigned TokenKindShift = 4;
constexpr uint8_t TokenKindMask = 7 << TokenKindShift;
constexpr uint8_t TokenOfKind(TextKind kind) {
  return static_cast<uint8_t>(static_cast<unsigned>(kind) << TokenKindShift);
}
constexpr TextKind TokenKind(uint8_t flags) {
  return static_cast<TextKind>((flags & TokenKindMask) >> TokenKindShift);
}
// A source line longer than 255 bytes (the modern dialect reads every line whole) goes through
// the stages as pieces of at most 255 bytes, cut where no token is (CutLinePieces): every piece
// but the last goes on in the next (PieceGoesOn), every one but the first goes on from the one
// before (PieceGoneOn). The lexer carries a string or a // comment across, the tracker takes the
// prefix at the first piece, and the renderer hands the joined line to the sink at the last.
enum : uint8_t { PieceWhole = 0, PieceGoesOn = 1, PieceGoneOn = 2 };
struct LexedView {
  uint8_t Kind;
  std::string_view Text;  // behind the leading blanks, tabs expanded; LexedPage: the whole line
  const char* Upper;      // the words of program text capitalised, at their places in Text
  std::size_t Count;      // tokens, which cover Text from its start to its end
  const uint8_t* Lengths;
  const uint8_t* Flags;
  uint8_t Piece = PieceWhole;
  // The modern dialect's: from the read stage, the columns of blanks taken from the line's
  // front (at most 255); from the lex stage on, the blanks put back behind the prefix (the
  // line of a comment of several lines keeps its indentation relative to the comment's first).
  uint8_t Blanks = 0;
  // From the format stage on, when the run resolves declarations: RefCount refs of the line's
  // identifiers (DeclarationResolver), RefSize bytes each, in the order of the tokens.
  const unsigned char* Refs = nullptr;
  uint8_t RefCount = 0;
  // From the lex stage to the format stage, which files them in the index (the pipeline's lex
  // thread is its slowest): the line's identifiers for the cross reference, as LexedLine's.
  const LineIdentifier* Identifiers = nullptr;
  uint8_t IdentifierCount = 0;
};
// A ref: [the token's index][value: 4 bytes]; value > 0, the identifier uses the declaration on
// that listing line; value < 0, it declares a name (its own line is -value).
constexpr std::size_t RefSize = 5;
inline uint8_t RefToken(const unsigned char* refs, std::size_t i) { return refs[i * RefSize]; }
inline int32_t RefValue(const unsigned char* refs, std::size_t i) {
  int32_t v;
  __builtin_memcpy(&v, refs + i * RefSize + 1, 4);
  return v;
}
inline void PutRef(unsigned char* refs, std::size_t i, uint8_t token, int32_t value) {
  refs[i * RefSize] = token;
  __builtin_memcpy(refs + i * RefSize + 1, &value, 4);
}
constexpr std::size_t UpperSlack = 16;
struct LexedLine {
  uint8_t Kind = LexedEmpty;
  String255 Text;
  // With room behind the text for the lexer, which reads the capitals sixteen bytes at a time.
  char Upper[String255::Capacity + UpperSlack];
  std::size_t Count = 0;
  uint8_t Lengths[String255::Capacity];
  uint8_t Flags[String255::Capacity];
  uint8_t Blanks = 0;  // as LexedView's, set by PrepareLineView
  // The identifiers of program text for the cross reference, in their order (none when it is
  // off): reserved words and a number's letters left out, each name in Upper. A line of 255
  // bytes holds at most 128, each but the last followed by a byte of something else.
  std::size_t IdentifierCount = 0;
  LineIdentifier Identifiers[String255::Capacity / 2 + 1];
  LexedView View() const {
    return LexedView{Kind, Text.View(), Upper, Count, Lengths, Flags, PieceWhole, Blanks};
  }
};
