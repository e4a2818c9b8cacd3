#include "run/lexer.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "listing/xref.h"
#include "settings/session.h"
#include "text/strings.h"
#include "words/reserved_words.h"

namespace {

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
bool OpenBefore(LexerState& lex, const TokenMarks& marks) {
  if (!lex.CommentOpen && !lex.StringOpen) {
    if (marks.Opens) {
      lex.CommentOpen = true;
    } else if (marks.Quote) {
      lex.StringOpen = true;
      lex.StringJustOpened = true;
    }
  }
  return lex.CommentOpen || lex.StringOpen;
}

// The lexical state after it: true when a comment or a string is open then.
bool CloseAfter(LexerState& lex, const TokenMarks& marks) {
  if (lex.CommentOpen) {
    if (marks.Closes) lex.CommentOpen = false;
  } else if (lex.StringOpen && !lex.StringJustOpened) {
    if (marks.Quote) lex.StringOpen = false;
  }
  lex.StringJustOpened = false;
  return lex.CommentOpen || lex.StringOpen;
}

// Capitalises the token into out (room for 255) and tells whether it is a reserved word.
bool Capitalise(std::string_view token, char* out) {
  for (std::size_t i = 0; i < token.size(); ++i) out[i] = UpCase(token[i]);
  return IsReservedCapitalised(ReservedWords(), std::string_view(out, token.size()));
}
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
  const std::size_t tab = Settings().TabSize;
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
  if (Settings().Dialect == DialectModern) out.Blanks = BlankColumns(line.substr(0, blanks));
  // The columns of an expanded tab count from the new start of the line.
  line.remove_prefix(blanks);
  if (std::memchr(line.data(), '\t', line.size()) == nullptr) return line;
  ExpandTabs(out.Text, line, Settings().TabSize);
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
  return IsReservedCapitalised(ReservedWords(), std::string_view(word, k));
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
void NoteModeDirective(LexerState& lex, std::string_view token) {
  std::size_t at = token.find('$') + 1;
  const ShortString<15> name = WordAt(token, at);
  if (name.View() == "MODE") {
    const ShortString<15> mode = WordAt(token, at);
    lex.NestedComments = mode.View() == "OBJFPC" || mode.View() == "FPC";
  } else if (name.View() == "MODESWITCH" && WordAt(token, at).View() == "NESTEDCOMMENTS") {
    const char sign = at < token.size() ? token[at] : ' ';
    lex.NestedComments = sign != '-' && WordAt(token, at).View() != "OFF";
  }
}

// The modern dialect's lexical rules: "//" comments to the line end, strings that end with their
// line, and each comment closed only by its own kind of delimiter. A comment or a string on one
// line is one token.
void CutModernTokens(LexerState& lex, std::string_view text, LexedLine& out) {
  const char* s = text.data();
  const std::size_t n = text.size();
  auto find = [&](std::size_t from, char c) {
    const void* p = from < n ? std::memchr(s + from, c, n - from) : nullptr;
    return p == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(p) - s);
  };
  // The end of a comment closed by "}" or "*)" from position from, or n when it runs on; depth:
  // the levels of a nested comment open inside it there.
  auto closeComment = [&](std::size_t from, uint8_t kind, uint8_t depth = 0) {
    if (lex.NestedComments) {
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
      lex.CommentDepth = depth;
      lex.ModernComment = kind;
      return n;
    }
    if (kind == ModernBraceComment) {
      const std::size_t q = find(from, '}');
      if (q < n) return q + 1;
    } else {
      for (std::size_t q = find(from, '*'); q < n; q = find(q + 1, '*'))
        if (q + 1 < n && s[q + 1] == ')') return q + 2;
    }
    lex.ModernComment = kind;
    return n;
  };
  lex.StringOpen = false;
  // A line that goes on with a comment keeps its blanks beyond those of the comment's first.
  const bool inComment = lex.ModernComment != ModernNoComment;
  if ((lex.Piece & PieceGoneOn) == 0)
    lex.PutBack = inComment && lex.Blanks > lex.CommentIndent
                      ? static_cast<uint8_t>(lex.Blanks - lex.CommentIndent)
                      : 0;
  bool afterHash = false;
  std::size_t i = 0;
  const uint8_t carried = (lex.Piece & PieceGoneOn) != 0 ? lex.Carried : CarryNothing;
  lex.Carried = CarryNothing;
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
    if (open) lex.Carried = carried;
  }
  while (i < n) {
    const std::size_t start = i;
    uint8_t flags = TokenIsText | TokenOfKind(TextKind::Comment);
    const char c = s[i];
    const bool hashBefore = afterHash;
    afterHash = false;
    open = false;
    if (lex.ModernComment != ModernNoComment) {
      const uint8_t kind = lex.ModernComment;
      lex.ModernComment = ModernNoComment;
      flags = TokenIsText | TextTokenKind(true, lex.DirectiveOpen);
      i = closeComment(i, kind, lex.CommentDepth);
    } else if (IsLetter(c) || c == '_' || (c == '&' && i + 1 < n && IsNameStart(s[i + 1])) ||
               (c == '@' && IsReservedAfterAt(s, n, i + 1))) {
      // "&End" is the identifier End, escaped: never a reserved word (and listed with its "&");
      // "@end" is an assembler label.
      flags = TokenIsIdentifier;
      ++i;
      while (i < n && (ScanOf(s[i]) & ScanIdent) != 0) ++i;
    } else if (c == '{') {
      lex.DirectiveOpen = i + 1 < n && s[i + 1] == '$';
      flags = TokenIsText | TextTokenKind(true, lex.DirectiveOpen);
      if (lex.DirectiveOpen) flags |= TokenIsDirective;
      i = closeComment(i + 1, ModernBraceComment);
      if ((flags & TokenIsDirective) != 0) NoteModeDirective(lex, text.substr(start, i - start));
    } else if (c == '(' && i + 1 < n && s[i + 1] == '*') {
      lex.DirectiveOpen = i + 2 < n && s[i + 2] == '$';
      flags = TokenIsText | TextTokenKind(true, lex.DirectiveOpen);
      if (lex.DirectiveOpen) flags |= TokenIsDirective;
      i = closeComment(i + 2, ModernParenComment);
      if ((flags & TokenIsDirective) != 0) NoteModeDirective(lex, text.substr(start, i - start));
    } else if (c == '/' && i + 1 < n && s[i + 1] == '/') {
      i = n;
      open = true;
      lex.Carried = CarryLineComment;
    } else if (c == '\'') {
      flags = TokenIsText | TokenOfKind(TextKind::String);
      const std::size_t q = find(i + 1, '\'');
      i = q < n ? q + 1 : n;
      open = q >= n;
      if (open) lex.Carried = CarryString;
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
  if (!open || (lex.Piece & PieceGoesOn) == 0) lex.Carried = CarryNothing;
  lex.CommentOpen = lex.ModernComment != ModernNoComment;
  if (!lex.CommentOpen) lex.DirectiveOpen = false;
  if (lex.CommentOpen && !inComment) lex.CommentIndent = lex.Blanks;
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

void Lexer::CutTokens(LexedLine& out) {
  LexerState& lex = state_;
  out.Count = 0;
  out.IdentifierCount = 0;
  if (out.Kind != LexedText) return;
  if (Settings().Dialect == DialectModern) {
    CutModernTokens(lex, out.Text.View(), out);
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
    const bool wasOpen = lex.CommentOpen || lex.StringOpen;
    uint8_t flags = 0;
    const char c = text[start];
    if (OpenBefore(lex, marks)) {
      if (!wasOpen && lex.CommentOpen)
        lex.DirectiveOpen = OpensDirective(text.Data(), text.Length(), start, start + length);
      flags = TokenIsText | TextTokenKind(lex.CommentOpen, lex.DirectiveOpen);
    } else if (isIdentifier) {
      flags = TokenIsIdentifier;
    } else if (c == '#' || c == '$' || IsDigit(c)) {
      flags = NumberTokenKind(c, length, afterHash);
    }
    afterHash = c == '#' && length == 1 && (flags & TokenIsText) == 0;
    out.Lengths[out.Count] = static_cast<uint8_t>(length);
    out.Flags[out.Count] = flags;
    ++out.Count;
    mode = CloseAfter(lex, marks);
    if (!lex.CommentOpen) lex.DirectiveOpen = false;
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

void Lexer::Lex(LexedLine& out) {
  out.Count = 0;
  out.IdentifierCount = 0;
  if (out.Kind == LexedText) Lex(out.Text.View(), out);
}

namespace {

// Lexer::Lex of the classic dialect, with the kinds of text in the flags (Kinds) or without
// them: only a document has a use for them, and the text listing's lexer is its fastest stage.
template <bool Kinds>
void LexClassicTokens(LexerState& lex, std::string_view text, LexedLine& out) {
  const char* s = text.data();
  const std::size_t n = text.size();
  // The line in capitals whole: comment and string text too, which no one reads in capitals.
  char* upper = out.Upper;
  UpperCopy(s, n, upper);
  std::memset(upper + n, 0, UpperSlack);
  const bool xref = Settings().CrossReference;
  const ReservedWordTable& words = ReservedWords();
  std::size_t identifiers = 0;
  bool comment = lex.CommentOpen;
  bool string = lex.StringOpen;
  bool directive = lex.DirectiveOpen;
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
      const bool reserved = IsReservedQuick(words, word, length);
      flags = static_cast<uint8_t>((reserved ? TokenIsReserved : 0) |
                                   (identifier ? TokenIsIdentifier : 0));
      if (Kinds && number) {
        flags |= NumberTokenKind(c, length, hashBefore);
        afterHash = c == '#' && length == 1;
      }
      // The identifiers of program text for the cross reference (reserved words are left out).
      if (identifier && xref && !reserved)
        out.Identifiers[identifiers++] =
            LineIdentifier{static_cast<uint8_t>(start), static_cast<uint8_t>(length),
                           IdentifierHash(word, std::min(length, MaxIdentifierLength))};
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
  out.IdentifierCount = identifiers;
  lex.CommentOpen = comment;
  lex.StringOpen = string;
  lex.DirectiveOpen = Kinds && comment && directive;
}

}  // namespace

void Lexer::Lex(std::string_view text, LexedLine& out) {
  out.Count = 0;
  out.IdentifierCount = 0;
  if (Settings().Dialect == DialectModern) {
    CutModernTokens(state_, text, out);
    CapitaliseTokens(text, out);
    return;
  }
  if (state_.KindsWanted) {
    LexClassicTokens<true>(state_, text, out);
  } else {
    LexClassicTokens<false>(state_, text, out);
  }
}

namespace {

// A name the index leaves out: empty, a number's or a character code's, or all of number
// characters (E1, 1E5).
bool IsNoName(std::string_view name) {
  if (name.empty() || name[0] == '#' || name[0] == '$') return true;
  for (char c : name)
    if (!IsNumberChar(c)) return false;
  return true;
}

}  // namespace

void CapitaliseTokens(std::string_view text, LexedLine& out) {
  const bool xref = Settings().CrossReference;
  char* upper = out.Upper;
  std::size_t identifiers = 0;
  std::size_t at = 0;
  for (std::size_t i = 0; i < out.Count; ++i) {
    const std::size_t n = out.Lengths[i];
    // The place of comment and string text in upper is left as it is.
    if ((out.Flags[i] & TokenIsText) == 0) {
      const bool reserved = Capitalise(text.substr(at, n), upper + at);
      if (reserved) out.Flags[i] |= TokenIsReserved;
      // The identifiers of program text for the cross reference (reserved words are left out).
      const std::string_view name(upper + at, n);
      if ((out.Flags[i] & TokenIsIdentifier) != 0 && xref && !reserved && !IsNoName(name))
        out.Identifiers[identifiers++] =
            LineIdentifier{static_cast<uint8_t>(at), static_cast<uint8_t>(n),
                           IdentifierHash(name.data(), std::min(n, MaxIdentifierLength))};
    }
    at += n;
  }
  out.IdentifierCount = identifiers;
}

void Lexer::LexLine(std::string_view line, LexedLine& out) {
  PrepareLine(line, out);
  Lex(out);
}

void Lexer::Reset() {
  const bool kinds = state_.KindsWanted;
  state_ = LexerState();
  state_.KindsWanted = kinds;
}
