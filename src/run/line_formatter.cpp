#include "run/line_formatter.h"

#include "listing/listing_writer.h"
#include "listing/xref.h"
#include "run/block_structure.h"
#include "settings/settings.h"
#include "text/strings.h"
#include "words/reserved_words.h"

String255 LineBuffer;
bool AtLineStart = true;
bool CommentOpen = false;
bool StringOpen = false;
bool StringJustOpened = false;

namespace {

ListingLineSink Sink = WriteListingLine;

bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}
bool Contains(std::string_view s, char c) { return s.find(c) != std::string_view::npos; }

bool IsIdentChar(char c) { return IsLetterOrDigit(c) || c == '_'; }

// Characters that end a symbol run.
bool EndsSymbolRun(char c) {
  return IsLetterOrDigit(c) || c == '#' || c == '$' || c == '\'' || c == ';' || c == '{' ||
         c == '}';
}

void StartListingLine(int32_t lineNo) {
  if (!AtLineStart) return;
  AtLineStart = false;
  LineBuffer = LinePrefix(lineNo);
}

}  // namespace

void SetListingLineSink(ListingLineSink sink) { Sink = sink ? sink : WriteListingLine; }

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
      while (i < len && line[i] != '}' && line[i] != '\'') ++i;
    }
  } else {
    char c = line[i];
    if (IsLetter(c) || c == '_') {
      isIdentifier = true;
      while (i < len && IsIdentChar(line[i])) ++i;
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
      while (i < len && !EndsSymbolRun(line[i])) ++i;
    }
  }
  position = i + 1;
  return std::string_view(line.Data() + start, i - start);
}

bool ProcessToken(std::string_view token, int32_t lineNo, std::string_view fileName) {
  if (!CommentOpen && !StringOpen) {
    if (Contains(token, '{') || Contains(token, "(*")) {
      CommentOpen = true;
    } else if (Contains(token, '\'')) {
      StringOpen = true;
      StringJustOpened = true;
    }
  }

  String255 word;
  if (CommentOpen || StringOpen) {
    StartListingLine(lineNo);
    LineBuffer.Append(token);
  } else {
    word.Assign(token);
    UpperCaseStr(word);
    const bool reserved = IsReservedWord(token);
    String255 shown(token);
    if (reserved && Settings.Capitalize)
      shown = word;
    else if (reserved && Settings.LowerCase)
      LowerCaseStr(shown);
    StructureBeforeText(word, lineNo, fileName);
    StartListingLine(lineNo);
    const bool bold = reserved && Settings.Bold;
    const bool underline = reserved && Settings.Underline;
    if (bold) LineBuffer.Append(BoldOn.View());
    if (underline) LineBuffer.Append(UnderlineOn.View());
    LineBuffer.Append(shown.View());
    if (bold) LineBuffer.Append(BoldOff.View());
    if (underline) LineBuffer.Append(UnderlineOff.View());
    StructureAfterText(word);
  }

  if (CommentOpen) {
    if (Contains(token, '}') || Contains(token, "*)")) CommentOpen = false;
  } else if (StringOpen && !StringJustOpened) {
    if (Contains(token, '\'')) StringOpen = false;
  }
  StringJustOpened = false;
  StructureTokenDone(word);
  return CommentOpen || StringOpen;
}

void FinishLine() {
  Sink(LineBuffer.View());
  AtLineStart = true;
}

void FormatEmptyLine(int32_t lineNo) {
  Sink(LinePrefix(lineNo).View());
  AtLineStart = true;
}

void FormatLine(String255 line, int32_t lineNo, std::string_view fileName) {
  bool mode = false;
  if (line.Length() >= 7) {
    ShortString<7> head(line.View().substr(0, 7));
    UpperCaseStr(head);
    if (head == std::string_view("{.PAGE}")) {
      Sink(line.View());
      return;
    }
  }
  StripLeadingBlanks(line);
  if (line.Empty()) {
    FormatEmptyLine(lineNo);
    return;
  }
  ExpandTabs(line, line.View(), Settings.TabSize);
  std::size_t position = 1;
  bool isIdentifier = false;
  while (position <= line.Length()) {
    std::string_view token = NextToken(line, position, isIdentifier, mode);
    mode = ProcessToken(token, lineNo, fileName);
    if (!mode && isIdentifier && Settings.CrossReference) AddIdentifier(token, lineNo);
  }
  FinishLine();
}
