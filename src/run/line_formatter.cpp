#include "run/line_formatter.h"

#include <array>
#include <cstring>

#include "listing/listing_writer.h"
#include "listing/xref.h"
#include "platform/cache_line.h"
#include "run/block_structure.h"
#include "settings/settings.h"
#include "text/strings.h"
#include "words/reserved_words.h"

alignas(CacheLine) String255 LineBuffer;
alignas(CacheLine) bool AtLineStart = true;
alignas(CacheLine) bool CommentOpen = false;
alignas(CacheLine) bool StringOpen = false;
alignas(CacheLine) bool StringJustOpened = false;

namespace {

alignas(CacheLine) ListingLineSink Sink = QueueListingLine;

// What a token holds of the comment and string delimiters, found in one scan.
struct TokenMarks {
  bool Opens = false;   // "{" or "(*"
  bool Closes = false;  // "}" or "*)"
  bool Quote = false;   // "'"
};

// What each byte is to the scanner, one look-up for all 256 codes.
enum : uint8_t {
  ScanIdent = 0x01,      // continues an identifier: letters, digits, "_"
  ScanEndsRun = 0x02,    // ends a run of symbols: letters, digits, "#", "$", "'", ";", "{", "}"
  ScanStopsText = 0x04,  // ends a run of comment or string text: "}" and "'"
  ScanMark = 0x08,       // may be part of a comment or string delimiter: { } ' ( * )
};
constexpr std::array<uint8_t, 256> BuildScanTable() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 128; ++c) {
    const uint8_t cls = CharClass[static_cast<std::size_t>(c)];
    if ((cls & (ClassLower | ClassUpper | ClassDigit)) != 0) t[static_cast<std::size_t>(c)] |= ScanIdent | ScanEndsRun;
  }
  t['_'] |= ScanIdent;
  for (char c : {'#', '$', '\'', ';', '{', '}'}) t[static_cast<unsigned char>(c)] |= ScanEndsRun;
  for (char c : {'}', '\''}) t[static_cast<unsigned char>(c)] |= ScanStopsText;
  for (char c : {'{', '}', '\'', '(', '*', ')'}) t[static_cast<unsigned char>(c)] |= ScanMark;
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

// The capitalised form of the last token of program text, and whether it is reserved, for the
// cross reference of the same token.
alignas(CacheLine) String255 TokenWord;
alignas(CacheLine) bool TokenReserved = false;

void StartListingLine(int32_t lineNo) {
  if (!AtLineStart) return;
  AtLineStart = false;
  BuildLinePrefix(LineBuffer, lineNo);
}

}  // namespace

void SetListingLineSink(ListingLineSink sink) { Sink = sink ? sink : QueueListingLine; }

ListingLineSink CurrentListingLineSink() { return Sink; }

void ResetLineFormatter() {
  LineBuffer.Clear();
  AtLineStart = true;
  CommentOpen = false;
  StringOpen = false;
  StringJustOpened = false;
}

void StripLeadingBlanks(String255& text) {
  std::size_t n = 0;
  while (n < text.Length() && IsWhiteSpace(text[n])) ++n;
  if (n != 0) DeleteStr(text, 1, n);
}

std::string_view NextToken(const String255& line, std::size_t& position, bool& isIdentifier,
                           bool inCommentOrString) {
  const std::size_t len = line.Length();
  std::size_t i = position - 1;  // 0-based scan index
  const std::size_t start = i;
  isIdentifier = false;
  auto at = [&](std::size_t j) { return j < len ? line[j] : '\0'; };
  auto digits = [&] {
    while (i < len && IsDigit(line[i])) ++i;
  };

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
      ++i;
      while (i < len && IsHexDigit(line[i])) ++i;
    } else if (c == '#' || IsDigit(c)) {
      if (c == '#') ++i;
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
    } else {
      while (i < len && (ScanOf(line[i]) & ScanEndsRun) == 0) ++i;
    }
  }
  position = i + 1;
  return std::string_view(line.Data() + start, i - start);
}

namespace {

bool ProcessMarkedToken(std::string_view token, const TokenMarks& marks, int32_t lineNo,
                        std::string_view fileName) {
  if (!CommentOpen && !StringOpen) {
    if (marks.Opens) {
      CommentOpen = true;
    } else if (marks.Quote) {
      StringOpen = true;
      StringJustOpened = true;
    }
  }

  String255& word = TokenWord;
  word.Clear();
  TrackedWord tracked{std::string_view(), 0};
  if (CommentOpen || StringOpen) {
    StartListingLine(lineNo);
    LineBuffer.Append(token);
  } else {
    const std::size_t length = token.size() < word.Capacity ? token.size() : word.Capacity;
    char* up = word.Data();
    for (std::size_t i = 0; i < length; ++i) up[i] = UpCase(token[i]);
    word.SetLength(length);
    const bool reserved = IsReservedCapitalised(word.View());
    TokenReserved = reserved;
    tracked = TrackWord(word.View());
    StructureBeforeText(tracked, lineNo, fileName);
    StartListingLine(lineNo);
    const bool bold = reserved && Settings.Bold;
    const bool underline = reserved && Settings.Underline;
    if (bold) LineBuffer.Append(BoldOn.View());
    if (underline) LineBuffer.Append(UnderlineOn.View());
    if (reserved && Settings.Capitalize) {
      LineBuffer.Append(word.View());
    } else if (reserved && Settings.LowerCase) {
      // A reserved word has at most 20 characters.
      char low[ReservedWord::Capacity];
      for (std::size_t i = 0; i < token.size(); ++i) low[i] = LowCase(token[i]);
      LineBuffer.Append(std::string_view(low, token.size()));
    } else {
      LineBuffer.Append(token);
    }
    if (bold) LineBuffer.Append(BoldOff.View());
    if (underline) LineBuffer.Append(UnderlineOff.View());
    StructureAfterText(tracked);
  }

  if (CommentOpen) {
    if (marks.Closes) CommentOpen = false;
  } else if (StringOpen && !StringJustOpened) {
    if (marks.Quote) StringOpen = false;
  }
  StringJustOpened = false;
  StructureTokenDone(tracked);
  return CommentOpen || StringOpen;
}

}  // namespace

bool ProcessToken(std::string_view token, int32_t lineNo, std::string_view fileName) {
  return ProcessMarkedToken(token, ScanMarks(token), lineNo, fileName);
}

void FinishLine() {
  Sink(LineBuffer.View());
  AtLineStart = true;
}

void FormatEmptyLine(int32_t lineNo) {
  String255 prefix;
  BuildLinePrefix(prefix, lineNo);
  Sink(prefix.View());
  AtLineStart = true;
}

void FormatLine(const String255& line, int32_t lineNo, std::string_view fileName) {
  bool mode = false;
  if (line.Length() >= 7 && line[0] == '{') {
    ShortString<7> head(line.View().substr(0, 7));
    UpperCaseStr(head);
    if (head == std::string_view("{.PAGE}")) {
      Sink(line.View());
      return;
    }
  }
  // The scan starts behind the leading blanks instead of deleting them: tokens only look ahead.
  std::size_t blanks = 0;
  while (blanks < line.Length() && IsWhiteSpace(line[blanks])) ++blanks;
  if (blanks == line.Length()) {
    FormatEmptyLine(lineNo);
    return;
  }
  // Only a line with a tab is copied, since its expansion counts columns from the new start.
  const String255* text = &line;
  std::size_t position = blanks + 1;
  String255 expanded;
  if (std::memchr(line.Data() + blanks, '\t', line.Length() - blanks) != nullptr) {
    ExpandTabs(expanded, line.View().substr(blanks), Settings.TabSize);
    text = &expanded;
    position = 1;
  }
  bool isIdentifier = false;
  while (position <= text->Length()) {
    std::string_view token = NextToken(*text, position, isIdentifier, mode);
    // An identifier holds no delimiter: its bytes need no second look.
    mode = ProcessMarkedToken(token, isIdentifier ? TokenMarks{} : ScanMarks(token), lineNo, fileName);
    // An identifier after which no comment or string is open was program text, so
    // ProcessMarkedToken has already capitalised it and asked whether it is reserved.
    if (!mode && isIdentifier && Settings.CrossReference)
      AddCapitalisedIdentifier(TokenWord.View(), TokenReserved, lineNo);
  }
  FinishLine();
}
