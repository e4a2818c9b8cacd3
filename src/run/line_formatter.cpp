#include "run/line_formatter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "listing/listing_writer.h"
#include "listing/xref.h"
#include "platform/cache_line.h"
#include "run/block_structure.h"
#include "run/prefix.h"
#include "settings/settings.h"
#include "text/strings.h"
#include "words/reserved_words.h"

namespace {

enum : uint8_t { CarryNothing, CarryString, CarryLineComment };

// The lexing stage's state: what other files read (LexicalState), and whether the token being
// cut opened a string literal.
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
alignas(CacheLine) LexerState Lexer;

// The rendering stage's: the listing line being made, its prefix's maker, where it goes, and for
// a document its spans.
struct RenderState {
  String255 LineBuffer;
  PrefixBuilder Prefix;
  std::string Whole;  // a line that came in pieces, joined

  ListingLineSink Sink = QueueListingLine;
  bool SpansWanted = false;
  std::size_t SpanCount = 0;
  LineSpan Spans[String255::Capacity];
};
alignas(CacheLine) RenderState Renderer;

}  // namespace

LexicalState& Lexical = Lexer;

namespace {

// A span over Renderer.LineBuffer from `from` to its end, when that holds anything.
void AddSpanToEnd(std::size_t from, uint8_t marks) {
  const std::size_t to = Renderer.LineBuffer.Length();
  if (to <= from || marks == 0 || Renderer.SpanCount == String255::Capacity) return;
  Renderer.Spans[Renderer.SpanCount++] =
      LineSpan{static_cast<uint16_t>(from), static_cast<uint16_t>(to - from), marks, 0};
}

// What a token holds of the comment and string delimiters, found in one scan.
struct TokenMarks {
  bool Opens = false;   // "{" or "(*"
  bool Closes = false;  // "}" or "*)"
  bool Quote = false;   // "'"
};

// What each byte is to the scanner, one look-up for all 256 codes.
enum : uint8_t {
  ScanIdent = 0x01,       // continues an identifier: letters, digits, "_"
  ScanEndsRun = 0x02,     // ends a run of symbols: letters, digits, "#", "$", "'", ";", "{", "}"
  ScanStopsText = 0x04,   // ends a run of comment or string text: "}" and "'"
  ScanMark = 0x08,        // may be part of a comment or string delimiter: { } ' ( * )
  ScanPair = 0x10,        // may start a two-character comment opener of the modern dialect: ( /
  ScanModernEnds = 0x20,  // ends a run of symbols in the modern dialect too: "_", "&" and "@"
};
constexpr std::array<uint8_t, 256> BuildScanTable() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 128; ++c) {
    const uint8_t cls = CharClass[static_cast<std::size_t>(c)];
    if ((cls & (ClassLower | ClassUpper | ClassDigit)) != 0)
      t[static_cast<std::size_t>(c)] |= ScanIdent | ScanEndsRun;
  }
  t['_'] |= ScanIdent;
  for (char c : {'#', '$', '\'', ';', '{', '}'}) t[static_cast<unsigned char>(c)] |= ScanEndsRun;
  for (char c : {'}', '\''}) t[static_cast<unsigned char>(c)] |= ScanStopsText;
  for (char c : {'{', '}', '\'', '(', '*', ')'}) t[static_cast<unsigned char>(c)] |= ScanMark;
  for (char c : {'(', '/'}) t[static_cast<unsigned char>(c)] |= ScanPair;
  for (char c : {'_', '&', '@'}) t[static_cast<unsigned char>(c)] |= ScanModernEnds;
  return t;
}
constexpr std::array<uint8_t, 256> ScanTable = BuildScanTable();
inline uint8_t ScanOf(char c) { return ScanTable[static_cast<unsigned char>(c)]; }

TokenMarks ScanMarks(std::string_view token) {
  TokenMarks m;
  const std::size_t n = token.size();
  for (std::size_t i = 0; i < n; ++i) {
    if ((ScanOf(token[i]) & ScanMark) == 0) continue;
    switch (token[i]) {
      case '{':
        m.Opens = true;
        break;
      case '}':
        m.Closes = true;
        break;
      case '\'':
        m.Quote = true;
        break;
      case '(':
        if (i + 1 < n && token[i + 1] == '*') m.Opens = true;
        break;
      case '*':
        if (i + 1 < n && token[i + 1] == ')') m.Closes = true;
        break;
      default:
        break;
    }
  }
  return m;
}

}  // namespace

void SetListingLineSink(ListingLineSink sink) { Renderer.Sink = sink ? sink : QueueListingLine; }

ListingLineSink CurrentListingLineSink() { return Renderer.Sink; }

void SetFormatterSpans(bool on) {
  Lexer.KindsWanted = on;
  Renderer.SpansWanted = on;
  Renderer.SpanCount = 0;
}

const LineSpan* FormattedSpans(std::size_t& count) {
  count = Renderer.SpanCount;
  return Renderer.Spans;
}

void SetLexedLine(uint8_t piece, uint8_t blanks) {
  Lexer.Piece = piece;
  Lexer.Blanks = blanks;
}

uint8_t LexedPutBack() { return Lexer.PutBack; }

void ResetLineFormatter() {
  Lexer.Piece = PieceWhole;
  Lexer.Carried = CarryNothing;
  Lexer.NestedComments = false;
  Lexer.CommentDepth = 0;
  Lexer.CommentIndent = 0;
  Lexer.Blanks = 0;
  Lexer.PutBack = 0;
  Renderer.LineBuffer.Clear();
  Lexer.CommentOpen = false;
  Lexer.StringOpen = false;
  Lexer.StringJustOpened = false;
  Lexer.DirectiveOpen = false;
  Lexer.ModernComment = ModernNoComment;
}

namespace {

// The end of the number that starts at i in s (n bytes): a "#" and digits, a fraction after a
// full stop, an exponent after an E.
inline std::size_t ScanNumber(const char* s, std::size_t n, std::size_t i) {
  auto at = [&](std::size_t j) { return j < n ? s[j] : '\0'; };
  auto digits = [&] {
    while (i < n && IsDigit(s[i])) ++i;
  };
  if (s[i] == '#') ++i;
  digits();
  bool exponent = false;
  if (at(i) == '.') {
    ++i;
    digits();
    exponent = at(i) == 'E' || at(i) == 'e';
  } else {
    exponent = at(i) == 'E' || at(i) == 'e';
  }
  if (exponent) {
    ++i;
    if (at(i) == '+' || at(i) == '-') ++i;
    digits();
  }
  return i;
}

inline std::size_t ScanHex(const char* s, std::size_t n, std::size_t i) {
  ++i;
  while (i < n && IsHexDigit(s[i])) ++i;
  return i;
}

// Whether the comment that the first "{" or "(*" of s[from, to) opens (s has n bytes) is a
// compiler directive: a "$" right behind the opener.
bool OpensDirective(const char* s, std::size_t n, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (s[i] == '{') return i + 1 < n && s[i + 1] == '$';
    if (s[i] == '(' && i + 1 < n && s[i + 1] == '*') return i + 2 < n && s[i + 2] == '$';
  }
  return false;
}

// The kind flags of comment or string text, by what is open.
inline uint8_t TextTokenKind(bool comment, bool directive) {
  if (!comment) return TokenOfKind(TextKind::String);
  return TokenOfKind(directive ? TextKind::Directive : TextKind::Comment);
}

// The kind flags of a token of program text that ScanNumber or ScanHex cut (first byte c,
// length bytes): "#" and what follows it is a character's code, part of a string (afterHash:
// the token before was a lone "#", whose code follows in hexadecimal, as in #$0D); a "$" alone
// is no number.
inline uint8_t NumberTokenKind(char c, std::size_t length, bool afterHash) {
  if (c == '#' || afterHash) return TokenOfKind(TextKind::String);
  if (c == '$' && length == 1) return 0;
  return TokenOfKind(TextKind::Number);
}

}  // namespace

std::string_view NextToken(const String255& line, std::size_t& position, bool& isIdentifier,
                           bool inCommentOrString) {
  const std::size_t len = line.Length();
  std::size_t i = position - 1;  // 0-based scan index
  const std::size_t start = i;
  isIdentifier = false;

  if (inCommentOrString) {
    if (line[i] == '}' || line[i] == '\'') {
      ++i;
    } else {
      while (i < len && (ScanOf(line[i]) & ScanStopsText) == 0) ++i;
    }
  } else {
    char c = line[i];
    if (IsLetter(c) || c == '_') {
      isIdentifier = true;
      while (i < len && (ScanOf(line[i]) & ScanIdent) != 0) ++i;
    } else if (c == '{' || c == '}' || c == ';' || c == '\'') {
      ++i;
    } else if (c == '$') {
      i = ScanHex(line.Data(), len, i);
    } else if (c == '#' || IsDigit(c)) {
      i = ScanNumber(line.Data(), len, i);
    } else {
      while (i < len && (ScanOf(line[i]) & ScanEndsRun) == 0) ++i;
    }
  }
  position = i + 1;
  return std::string_view(line.Data() + start, i - start);
}

namespace {

// The lexical state before a token with these marks: true when the token is comment or string
// text.
bool OpenBefore(const TokenMarks& marks) {
  if (!Lexer.CommentOpen && !Lexer.StringOpen) {
    if (marks.Opens) {
      Lexer.CommentOpen = true;
    } else if (marks.Quote) {
      Lexer.StringOpen = true;
      Lexer.StringJustOpened = true;
    }
  }
  return Lexer.CommentOpen || Lexer.StringOpen;
}

// The lexical state after it: true when a comment or a string is open then.
bool CloseAfter(const TokenMarks& marks) {
  if (Lexer.CommentOpen) {
    if (marks.Closes) Lexer.CommentOpen = false;
  } else if (Lexer.StringOpen && !Lexer.StringJustOpened) {
    if (marks.Quote) Lexer.StringOpen = false;
  }
  Lexer.StringJustOpened = false;
  return Lexer.CommentOpen || Lexer.StringOpen;
}

// Capitalises the token into out (room for 255) and tells whether it is a reserved word.
bool Capitalise(std::string_view token, char* out) {
  for (std::size_t i = 0; i < token.size(); ++i) out[i] = UpCase(token[i]);
  return IsReservedCapitalised(std::string_view(out, token.size()));
}

void AppendRecased(std::string_view token, std::string_view upper);

// AppendReserved for a document: the same bytes, and the spans of the codes and of the word.
void AppendReservedSpanned(std::string_view token, std::string_view upper) {
  const bool bold = Settings.Bold;
  const bool underline = Settings.Underline;
  std::size_t at = Renderer.LineBuffer.Length();
  if (bold) Renderer.LineBuffer.Append(Options.BoldOn.View());
  if (underline) Renderer.LineBuffer.Append(Options.UnderlineOn.View());
  AddSpanToEnd(at, SpanCode);
  at = Renderer.LineBuffer.Length();
  AppendRecased(token, upper);
  AddSpanToEnd(at, static_cast<uint8_t>((bold ? SpanBold : 0) | (underline ? SpanUnderline : 0)));
  at = Renderer.LineBuffer.Length();
  if (bold) Renderer.LineBuffer.Append(Options.BoldOff.View());
  if (underline) Renderer.LineBuffer.Append(Options.UnderlineOff.View());
  AddSpanToEnd(at, SpanCode);
}

// A reserved word into the listing line, re-cased and emphasised as the options say.
void AppendReserved(std::string_view token, std::string_view upper) {
  if (Renderer.SpansWanted) {
    AppendReservedSpanned(token, upper);
    return;
  }
  const bool bold = Settings.Bold;
  const bool underline = Settings.Underline;
  if (bold) Renderer.LineBuffer.Append(Options.BoldOn.View());
  if (underline) Renderer.LineBuffer.Append(Options.UnderlineOn.View());
  AppendRecased(token, upper);
  if (bold) Renderer.LineBuffer.Append(Options.BoldOff.View());
  if (underline) Renderer.LineBuffer.Append(Options.UnderlineOff.View());
}

// The reserved word re-cased as the options say.
void AppendRecased(std::string_view token, std::string_view upper) {
  if (Settings.Capitalize) {
    Renderer.LineBuffer.Append(upper);
  } else if (Settings.LowerCase) {
    // A reserved word has at most 20 characters.
    char low[ReservedWord::Capacity];
    for (std::size_t i = 0; i < token.size(); ++i) low[i] = LowCase(token[i]);
    Renderer.LineBuffer.Append(std::string_view(low, token.size()));
  } else {
    Renderer.LineBuffer.Append(token);
  }
}

// The finished line to the sink.
void FinishLine() { Renderer.Sink(Renderer.LineBuffer.View()); }

}  // namespace

namespace {

// How many of the line's bytes in front are white space: sixteen at a time with SSE2 while the
// line has them, then one at a time.
inline std::size_t LeadingWhiteSpace(std::string_view line) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i blank = _mm_set1_epi8(' ');
  // The codes 9 to 13 (tab to carriage return), moved to the bottom of the signed bytes.
  const __m128i shift = _mm_set1_epi8(static_cast<char>(0x09 - 128));
  const __m128i below = _mm_set1_epi8(static_cast<char>(-128 + 5));
  while (i + 16 <= line.size()) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + i));
    const __m128i white =
        _mm_or_si128(_mm_cmpeq_epi8(v, blank), _mm_cmplt_epi8(_mm_sub_epi8(v, shift), below));
    const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(white)) & 0xFFFFu;
    if (other != 0) return i + static_cast<std::size_t>(__builtin_ctz(other));
    i += 16;
  }
#endif
  while (i < line.size() && IsWhiteSpace(line[i])) ++i;
  return i;
}

// The columns the blanks and tabs in front of a line take, at most 255.
uint8_t BlankColumns(std::string_view blanks) {
  std::size_t column = 0;
  const std::size_t tab = Settings.TabSize;
  for (char c : blanks) {
    if (c == '\t')
      column += tab == 0 ? 0 : tab - column % tab;
    else
      ++column;
    if (column >= 255) return 255;
  }
  return static_cast<uint8_t>(column);
}

}  // namespace

std::string_view PrepareLineView(std::string_view line, LexedLine& out) {
  out.Count = 0;
  out.Blanks = 0;
  if (line.size() > String255::Capacity) line = line.substr(0, String255::Capacity);
  if (line.size() >= 7 && line[0] == '{') {
    ShortString<7> head(line.substr(0, 7));
    UpperCaseStr(head);
    if (head == std::string_view("{.PAGE}")) {
      out.Kind = LexedPage;
      return line;
    }
  }
  const std::size_t blanks = LeadingWhiteSpace(line);
  if (blanks == line.size()) {
    out.Kind = LexedEmpty;
    return std::string_view();
  }
  out.Kind = LexedText;
  if (Settings.Dialect == DialectModern) out.Blanks = BlankColumns(line.substr(0, blanks));
  // The columns of an expanded tab count from the new start of the line.
  line.remove_prefix(blanks);
  if (std::memchr(line.data(), '\t', line.size()) == nullptr) return line;
  ExpandTabs(out.Text, line, Settings.TabSize);
  return out.Text.View();
}

void PrepareLine(std::string_view line, LexedLine& out) {
  const std::string_view text = PrepareLineView(line, out);
  if (text.data() != out.Text.Data()) out.Text.Assign(text);
}

namespace {

// A byte an identifier begins with: a letter or "_".
inline bool IsNameStart(char c) { return IsLetter(c) || c == '_'; }

// Whether a reserved word stands at i of s (n bytes): an assembler label "@end", where no
// address operator can stand.
bool IsReservedAfterAt(const char* s, std::size_t n, std::size_t i) {
  if (i >= n || !IsNameStart(s[i])) return false;
  char word[ReservedWord::Capacity];
  std::size_t k = 0;
  for (; i < n && (ScanOf(s[i]) & ScanIdent) != 0; ++i, ++k) {
    if (k == ReservedWord::Capacity) return false;
    word[k] = UpCase(s[i]);
  }
  return IsReservedCapitalised(std::string_view(word, k));
}

// The word of token from at on, in capitals (at most 15 letters; a longer word gives "").
ShortString<15> WordAt(std::string_view token, std::size_t& at) {
  while (at < token.size() && (token[at] == ' ' || token[at] == '\t')) ++at;
  ShortString<15> word;
  for (; at < token.size() && IsLetter(token[at]); ++at) {
    if (word.Length() == word.Capacity) return ShortString<15>();
    word.Append(UpCase(token[at]));
  }
  return word;
}

// {$mode objfpc} and {$mode fpc} let comments nest, any other mode does not; so does
// {$modeswitch nestedcomments} (or with + or on; - or off: not).
void NoteModeDirective(std::string_view token) {
  std::size_t at = token.find('$') + 1;
  const ShortString<15> name = WordAt(token, at);
  if (name.View() == "MODE") {
    const ShortString<15> mode = WordAt(token, at);
    Lexer.NestedComments = mode.View() == "OBJFPC" || mode.View() == "FPC";
  } else if (name.View() == "MODESWITCH" && WordAt(token, at).View() == "NESTEDCOMMENTS") {
    const char sign = at < token.size() ? token[at] : ' ';
    Lexer.NestedComments = sign != '-' && WordAt(token, at).View() != "OFF";
  }
}

// The modern dialect's lexical rules: "//" comments to the line end, strings that end with their
// line, and each comment closed only by its own kind of delimiter. A comment or a string on one
// line is one token.
void CutModernTokens(std::string_view text, LexedLine& out) {
  const char* s = text.data();
  const std::size_t n = text.size();
  auto find = [&](std::size_t from, char c) {
    const void* p = from < n ? std::memchr(s + from, c, n - from) : nullptr;
    return p == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(p) - s);
  };
  // The end of a comment closed by "}" or "*)" from position from, or n when it runs on; depth:
  // the levels of a nested comment open inside it there.
  auto closeComment = [&](std::size_t from, uint8_t kind, uint8_t depth = 0) {
    if (Lexer.NestedComments) {
      const char open = kind == ModernBraceComment ? '{' : '(';
      const char close = kind == ModernBraceComment ? '}' : ')';
      const bool paren = kind == ModernParenComment;
      for (std::size_t q = from; q < n; ++q) {
        if (s[q] == open && (!paren || (q + 1 < n && s[q + 1] == '*'))) {
          if (depth < UINT8_MAX) ++depth;
          q += paren ? 1 : 0;
        } else if (paren ? (s[q] == '*' && q + 1 < n && s[q + 1] == close) : s[q] == close) {
          if (depth == 0) return q + (paren ? 2 : 1);
          --depth;
          q += paren ? 1 : 0;
        }
      }
      Lexer.CommentDepth = depth;
      Lexer.ModernComment = kind;
      return n;
    }
    if (kind == ModernBraceComment) {
      const std::size_t q = find(from, '}');
      if (q < n) return q + 1;
    } else {
      for (std::size_t q = find(from, '*'); q < n; q = find(q + 1, '*'))
        if (q + 1 < n && s[q + 1] == ')') return q + 2;
    }
    Lexer.ModernComment = kind;
    return n;
  };
  Lexer.StringOpen = false;
  // A line that goes on with a comment keeps its blanks beyond those of the comment's first.
  const bool inComment = Lexer.ModernComment != ModernNoComment;
  if ((Lexer.Piece & PieceGoneOn) == 0)
    Lexer.PutBack = inComment && Lexer.Blanks > Lexer.CommentIndent
                        ? static_cast<uint8_t>(Lexer.Blanks - Lexer.CommentIndent)
                        : 0;
  bool afterHash = false;
  std::size_t i = 0;
  const uint8_t carried = (Lexer.Piece & PieceGoneOn) != 0 ? Lexer.Carried : CarryNothing;
  Lexer.Carried = CarryNothing;
  bool open = false;  // the last token is a string or a // comment that the line's end closes
  if (carried != CarryNothing && n != 0) {
    // What the piece before left open goes on: a // comment to the end, a string to its quote.
    const std::size_t q = carried == CarryString ? find(0, '\'') : n;
    i = q < n ? q + 1 : n;
    open = q >= n;
    out.Lengths[out.Count] = static_cast<uint8_t>(i);
    out.Flags[out.Count] = static_cast<uint8_t>(
        TokenIsText | TokenOfKind(carried == CarryString ? TextKind::String : TextKind::Comment));
    ++out.Count;
    if (open) Lexer.Carried = carried;
  }
  while (i < n) {
    const std::size_t start = i;
    uint8_t flags = TokenIsText | TokenOfKind(TextKind::Comment);
    const char c = s[i];
    const bool hashBefore = afterHash;
    afterHash = false;
    open = false;
    if (Lexer.ModernComment != ModernNoComment) {
      const uint8_t kind = Lexer.ModernComment;
      Lexer.ModernComment = ModernNoComment;
      flags = TokenIsText | TextTokenKind(true, Lexer.DirectiveOpen);
      i = closeComment(i, kind, Lexer.CommentDepth);
    } else if (IsLetter(c) || c == '_' || (c == '&' && i + 1 < n && IsNameStart(s[i + 1])) ||
               (c == '@' && IsReservedAfterAt(s, n, i + 1))) {
      // "&End" is the identifier End, escaped: never a reserved word (and listed with its "&");
      // "@end" is an assembler label.
      flags = TokenIsIdentifier;
      ++i;
      while (i < n && (ScanOf(s[i]) & ScanIdent) != 0) ++i;
    } else if (c == '{') {
      Lexer.DirectiveOpen = i + 1 < n && s[i + 1] == '$';
      flags = TokenIsText | TextTokenKind(true, Lexer.DirectiveOpen);
      if (Lexer.DirectiveOpen) flags |= TokenIsDirective;
      i = closeComment(i + 1, ModernBraceComment);
      if ((flags & TokenIsDirective) != 0) NoteModeDirective(text.substr(start, i - start));
    } else if (c == '(' && i + 1 < n && s[i + 1] == '*') {
      Lexer.DirectiveOpen = i + 2 < n && s[i + 2] == '$';
      flags = TokenIsText | TextTokenKind(true, Lexer.DirectiveOpen);
      if (Lexer.DirectiveOpen) flags |= TokenIsDirective;
      i = closeComment(i + 2, ModernParenComment);
      if ((flags & TokenIsDirective) != 0) NoteModeDirective(text.substr(start, i - start));
    } else if (c == '/' && i + 1 < n && s[i + 1] == '/') {
      i = n;
      open = true;
      Lexer.Carried = CarryLineComment;
    } else if (c == '\'') {
      flags = TokenIsText | TokenOfKind(TextKind::String);
      const std::size_t q = find(i + 1, '\'');
      i = q < n ? q + 1 : n;
      open = q >= n;
      if (open) Lexer.Carried = CarryString;
    } else {
      flags = 0;
      if (c == '}' || c == ';') {
        ++i;
      } else if (c == '$') {
        i = ScanHex(s, n, i);
        flags = NumberTokenKind(c, i - start, hashBefore);
      } else if (c == '#' || IsDigit(c)) {
        i = ScanNumber(s, n, i);
        flags = NumberTokenKind(c, i - start, hashBefore);
        afterHash = c == '#' && i - start == 1;
      } else {
        // A run of symbols ends where a comment opens.
        ++i;
        while (i < n) {
          const uint8_t scan = ScanOf(s[i]);
          if ((scan & (ScanEndsRun | ScanModernEnds)) != 0) break;
          if ((scan & ScanPair) != 0 && i + 1 < n && s[i + 1] == (s[i] == '(' ? '*' : '/')) break;
          ++i;
        }
      }
    }
    out.Lengths[out.Count] = static_cast<uint8_t>(i - start);
    out.Flags[out.Count] = flags;
    ++out.Count;
  }
  // Only a piece that the next goes on from hands on what its end left open.
  if (!open || (Lexer.Piece & PieceGoesOn) == 0) Lexer.Carried = CarryNothing;
  Lexer.CommentOpen = Lexer.ModernComment != ModernNoComment;
  if (!Lexer.CommentOpen) Lexer.DirectiveOpen = false;
  if (Lexer.CommentOpen && !inComment) Lexer.CommentIndent = Lexer.Blanks;
}

}  // namespace

bool MayCutAt(std::string_view text, std::size_t at) {
  if (at == 0 || at >= text.size()) return true;
  const char before = text[at - 1];
  const char after = text[at];
  if ((ScanOf(before) & ScanIdent) != 0 && (ScanOf(after) & ScanIdent) != 0) return false;
  switch (before) {
    case '(':
    case '*':
    case '/':
    case '{':
    case '&':
      return false;
    default:
      return true;
  }
}

void CutTokens(LexedLine& out) {
  out.Count = 0;
  if (out.Kind != LexedText) return;
  if (Settings.Dialect == DialectModern) {
    CutModernTokens(out.Text.View(), out);
    return;
  }
  const String255& text = out.Text;
  // Each line starts with the scanner of program text, also inside a comment.
  bool mode = false;
  bool isIdentifier = false;
  bool afterHash = false;
  std::size_t position = 1;
  while (position <= text.Length()) {
    const std::size_t start = position - 1;
    NextToken(text, position, isIdentifier, mode);
    const std::size_t length = position - 1 - start;
    // An identifier holds no delimiter: its bytes need no second look.
    const TokenMarks marks =
        isIdentifier ? TokenMarks{} : ScanMarks(text.View().substr(start, length));
    const bool wasOpen = Lexer.CommentOpen || Lexer.StringOpen;
    uint8_t flags = 0;
    const char c = text[start];
    if (OpenBefore(marks)) {
      if (!wasOpen && Lexer.CommentOpen)
        Lexer.DirectiveOpen = OpensDirective(text.Data(), text.Length(), start, start + length);
      flags = TokenIsText | TextTokenKind(Lexer.CommentOpen, Lexer.DirectiveOpen);
    } else if (isIdentifier) {
      flags = TokenIsIdentifier;
    } else if (c == '#' || c == '$' || IsDigit(c)) {
      flags = NumberTokenKind(c, length, afterHash);
    }
    afterHash = c == '#' && length == 1 && (flags & TokenIsText) == 0;
    out.Lengths[out.Count] = static_cast<uint8_t>(length);
    out.Flags[out.Count] = flags;
    ++out.Count;
    mode = CloseAfter(marks);
    if (!Lexer.CommentOpen) Lexer.DirectiveOpen = false;
  }
}

namespace {

// The capitals of n bytes from s into out, eight at a time: only a to z change.
inline void UpperCopy(const char* s, std::size_t n, char* out) {
  constexpr uint64_t Ones = 0x0101010101010101ull;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x;
    std::memcpy(&x, s + i, 8);
    const uint64_t low7 = x & (Ones * 0x7F);
    const uint64_t fromA = low7 + Ones * (0x80 - 'a');      // top bit: the byte is 'a' or above
    const uint64_t pastZ = low7 + Ones * (0x80 - 'z' - 1);  // top bit: the byte is above 'z'
    const uint64_t lower = fromA & ~pastZ & ~x & (Ones * 0x80);
    x ^= lower >> 2;
    std::memcpy(out + i, &x, 8);
  }
  for (; i < n; ++i) out[i] = UpCase(s[i]);
}

// Where a comment or string text token of the classic dialect ends: at "}" or "'", or the
// line's end; closes: whether it holds "*)". (What opens a comment does nothing inside one.)
inline std::size_t ScanClassicText(const char* s, std::size_t n, std::size_t i, bool& closes) {
  for (; i < n; ++i) {
    const uint8_t scan = ScanOf(s[i]);
    if ((scan & ScanMark) == 0) continue;
    if ((scan & ScanStopsText) != 0) break;
    if (s[i] == '*' && i + 1 < n && s[i + 1] == ')') closes = true;
  }
  return i;
}

#if defined(__SSE2__)
// The bits of the sixteen bytes at p that are c.
inline unsigned BytesEqual(__m128i v, char c) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
}
// Of bytes within lo to lo + count - 1.
inline __m128i BytesWithin(__m128i v, char lo, char count) {
  return _mm_cmplt_epi8(_mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(lo - 128))),
                        _mm_set1_epi8(static_cast<char>(-128 + count)));
}
#endif

// The end of the identifier whose second byte is at i, in the capitals of the line (n bytes,
// then UpperSlack bytes of 0).
inline std::size_t ScanIdentifier(const char* upper, std::size_t n, std::size_t i) {
#if defined(__SSE2__)
  while (true) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + i));
    const __m128i ident =
        _mm_or_si128(_mm_or_si128(BytesWithin(v, 'A', 26), BytesWithin(v, '0', 10)),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
    const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(ident)) & 0xFFFFu;
    if (other != 0) return std::min(n, i + static_cast<std::size_t>(__builtin_ctz(other)));
    i += 16;
  }
#else
  while (i < n && (ScanOf(upper[i]) & ScanIdent) != 0) ++i;
  return i;
#endif
}

// ScanClassicText over the capitals of the line, as ScanIdentifier reads them.
inline std::size_t ScanClassicTextUpper(const char* upper, std::size_t n, std::size_t i,
                                        bool& closes) {
#if defined(__SSE2__)
  while (i < n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + i));
    const unsigned marks = BytesEqual(v, '}') | BytesEqual(v, '\'') | BytesEqual(v, '*');
    if (marks == 0) {
      i += 16;
      continue;
    }
    i += static_cast<std::size_t>(__builtin_ctz(marks));
    if (i >= n) break;
    if (upper[i] != '*') return i;
    if (i + 1 < n && upper[i + 1] == ')') closes = true;
    ++i;
  }
  return std::min(i, n);
#else
  return ScanClassicText(upper, n, i, closes);
#endif
}

// A run of symbols of program text: up to a letter, a digit, or one of # $ ' ; { }.
inline std::size_t ScanClassicRun(const char* s, std::size_t n, std::size_t i, bool& opens,
                                  bool& closes) {
  for (; i < n; ++i) {
    const uint8_t scan = ScanOf(s[i]);
    if ((scan & (ScanEndsRun | ScanMark)) == 0) continue;
    if ((scan & ScanEndsRun) != 0) break;
    if (i + 1 < n) {
      if (s[i] == '(' && s[i + 1] == '*') opens = true;
      if (s[i] == '*' && s[i + 1] == ')') closes = true;
    }
  }
  return i;
}

}  // namespace

void LexTokens(LexedLine& out, int32_t lineNo) {
  out.Count = 0;
  if (out.Kind == LexedText) LexTokens(out.Text.View(), lineNo, out);
}

namespace {

// LexTokens of the classic dialect, with the kinds of text in the flags (Kinds) or without
// them: only a document has a use for them, and the text listing's lexer is its fastest stage.
template <bool Kinds>
void LexClassicTokens(std::string_view text, int32_t lineNo, LexedLine& out) {
  const char* s = text.data();
  const std::size_t n = text.size();
  // The line in capitals whole: comment and string text too, which no one reads in capitals.
  char* upper = out.Upper;
  UpperCopy(s, n, upper);
  std::memset(upper + n, 0, UpperSlack);
  const bool xref = Settings.CrossReference;
  bool comment = Lexer.CommentOpen;
  bool string = Lexer.StringOpen;
  bool directive = Lexer.DirectiveOpen;
  // Each line starts with the scanner of program text, also inside a comment.
  bool mode = false;
  bool afterHash = false;  // the token before was a lone "#" of program text
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < n) {
    const std::size_t start = i;
    bool opens = false;
    bool closes = false;
    bool quote = false;
    bool identifier = false;
    bool number = false;  // cut by ScanNumber or ScanHex
    const char c = s[i];
    if (mode) {
      if (c == '}') {
        closes = true;
        ++i;
      } else if (c == '\'') {
        quote = true;
        ++i;
      } else {
        i = ScanClassicTextUpper(upper, n, i, closes);
      }
    } else if ((ScanOf(c) & ScanIdent) != 0 && !IsDigit(c)) {
      identifier = true;
      ++i;
      i = ScanIdentifier(upper, n, i);
    } else {
      switch (c) {
        case '{':
          opens = true;
          ++i;
          break;
        case '}':
          closes = true;
          ++i;
          break;
        case '\'':
          quote = true;
          ++i;
          break;
        case ';':
          ++i;
          break;
        case '$':
          i = ScanHex(s, n, i);
          if constexpr (Kinds) number = true;
          break;
        default:
          if (c == '#' || IsDigit(c)) {
            i = ScanNumber(s, n, i);
            if constexpr (Kinds) number = true;
          } else {
            i = ScanClassicRun(s, n, i, opens, closes);
          }
          break;
      }
    }
    // The lexical state before the token tells whether it is comment or string text.
    bool justOpened = false;
    if (!comment && !string) {
      if (opens) {
        comment = true;
        if constexpr (Kinds) directive = OpensDirective(s, n, start, i);
      } else if (quote) {
        string = true;
        justOpened = true;
      }
    }
    const std::size_t length = i - start;
    uint8_t flags = TokenIsText;
    const bool hashBefore = afterHash;
    if constexpr (Kinds) afterHash = false;
    if (comment || string) {
      if constexpr (Kinds) flags |= TextTokenKind(comment, directive);
    } else {
      const char* word = upper + start;
      const bool reserved = IsReservedQuick(word, length);
      flags = static_cast<uint8_t>((reserved ? TokenIsReserved : 0) |
                                   (identifier ? TokenIsIdentifier : 0));
      if (Kinds && number) {
        flags |= NumberTokenKind(c, length, hashBefore);
        afterHash = c == '#' && length == 1;
      }
      // The identifiers of program text go to the cross reference (reserved words are left out).
      if (identifier && xref && !reserved)
        AddHashedIdentifier(std::string_view(word, length),
                            IdentifierHash(word, std::min(length, MaxIdentifierLength)), lineNo);
    }
    out.Lengths[count] = static_cast<uint8_t>(length);
    out.Flags[count] = flags;
    ++count;
    // And the state after it, the scanner of the next.
    if (comment) {
      if (closes) comment = false;
    } else if (string && !justOpened) {
      if (quote) string = false;
    }
    mode = comment || string;
  }
  out.Count = count;
  Lexer.CommentOpen = comment;
  Lexer.StringOpen = string;
  Lexer.DirectiveOpen = Kinds && comment && directive;
}

}  // namespace

void LexTokens(std::string_view text, int32_t lineNo, LexedLine& out) {
  out.Count = 0;
  if (Settings.Dialect == DialectModern) {
    CutModernTokens(text, out);
    CapitaliseTokens(text, out.Count, out.Lengths, out.Flags, out.Upper, lineNo);
    return;
  }
  if (Lexer.KindsWanted) {
    LexClassicTokens<true>(text, lineNo, out);
  } else {
    LexClassicTokens<false>(text, lineNo, out);
  }
}

void CapitaliseTokens(std::string_view text, std::size_t count, const uint8_t* lengths,
                      uint8_t* flags, char* upper, int32_t lineNo) {
  const bool xref = Settings.CrossReference;
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t n = lengths[i];
    // The place of comment and string text in upper is left as it is.
    if ((flags[i] & TokenIsText) == 0) {
      const bool reserved = Capitalise(text.substr(at, n), upper + at);
      if (reserved) flags[i] |= TokenIsReserved;
      // The identifiers of program text go to the cross reference (reserved words are left out).
      if ((flags[i] & TokenIsIdentifier) != 0 && xref)
        AddCapitalisedIdentifier(std::string_view(upper + at, n), reserved, lineNo);
    }
    at += n;
  }
}

void LexLine(std::string_view line, int32_t lineNo, LexedLine& out) {
  PrepareLine(line, out);
  LexTokens(out, lineNo);
}

namespace {

// TrackLexedState's token loop for the modern dialect.
void TrackModernTokens(const LexedView& line, int32_t lineNo, std::string_view fileName,
                       PrefixState& state) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < line.Count; ++i) {
    const std::size_t n = line.Lengths[i];
    const bool program = (line.Flags[i] & TokenIsText) == 0;
    TrackedWord tracked{std::string_view(), 0};
    if (program) {
      tracked = TrackModernWord(std::string_view(line.Upper + at, n));
      ModernBeforeText(tracked, lineNo, fileName);
    } else if ((line.Flags[i] & TokenIsDirective) != 0) {
      ModernDirective(line.Text.substr(at, n));
    } else {
      ModernStringToken(line.Text.substr(at, n));
    }
    if (i == 0) state = ModernFirstState(tracked);
    if (program) ModernAfterText(tracked);
    ModernTokenDone(tracked);
    at += n;
  }
  if ((line.Piece & PieceGoesOn) == 0) ModernLineDone();
}

}  // namespace

bool TrackLexedState(const LexedView& line, int32_t lineNo, std::string_view fileName,
                     PrefixState& state) {
  if (line.Kind == LexedPage) return false;
  if (line.Kind == LexedEmpty) {
    state = CurrentPrefixState();
    return true;
  }
  if (Settings.Dialect == DialectModern) {
    TrackModernTokens(line, lineNo, fileName, state);
    return line.Count != 0;
  }
  // The prefix is taken at the first token, after what that token does before its text.
  return TrackClassicTokens(line.Count, line.Lengths, line.Flags, line.Upper, lineNo, fileName,
                            state);
}

namespace {

// An identifier the cross reference records: not a number's letters (E, E1).
bool IsRecordedIdentifier(std::string_view token) {
  for (char c : token) {
    if (UpCase(c) != 'E' && !IsDigit(c)) return true;
  }
  return false;
}

// The capitals of the token at at (n bytes) of line: where the line holds them, or made into
// room (a line from the formatting stage comes without them).
std::string_view CapitalsOf(const LexedView& line, std::size_t at, std::size_t n, char* room) {
  if (line.Upper != nullptr) return std::string_view(line.Upper + at, n);
  for (std::size_t j = 0; j < n; ++j) room[j] = UpCase(line.Text[at + j]);
  return std::string_view(room, n);
}

// A span of the kind over n bytes of the line from `from` (the token's text): joined to the span
// before it when that is of the kind too and ends there, so that a comment of many tokens is one
// span. A number's span leaves out a full stop it ends with (the lexer's "1." of "1..9").
//
// opener: the token may be the one that opens its comment (it is not the line's first, which
// may go on with a comment of the line before). Such a token of the classic dialect may be a
// run of symbols with the "(*" in it (" := (*"): the span starts at the "(*".
void AddKindSpan(std::size_t from, std::size_t n, TextKind kind, std::string_view token,
                 bool opener = false) {
  if (kind == TextKind::Number && n > 1 && token.back() == '.') --n;
  if (from >= String255::Capacity) return;
  n = std::min(n, String255::Capacity - from);
  const uint8_t marks = SpanOfKind(kind);
  if (Renderer.SpanCount != 0) {
    LineSpan& last = Renderer.Spans[Renderer.SpanCount - 1];
    if (last.Marks == marks && last.From + last.Length == from) {
      last.Length = static_cast<uint16_t>(last.Length + n);
      return;
    }
  }
  if (Renderer.SpanCount == String255::Capacity) return;
  if (opener && (kind == TextKind::Comment || kind == TextKind::Directive) && token[0] != '{') {
    const std::size_t at = token.find("(*");
    if (at != std::string_view::npos && at < n) {
      from += at;
      n -= at;
    }
  }
  Renderer.Spans[Renderer.SpanCount++] =
      LineSpan{static_cast<uint16_t>(from), static_cast<uint16_t>(n), marks, 0};
}

// RenderLexed for a document, with the spans. As for the text listing, the tokens that go into
// the line as they stand are appended a run at a time; an identifier's place in the line is
// where its run starts plus its place in the run.
void RenderLexedSpanned(const LexedView& line) {
  String255& buffer = Renderer.LineBuffer;
  std::size_t at = 0;
  std::size_t run = 0;                  // where the run of tokens not yet appended starts
  std::size_t runAt = buffer.Length();  // and where it goes in the line
  for (std::size_t i = 0; i < line.Count; ++i) {
    const std::size_t n = line.Lengths[i];
    const uint8_t flags = line.Flags[i];
    if ((flags & (TokenIsText | TokenIsReserved)) == TokenIsReserved) {
      buffer.Append(line.Text.substr(run, at - run));
      char room[String255::Capacity];
      AppendReservedSpanned(line.Text.substr(at, n), CapitalsOf(line, at, n, room));
      run = at + n;
      runAt = buffer.Length();
    } else if ((flags & (TokenIsText | TokenIsIdentifier)) == TokenIsIdentifier) {
      // An identifier the line's 255 characters cut off names no entry: it is not marked.
      const std::size_t from = runAt + (at - run);
      if (from + n <= String255::Capacity && Renderer.SpanCount != String255::Capacity &&
          IsRecordedIdentifier(line.Text.substr(at, n)))
        Renderer.Spans[Renderer.SpanCount++] =
            LineSpan{static_cast<uint16_t>(from), static_cast<uint16_t>(n), SpanIdentifier, 0};
    } else if (const TextKind kind = TokenKind(flags); kind != TextKind::None) {
      AddKindSpan(runAt + (at - run), n, kind, line.Text.substr(at, n), i > 0);
    }
    at += n;
  }
  buffer.Append(line.Text.substr(run, at - run));
  FinishLine();
}

}  // namespace

namespace {

// The line behind what LineBuffer holds (its prefix), to the sink.
void RenderBehindPrefix(const LexedView& line);

// A piece of a long line: the prefix at the first, then each token as RenderBehindPrefix would
// put it, joined in Renderer.Whole (the spans moved to their place in it); the whole line to
// the sink at the last.
void RenderPiece(const LexedView& line, int32_t lineNo, const PrefixState* prefix) {
  std::string& whole = Renderer.Whole;
  String255& buffer = Renderer.LineBuffer;
  if ((line.Piece & PieceGoneOn) == 0) {
    if (prefix != nullptr)
      Renderer.Prefix.Build(buffer, lineNo, *prefix);
    else
      buffer.Clear();
    whole.assign(buffer.View());
    whole.append(line.Blanks, ' ');
    Renderer.SpanCount = 0;
  }
  std::size_t at = 0;
  for (std::size_t i = 0; i < line.Count; ++i) {
    const std::size_t n = line.Lengths[i];
    const uint8_t flags = line.Flags[i];
    const std::size_t spans = Renderer.SpanCount;
    buffer.Clear();
    if ((flags & (TokenIsText | TokenIsReserved)) == TokenIsReserved) {
      char room[String255::Capacity];
      AppendReserved(line.Text.substr(at, n), CapitalsOf(line, at, n, room));
    } else {
      buffer.Append(line.Text.substr(at, n));
      const TextKind kind = TokenKind(flags);
      const bool identifier = (flags & (TokenIsText | TokenIsIdentifier)) == TokenIsIdentifier;
      if (Renderer.SpansWanted && identifier && Renderer.SpanCount != String255::Capacity &&
          IsRecordedIdentifier(line.Text.substr(at, n)))
        Renderer.Spans[Renderer.SpanCount++] =
            LineSpan{0, static_cast<uint16_t>(n), SpanIdentifier, 0};
      else if (Renderer.SpansWanted && !identifier && kind != TextKind::None)
        AddKindSpan(0, n, kind, line.Text.substr(at, n));
    }
    // A span's place is counted in 16 bits: past them the line's words are not marked.
    if (whole.size() + buffer.Length() > UINT16_MAX) {
      Renderer.SpanCount = spans;
    } else {
      for (std::size_t k = spans; k < Renderer.SpanCount; ++k)
        Renderer.Spans[k].From = static_cast<uint16_t>(Renderer.Spans[k].From + whole.size());
    }
    whole.append(buffer.View());
    at += n;
  }
  if ((line.Piece & PieceGoesOn) == 0) Renderer.Sink(whole);
}

}  // namespace

void RenderLexed(const LexedView& line, int32_t lineNo, const PrefixState* prefix) {
  if (line.Piece != PieceWhole) {
    RenderPiece(line, lineNo, prefix);
    return;
  }
  if (prefix != nullptr && line.Kind != LexedPage) {
    Renderer.Prefix.Build(Renderer.LineBuffer, lineNo, *prefix);
  } else {
    Renderer.LineBuffer.Clear();
  }
  RenderBehindPrefix(line);
}

namespace {

void RenderBehindPrefix(const LexedView& line) {
  Renderer.SpanCount = 0;
  if (line.Kind == LexedPage) {
    Renderer.Sink(line.Text);
    return;
  }
  if (line.Blanks != 0) Renderer.LineBuffer.AppendFill(' ', line.Blanks);
  if (Renderer.SpansWanted) {
    RenderLexedSpanned(line);
    return;
  }
  // The tokens that go into the line as they stand (all but the reserved words) are appended
  // together, a run at a time.
  std::size_t at = 0;
  std::size_t run = 0;  // where the run of tokens not yet appended starts
  for (std::size_t i = 0; i < line.Count; ++i) {
    const std::size_t n = line.Lengths[i];
    if ((line.Flags[i] & (TokenIsText | TokenIsReserved)) == TokenIsReserved) {
      Renderer.LineBuffer.Append(line.Text.substr(run, at - run));
      char room[String255::Capacity];
      AppendReserved(line.Text.substr(at, n), CapitalsOf(line, at, n, room));
      run = at + n;
    }
    at += n;
  }
  Renderer.LineBuffer.Append(line.Text.substr(run, at - run));
  FinishLine();
}

}  // namespace

void FormatLexed(const LexedView& line, int32_t lineNo, std::string_view fileName) {
  PrefixState state{0, false};
  const bool prefixed = TrackLexedState(line, lineNo, fileName, state);
  RenderLexed(line, lineNo, prefixed ? &state : nullptr);
}

void FormatLine(const String255& line, int32_t lineNo, std::string_view fileName) {
  static LexedLine lexed;  // large: kept out of the stack
  LexLine(line.View(), lineNo, lexed);
  FormatLexed(lexed.View(), lineNo, fileName);
}
