/*
 * Checks how source lines are cut into tokens, recased, emphasised, prefixed and marked with
 * spans, in the classic and the modern dialect. Most tests feed lines to the shared Formatter and
 * compare the listing with one written out by hand. Two others compare it with a second way to the
 * same result: a formatter working token by token, and the lexer's separate steps. Comments and
 * strings carry over from line to line, so the order of the lines within a case is part of the
 * case. Settings and the span switch outlive a single call, so a test sets what it needs and turns
 * the spans off again.
 */
#include "run/line_formatter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/prefix.h"
#include "run/run_test_support.h"
#include "settings/session.h"
#include "text/strings.h"

namespace {

// Owns a copy of its text, because NextToken returns a view into a line that is gone when Tokens
// returns.
struct Token {
  std::string Text;
  bool Identifier;
  bool operator==(const Token&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Token& t) {
  return os << '"' << t.Text << '"' << (t.Identifier ? " (identifier)" : "");
}

// Cuts the whole text with one scanner: commentMode is the same for all tokens, so a quote or
// brace does not switch it as it would in a listing. Positions are 1-based, hence the start at 1
// and the loop up to and including Length.
std::vector<Token> Tokens(std::string_view text, bool commentMode = false) {
  String255 line(text);
  std::vector<Token> out;
  std::size_t pos = 1;
  while (pos <= line.Length()) {
    // Starts as true, so a false in the result must have been written by NextToken.
    bool ident = true;
    std::string_view t = NextToken(line, pos, ident, commentMode);
    out.push_back({std::string(t), ident});
  }
  return out;
}

struct TokenCase {
  const char* Text;
  std::vector<Token> Expected;
  bool CommentMode = false;
};

class NextTokenTest : public testing::TestWithParam<TokenCase> {};

TEST_P(NextTokenTest, CutsTheLineIntoTokens) {
  EXPECT_EQ(Tokens(GetParam().Text, GetParam().CommentMode), GetParam().Expected)
      << "text: " << GetParam().Text;
}

// Blanks and symbols run together (" := "), while braces and quotes are cut off on their own. A
// number takes one full stop, so "1..10" gives "1.", "." and "10", and its exponent may have a
// sign, so "2e+5y" gives "2e+5" and "y". An underscore begins a word in "_x1" but stays with the
// symbols before it in "(_". Bytes above 127 count as symbols.
INSTANTIATE_TEST_SUITE_P(
    Cases, NextTokenTest,
    testing::Values(
        TokenCase{"x := $FF + #13 + 1.5E-3;",
                  {{"x", true},
                   {" := ", false},
                   {"$FF", false},
                   {" + ", false},
                   {"#13", false},
                   {" + ", false},
                   {"1.5E-3", false},
                   {";", false}}},
        TokenCase{"1..10", {{"1.", false}, {".", false}, {"10", false}}},
        TokenCase{"#$1B", {{"#", false}, {"$1B", false}}},
        TokenCase{"Foo(_Bar)", {{"Foo", true}, {"(_", false}, {"Bar", true}, {")", false}}},
        TokenCase{"_x1:=2e+5y", {{"_x1", true}, {":=", false}, {"2e+5", false}, {"y", true}}},
        TokenCase{"3.e$", {{"3.e", false}, {"$", false}}},
        TokenCase{"{a}'b';",
                  {{"{", false},
                   {"a", true},
                   {"}", false},
                   {"'", false},
                   {"b", true},
                   {"'", false},
                   {";", false}}},
        TokenCase{"a\x80\x81\tb", {{"a", true}, {"\x80\x81\t", false}, {"b", true}}},
        // Comment-or-string text: runs up to a closing brace or a quote, which stand alone.
        TokenCase{
            "begin x}'y", {{"begin x", false}, {"}", false}, {"'", false}, {"y", false}}, true}));

class FormatLineTest : public testing::Test {
 protected:
  // With both kinds of numbering off, the expected lines are the bare text; tests about the prefix
  // turn them on again.
  void SetUp() override {
    StartCapturedRun();
    UseReservedWords(dir_, PascalWords);
    Settings().LineNumbers = false;
    Settings().IndentationNumbering = false;
  }
  TempDir dir_;
};

// Words are matched whole, so "Beginning" keeps its case although it starts with a reserved word.
// With both recasing settings off, the reserved words stay as written too.
TEST_F(FormatLineTest, RecasesReservedWordsOnly) {
  EXPECT_EQ(FormatLines({"begin Beginning eNd"}), std::vector<std::string>{"BEGIN Beginning END"});
  Settings().Capitalize = false;
  Settings().LowerCase = true;
  EXPECT_EQ(FormatLines({"BEGIN Beginning End"}), std::vector<std::string>{"begin Beginning end"});
  Settings().LowerCase = false;
  EXPECT_EQ(FormatLines({"BEGIN Beginning End"}), std::vector<std::string>{"BEGIN Beginning End"});
}

// The off codes come in the same order as the on codes, bold before underline, so the pairs
// overlap instead of nesting. Which pairs appear is decided by the settings: a code that stays set
// in the options is left out once its setting is off.
TEST_F(FormatLineTest, EmphasisCodesInTheirOrder) {
  Options().BoldOn = "<B>";
  Options().BoldOff = "</B>";
  Options().UnderlineOn = "<U>";
  Options().UnderlineOff = "</U>";
  Settings().Bold = true;
  Settings().Underline = true;
  EXPECT_EQ(FormatLines({"x end"}), std::vector<std::string>{"x <B><U>END</B></U>"});
  Settings().Underline = false;
  EXPECT_EQ(FormatLines({"end"}), std::vector<std::string>{"<B>END</B>"});
  Settings().Bold = false;
  EXPECT_EQ(FormatLines({"end"}), std::vector<std::string>{"END"});
}

// For a document each line comes with its spans: the codes, the emphasised words (also when
// the printer has no codes) and the identifiers the cross reference records; the bytes are
// those of the text listing.
std::vector<std::string> SpannedLines;
// A sink for the renderer: adds the line followed by its spans, each as its text in brackets and
// the letters of its marks. It reads the spans from Formatter.Render, so it works only as that
// renderer's sink, while the line's spans are current. The letter c stands for a printer code as
// well as for a comment.
void CaptureSpanned(std::string_view line) {
  std::size_t count = 0;
  const LineSpan* spans = Formatter.Render.Spans(count);
  std::string out(line);
  for (std::size_t i = 0; i < count; ++i) {
    out += " [" + std::string(line.substr(spans[i].From, spans[i].Length)) + "]";
    if ((spans[i].Marks & SpanCode) != 0) out += "c";
    if ((spans[i].Marks & SpanBold) != 0) out += "b";
    if ((spans[i].Marks & SpanUnderline) != 0) out += "u";
    if ((spans[i].Marks & SpanIdentifier) != 0) out += "i";
    // The kind's value is the index into the letters, so they must stand in the order of TextKind.
    if (SpanKind(spans[i].Marks) != TextKind::None)
      out += "?csdn"[static_cast<std::size_t>(SpanKind(spans[i].Marks))];
  }
  SpannedLines.push_back(out);
}

TEST_F(FormatLineTest, SpansOfADocument) {
  struct Case {
    bool Bold, Underline, Codes;
    std::string Line, Expected;
  };
  // The second case has no codes, yet its words still get their b spans. The words e1 and E get no
  // identifier span, unlike x1 and Count. In the fourth case both emphases are off, so END has no
  // span although the codes are set.
  const std::vector<Case> cases = {
      {true, true, true, "x1 := e1; end {end} 'y'",
       "x1 := e1; <B><U>END</B></U> {end} 'y' [x1]i [<B><U>]c [END]bu [</B></U>]c [{end}]c ['y']s"},
      {true, false, false, "begin Count end", "BEGIN Count END [BEGIN]b [Count]i [END]b"},
      {false, true, true, "if a then",
       "<U>IF</U> a <U>THEN</U> [<U>]c [IF]u [</U>]c [a]i [<U>]c [THEN]u [</U>]c"},
      {false, false, true, "end E", "END E"},
      {true, false, false, "x[1] := $F", "x[1] := $F [x]i [1]n [$F]n"},
  };
  Formatter.SetSpans(true);
  for (const Case& c : cases) {
    Options().BoldOn = c.Codes ? "<B>" : "";
    Options().BoldOff = c.Codes ? "</B>" : "";
    Options().UnderlineOn = c.Codes ? "<U>" : "";
    Options().UnderlineOff = c.Codes ? "</U>" : "";
    Settings().Bold = c.Bold;
    Settings().Underline = c.Underline;
    SpannedLines.clear();
    Formatter.Render.SetSink(CaptureSpanned);
    Formatter.Format(String255(c.Line), 1, "MAIN.PAS");
    Formatter.Format(String255(""), 2, "MAIN.PAS");  // an empty line has none
    // Stops the test here if a line is missing, as the checks below index both entries.
    ASSERT_EQ(SpannedLines.size(), 2u);
    EXPECT_EQ(SpannedLines[0], c.Expected);
    EXPECT_EQ(SpannedLines[1].find('['), std::string::npos) << c.Line;
  }
  Formatter.SetSpans(false);
}

// In the classic dialect comment text is one token up to a brace or a quote, and a closer inside
// it takes effect after the whole token. In "(* note *) and" the token " note *) and" is listed as
// written and then closes the comment, so "and" stays small but the next line is program text. In
// "(* a } and" the brace stands alone and closes the comment before "and", which becomes AND. A
// doubled quote closes the string and opens it again.
TEST_F(FormatLineTest, CommentsAndStringsAreListedAsWritten) {
  EXPECT_EQ(FormatLines({
                "{ and } and",
                "(* note *) and",
                "s := 'and'; 'It''s' and",
                "{ don't } and",
                "s := '{'; and",
                "(* a } and",
                "{ a *) and",
                "and",
            }),
            (std::vector<std::string>{
                "{ and } AND",
                "(* note *) and",
                "s := 'and'; 'It''s' AND",
                "{ don't } AND",
                "s := '{'; AND",
                "(* a } AND",
                "{ a *) and",
                "AND",
            }));
  EXPECT_FALSE(Formatter.Lex.State().CommentOpen);
  EXPECT_FALSE(Formatter.Lex.State().StringOpen);
}

// The symbols " (*) " are one token that holds both an opener and a closer sharing the star. The
// comment opens and closes within it, so the word behind it is program text.
TEST_F(FormatLineTest, OpenAndCloseInOneToken) {
  EXPECT_EQ(FormatLines({"x (*) end", "end"}), (std::vector<std::string>{"x (*) END", "END"}));
}

TEST_F(FormatLineTest, CommentAndStringCarryOverLines) {
  EXPECT_EQ(
      FormatLines({"x { begin", "begin end", "end } end", "s := 'abc", "end'; end"}),
      (std::vector<std::string>{"x { begin", "begin end", "end } END", "s := 'abc", "end'; END"}));
}

// Tab stops are counted from the first character left after the blanks in front are removed. With
// a tab size of 5, "a" is filled up to 5 columns with 4 blanks; "ab" and two tabs reach 10 with 3
// + 5 = 8 blanks; "abcde" already ends at a stop, so its tab gives 5 more.
TEST_F(FormatLineTest, IndentationReplacedAndTabsExpanded) {
  Settings().TabSize = 5;
  EXPECT_EQ(
      FormatLines({"\t   a\tb", "ab\t\tc", "abcde\tf"}),
      (std::vector<std::string>{"a" + std::string(4, ' ') + "b", "ab" + std::string(8, ' ') + "c",
                                "abcde" + std::string(5, ' ') + "f"}));
}

// The lines are numbered from 7. The page marker's line has no prefix but uses up its number, so
// the next one shows 8. Lines of nothing but blanks still get their prefix, with the blanks at its
// end.
TEST_F(FormatLineTest, PageMarkerAndEmptyLines) {
  Settings().LineNumbers = true;
  Settings().IndentationNumbering = true;
  EXPECT_EQ(FormatLines({"{.page} anything", "  {.PAGE}", " \t ", ""}, 7),
            (std::vector<std::string>{"{.page} anything", "     8  0  {.PAGE}", "     9  0  ",
                                      "    10  0  "}));
}

// The limit holds for the listed line, prefix included: the number takes 7 characters, which
// leaves 248 of the 255. The second line has 250 + 4 = 254 characters, so its last word is still
// whole and is recased.
TEST_F(FormatLineTest, LongLinesAreCutAt255) {
  std::string text(255, 'x');
  Settings().LineNumbers = true;
  std::vector<std::string> out = FormatLines({text});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], "     1 " + text.substr(0, 248));
  Settings().LineNumbers = false;
  out = FormatLines({std::string(250, 'y') + " end"});
  EXPECT_EQ(out[0], std::string(250, 'y') + " END");
}

// The formatter of the classic dialect written token by token, rule for rule, with a state of
// its own (the tracker's is shared): the reference that FormatLine, cut into its stages, must
// agree with.
struct ReferenceFormatter {
  // The listed line as built so far. FormatLine does not clear it; the prefix built at the next
  // line's first token starts it again.
  String255 LineBuffer;
  PrefixBuilder Prefix;
  bool AtLineStart = true;
  bool CommentOpen = false;
  bool StringOpen = false;
  // Set while the token that opened a string is being handled: that token holds a quote itself and
  // would otherwise close the string at once.
  bool StringJustOpened = false;
  std::vector<std::string> Lines;

  // Builds the prefix at the line's first token and does nothing for the later ones. For program
  // text it is called after BeforeText, so the prefix is taken once the tracker has seen the first
  // word.
  void StartLine(int32_t n) {
    if (!AtLineStart) return;
    AtLineStart = false;
    Prefix.Build(LineBuffer, n, Formatter.Track.CurrentPrefix());
  }
  // True when, after the token, the text is inside a comment or a string literal.
  bool ProcessToken(std::string_view token, int32_t n) {
    auto holds = [&](std::string_view s) { return token.find(s) != std::string_view::npos; };
    // Openers count in program text alone, so a quote in a comment or a brace in a string changes
    // nothing. A comment opener is looked for before a quote.
    if (!CommentOpen && !StringOpen) {
      if (holds("{") || holds("(*")) {
        CommentOpen = true;
      } else if (holds("'")) {
        StringOpen = true;
        StringJustOpened = true;
      }
    }
    std::string word;  // the empty word for comment and string text
    TrackedWord tracked{std::string_view(), 0};
    if (CommentOpen || StringOpen) {
      StartLine(n);
      LineBuffer.Append(token);
    } else {
      // Only a to z are changed, so bytes above 127 pass through as they are.
      for (char c : token) word += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
      const bool reserved = IsReservedWord(ReservedWords(), token);
      std::string shown(token);
      // Capitalize wins when both settings are on.
      if (reserved && Settings().Capitalize) {
        shown = word;
      } else if (reserved && Settings().LowerCase) {
        for (char& c : shown) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
      }
      // The tracker gets the word in capitals whatever case is listed, so the recasing settings
      // cannot change what it follows.
      tracked = TrackWord(word);
      Formatter.Track.BeforeText(tracked, n, "MAIN.PAS");
      StartLine(n);
      if (reserved && Settings().Bold) LineBuffer.Append(Options().BoldOn.View());
      if (reserved && Settings().Underline) LineBuffer.Append(Options().UnderlineOn.View());
      LineBuffer.Append(shown);
      if (reserved && Settings().Bold) LineBuffer.Append(Options().BoldOff.View());
      if (reserved && Settings().Underline) LineBuffer.Append(Options().UnderlineOff.View());
      Formatter.Track.AfterText(tracked);
    }
    // Closers are looked for after the token has been listed, so the closer itself still counts as
    // comment or string text. Either closer ends a comment, whichever opener began it. A comment
    // may close in the token that opened it, as "(*)" does; a string may not.
    if (CommentOpen) {
      if (holds("}") || holds("*)")) CommentOpen = false;
    } else if (StringOpen && !StringJustOpened) {
      if (holds("'")) StringOpen = false;
    }
    StringJustOpened = false;
    // Called for comment and string text too, with the empty word, unlike BeforeText and
    // AfterText.
    Formatter.Track.TokenDone(tracked);
    return CommentOpen || StringOpen;
  }
  // Removes the blanks in front but neither expands tabs nor knows the page marker, so the lines
  // compared must hold neither.
  void FormatLine(std::string_view text, int32_t n) {
    std::size_t blanks = 0;
    while (blanks < text.size() && IsWhiteSpace(text[blanks])) ++blanks;
    const String255 line(text.substr(blanks));
    // An empty line is its prefix alone. No token is handled, so an open comment or string stays
    // open across it.
    if (line.Empty()) {
      String255 prefix;
      Prefix.Build(prefix, n, Formatter.Track.CurrentPrefix());
      Lines.emplace_back(prefix.View());
      AtLineStart = true;
      return;
    }
    std::size_t position = 1;
    // Starts as false on each line even when a comment is carried over, so the first token is cut
    // as program text. In a carried comment the line "*) x" therefore gives "*) " first, which
    // closes the comment, and x is program text again.
    bool mode = false;
    bool identifier = false;
    while (position <= line.Length()) {
      mode = ProcessToken(NextToken(line, position, identifier, mode), n);
    }
    Lines.emplace_back(LineBuffer.View());
    AtLineStart = true;
  }
};

TEST_F(FormatLineTest, TheStagesListWhatTheReferenceLists) {
  // The lines leave a comment open after "{ a" and a string open after "'it''s", and put lines
  // without text between statements. In "(* note *) begin x" the word begin is comment text, so
  // the tracker does not see it. In the line with "(* *)" inside braces the inner closer already
  // ends the comment, and the brace after it is a plain symbol.
  const std::vector<std::string> lines = {
      "program p; uses crt;",
      "type r = record a: integer; case b: byte of 0: (c: char); end;",
      "var x: integer;",
      "procedure Show(x: integer);",
      "begin",
      "  if x then begin { a",
      "end } x := 'it''s",
      "end';",
      "",
      "   ",
      "  repeat x := x + 1 until x",
      "  case x of 1: ; end;",
      "if a then x else if b then y else z;",
      "(* note *) begin x",
      "{ open (* *) closed by } end",
      "end.",
  };
  struct WordCase {
    bool Capitalize, LowerCase, Bold, Underline;
  };
  for (const WordCase& o : {WordCase{true, false, false, false}, WordCase{false, true, true, true},
                            WordCase{false, false, true, false}}) {
    // Applied after each StartCapturedRun, so that both passes run under the same settings.
    auto set = [&] {
      Settings().LineNumbers = true;
      Settings().IndentationNumbering = true;
      Settings().Capitalize = o.Capitalize;
      Settings().LowerCase = o.LowerCase;
      Settings().Bold = o.Bold;
      Settings().Underline = o.Underline;
      Options().BoldOn = "<B>";
      Options().BoldOff = "</B>";
      Options().UnderlineOn = "<U>";
      Options().UnderlineOff = "</U>";
    };
    StartCapturedRun();
    set();
    const std::vector<std::string> staged = FormatLines(lines);
    // The reference uses the same tracker as the staged pass, so it needs a new start; otherwise
    // it would begin with the blocks and line state the first pass left behind.
    StartCapturedRun();
    set();
    ReferenceFormatter reference;
    int32_t n = 1;
    for (const std::string& l : lines) reference.FormatLine(l, n++);
    EXPECT_EQ(staged, reference.Lines) << o.Capitalize << o.LowerCase << o.Bold << o.Underline;
  }
}

// Lines go through the formatter once for each dialect. Classic and Modern hold one expected entry
// for each line: the listed text in the first test that uses them, the marked spans in the second.
struct DialectCase {
  const char* What;
  std::vector<std::string> Lines;
  std::vector<std::string> Classic;
  std::vector<std::string> Modern;
};

// The same lines in both dialects: what changes in the modern one and what stays.
TEST_F(FormatLineTest, TheModernDialectsCommentsAndStrings) {
  // The classic dialect knows no // comment, so the quote in "don't" opens a string that swallows
  // the next line's "end", and the brace in "// { end" opens a comment that does the same. Its
  // strings run on into the next line, where the modern dialect ends them with the line. In "(* a
  // } end" the brace closes the classic comment at once, while the modern one lasts until the "*)"
  // of the second line.
  const DialectCase cases[] = {
      {"an apostrophe in a // comment",
       {"x := 1; // don't end", "end"},
       {"x := 1; // don't end", "end"},
       {"x := 1; // don't end", "END"}},
      {"a // comment ends with its line",
       {"x := 1; // begin", "end"},
       {"x := 1; // BEGIN", "END"},
       {"x := 1; // begin", "END"}},
      {"// right behind a symbol",
       {"x:=1//end", "end"},
       {"x:=1//END", "END"},
       {"x:=1//end", "END"}},
      {"// in a string is no comment",
       {"s := '// x'; end"},
       {"s := '// x'; END"},
       {"s := '// x'; END"}},
      {"a string ends with its line",
       {"s := 'abc", "end; end"},
       {"s := 'abc", "end; end"},
       {"s := 'abc", "END; END"}},
      {"a brace comment is closed by a brace only",
       {"{ a *) end", "end } end"},
       {"{ a *) end", "END } END"},
       {"{ a *) end", "end } END"}},
      {"a (* comment is closed by *) only",
       {"(* a } end", "end *) end"},
       {"(* a } END", "END *) END"},
       {"(* a } end", "end *) END"}},
      {"(*) opens a comment",
       {"x (*) end", "end *) end"},
       {"x (*) END", "END *) END"},
       {"x (*) end", "end *) END"}},
      {"a brace in a // comment opens nothing",
       {"// { end", "end"},
       {"// { end", "end"},
       {"// { end", "END"}},
      {"a quote in a comment opens nothing",
       {"{ it's } end", "end"},
       {"{ it's } END", "END"},
       {"{ it's } END", "END"}},
      {"a stray closing brace is program text", {"} end"}, {"} END"}, {"} END"}},
  };
  for (const DialectCase& c : cases) {
    for (uint8_t dialect : {DialectClassic, DialectModern}) {
      // Both passes need a fresh start, because a case may end with a comment or string still
      // open, as "// { end" does in the classic dialect.
      StartCapturedRun();
      Settings().LineNumbers = false;
      Settings().IndentationNumbering = false;
      Settings().ConnectBeginEnd = false;
      Settings().Dialect = dialect;
      std::vector<std::string> out = FormatLines(c.Lines);
      // The prefix of a line inside a block is blanks; the text is what the case compares.
      for (std::string& line : out) line.erase(0, line.find_first_not_of(' '));
      EXPECT_EQ(out, dialect == DialectModern ? c.Modern : c.Classic)
          << c.What << (dialect == DialectModern ? " (modern)" : " (classic)");
    }
  }
}

// The kinds of text a document's line is given, as the spans of its text: c a comment, d a
// compiler directive, s a string (a character's code among them), n a number. Each line of a
// case is given as its kinds' spans; the lexical state goes on from line to line.
TEST_F(FormatLineTest, TheKindsOfTextInBothDialects) {
  // A span may join several tokens: the scanner cuts "#$1B" into "#" and "$1B", but both are one
  // string span. It may also be shorter than its token: "1." of "1..9" is marked as "1". A
  // directive needs its dollar sign right behind the opener, so "{ $x" is a comment. In the last
  // case the modern string ends with its line, so the quote after "cd" opens a new one that
  // reaches to the end.
  const DialectCase cases[] = {
      {"numbers, a range's full stop left out",
       {"x := 1 + $FF + 2.5e3 + 1..9 + a$;"},
       {"[1]n [$FF]n [2.5e3]n [1]n [9]n"},
       {"[1]n [$FF]n [2.5e3]n [1]n [9]n"}},
      {"character codes are strings, #$ too",
       {"c := #13#10 + #$1B;"},
       {"[#13#10]s [#$1B]s"},
       {"[#13#10]s [#$1B]s"}},
      {"a comment is one span, a quote in it too",
       {"x := 1; { a 'b' } y"},
       {"[1]n [{ a 'b' }]c"},
       {"[1]n [{ a 'b' }]c"}},
      {"directives of both openers",
       {"{$I a.inc} (*$R+*)"},
       {"[{$I a.inc} (*$R+*)]d"},
       {"[{$I a.inc}]d [(*$R+*)]d"}},
      {"a directive over two lines",
       {"{$IFDEF X", "Y} z := 0"},
       {"[{$IFDEF X]d", "[Y}]d [0]n"},
       {"[{$IFDEF X]d", "[Y}]d [0]n"}},
      {"a comment over two lines is no directive",
       {"{ $x", "y } 1"},
       {"[{ $x]c", "[y }]c [1]n"},
       {"[{ $x]c", "[y }]c [1]n"}},
      {"the classic (* comment runs to a brace or a quote",
       {"(* a *) b := 1"},
       {"[(* a *) b := 1]c"},
       {"[(* a *)]c [1]n"}},
      {"a comment opened inside a run of symbols begins at its opener",
       {"x := (* c *) 1", "f(1)(*$R-*)"},
       {"[(* c *) 1]c", "[1]n [(*$R-*)]d"},
       {"[(* c *)]c [1]n", "[1]n [(*$R-*)]d"}},
      {"doubled quotes, and // of the modern dialect",
       {"s := 'it''s' // x"},
       {"['it''s']s"},
       {"['it''s']s [// x]c"}},
      {"a string over two lines in the classic dialect only",
       {"s := 'ab", "cd' + 1"},
       {"['ab]s", "[cd']s [1]n"},
       {"['ab]s", "[' + 1]s"}},
  };
  for (const DialectCase& c : cases) {
    for (uint8_t dialect : {DialectClassic, DialectModern}) {
      StartCapturedRun();
      Settings().Dialect = dialect;
      // Without emphasis there are no spans for codes or reserved words; a code's letter c could
      // not be told from a comment's.
      Settings().Bold = false;
      Settings().Underline = false;
      Formatter.SetSpans(true);
      Formatter.Render.SetSink(CaptureSpanned);
      SpannedLines.clear();
      int32_t n = 1;
      for (const std::string& line : c.Lines) Formatter.Format(String255(line), n++, "MAIN.PAS");
      Formatter.SetSpans(false);
      std::vector<std::string> kinds;
      for (const std::string& line : SpannedLines) {
        // Only the spans of a kind; the identifiers' are the cross reference's.
        std::string spans;
        // Finds the spans by " [" and the next "]", so the source lines of the cases must hold no
        // brackets of their own.
        for (std::size_t at = line.find(" ["); at != std::string::npos;
             at = line.find(" [", at + 1)) {
          const std::size_t close = line.find(']', at);
          // The character behind the bracket is the span's first letter. A blank or the line's end
          // there means no mark, and i an identifier.
          if (close + 1 < line.size() && line[close + 1] != ' ' && line[close + 1] != 'i') {
            if (!spans.empty()) spans += ' ';
            // Takes the bracketed text with its one letter: for " [$FF]n" at is 0 and close is 5,
            // so six characters from 1 give "[$FF]n".
            spans += line.substr(at + 1, close - at + 1);
          }
        }
        kinds.push_back(spans);
      }
      EXPECT_EQ(kinds, dialect == DialectModern ? c.Modern : c.Classic)
          << c.What << (dialect == DialectModern ? " (modern)" : " (classic)");
    }
  }
}

// The names are taken from the tokens' flags, as the identifier list stays empty with the cross
// reference off. The lines belong together: the string opened before c ends with its line, so d
// counts, while the comments opened in front of e and h go on into the next line and hide f and i.
TEST_F(FormatLineTest, ModernCommentsAndStringsHoldNoIdentifiers) {
  Settings().Dialect = DialectModern;
  Settings().CrossReference = false;
  std::vector<std::string> names;
  static LexedLine lexed;
  for (const char* line : {"a // b", "'c", "d { e", "f } g (* h", "i *) j"}) {
    Formatter.Lex.LexLine(line, lexed);
    std::size_t at = 0;
    for (std::size_t i = 0; i < lexed.Count; ++i) {
      if ((lexed.Flags[i] & TokenIsIdentifier) != 0)
        names.emplace_back(lexed.Text.View().substr(at, lexed.Lengths[i]));
      // Tokens are stored by length alone, so the start of each is the sum of the lengths before
      // it and must move on for tokens that are no identifiers too.
      at += lexed.Lengths[i];
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a", "d", "g", "j"}));
}

// The lexed line lists the identifiers of program text for the index, in capitals with their
// hashes: not the reserved words, nor the words of comments and strings; the classic dialect's
// lexer leaves a number's letters (E1) to the index, the modern dialect's leaves them out.
TEST_F(FormatLineTest, TheLexedLineListsItsIdentifiers) {
  static LexedLine lexed;
  for (uint8_t dialect : {DialectClassic, DialectModern}) {
    StartCapturedRun();
    Settings().CrossReference = true;
    Settings().Dialect = dialect;
    std::vector<std::string> names;
    for (const char* line : {"x1 := Foo + e1; { bar } 'baz' begin Qr", "end. Fin{", "} x"}) {
      Formatter.Lex.LexLine(line, lexed);
      for (std::size_t i = 0; i < lexed.IdentifierCount; ++i) {
        const LineIdentifier& id = lexed.Identifiers[i];
        // Start counts from the beginning of Upper, which the next LexLine fills anew; the name is
        // therefore copied before the loop goes on.
        const std::string_view name(lexed.Upper + id.Start, id.Length);
        EXPECT_EQ(id.Hash, IdentifierHash(name.data(), name.size())) << name;
        names.emplace_back(name);
      }
    }
    if (dialect == DialectClassic)
      EXPECT_EQ(names, (std::vector<std::string>{"X1", "FOO", "E1", "QR", "FIN", "X"}));
    else
      EXPECT_EQ(names, (std::vector<std::string>{"X1", "FOO", "QR", "FIN", "X"}));
  }
  // With the cross reference off the list stays empty, though the line holds two names.
  Settings().CrossReference = false;
  Formatter.Lex.LexLine("x := y", lexed);
  EXPECT_EQ(lexed.IdentifierCount, 0u);
}

// Lexer::Lex cuts, flags and capitalises every line as CutTokens and CapitaliseTokens do one
// after the other (the kinds of text among the flags for a document, none for the text
// listing), the comment, string and directive state carried from line to line included; the words
// looked up are those of a table that also holds a symbol and a number.
TEST_F(FormatLineTest, TheOnePassLexerAgreesWithItsSteps) {
  // Adding "<>" and "1E5" shows whether both ways also look up tokens that are not identifiers, as
  // in "if a<>b then 1e5".
  UseReservedWords(dir_, std::string(PascalWords) + "<>\n1E5\n");
  Settings().CrossReference = false;
  const char* const lines[] = {
      "x := $ff + #13 + 1.5e-3; if a<>b then 1e5",
      "{ open comment (* nested",
      "still } after_close 'str",
      "ing' end. (* x *) y",
      "(*) z *) begin_ (*comment*)",
      "'it''s' + '' + ''''",
      "a'b{c}d'e",
      "}{'",
      "record N\xC3\x91me\x80x _under_score_ E1 e2 E eE1 Ee",
      "(*",
      "*)*)(**)",
      "'unterminated (* {",
      "} * ) ( * )",
      "end;;;;begin",
      "0123456789abcdefABCDEF_xyz;",
      "\tdo\t{\t}\tof",
      "{$I x} #$1B#13 x:=(*$R+*) {$IFDEF",
      "Y} (*$",
      "*) #",
  };
  static LexedLine stepped;
  static LexedLine onePass;
  // For a document with the kinds of text, for the text listing without them.
  for (const bool kinds : {true, false}) {
    // Both rounds start with no comment or string open; the last line of the first would otherwise
    // set the start of the second.
    Formatter.Reset();
    Formatter.SetSpans(kinds);
    // Without kinds the one-pass lexer leaves the kind bits clear, so they are masked out of the
    // stepped flags before the two are compared.
    const uint8_t kept = kinds ? 0xFF : static_cast<uint8_t>(~TokenKindMask);
    for (const char* text : lines) {
      // Each line is lexed twice from the same state. The state before the first lexing is kept
      // here and put back before the second, whose end state must then match the first's.
      const bool comment = Formatter.Lex.State().CommentOpen;
      const bool string = Formatter.Lex.State().StringOpen;
      const bool directive = Formatter.Lex.State().DirectiveOpen;
      PrepareLine(text, stepped);
      Formatter.Lex.CutTokens(stepped);
      CapitaliseTokens(stepped.Text.View(), stepped);
      const bool commentAfter = Formatter.Lex.State().CommentOpen;
      const bool stringAfter = Formatter.Lex.State().StringOpen;
      const bool directiveAfter = Formatter.Lex.State().DirectiveOpen;
      Formatter.Lex.State().CommentOpen = comment;
      Formatter.Lex.State().StringOpen = string;
      Formatter.Lex.State().DirectiveOpen = directive;
      PrepareLine(text, onePass);
      Formatter.Lex.Lex(onePass);
      EXPECT_EQ(Formatter.Lex.State().CommentOpen, commentAfter) << text;
      EXPECT_EQ(Formatter.Lex.State().StringOpen, stringAfter) << text;
      if (kinds) EXPECT_EQ(Formatter.Lex.State().DirectiveOpen, directiveAfter) << text;
      // The directive state is compared only when kinds are wanted, so it is set to the stepped
      // value here and the next line starts alike in either round.
      Formatter.Lex.State().DirectiveOpen = directiveAfter;
      // The loop below reads both lists by the same index, so a different count ends the test.
      ASSERT_EQ(onePass.Count, stepped.Count) << text;
      std::size_t at = 0;
      for (std::size_t i = 0; i < stepped.Count; ++i) {
        const std::size_t n = stepped.Lengths[i];
        EXPECT_EQ(onePass.Lengths[i], n) << text << " token " << i;
        EXPECT_EQ(onePass.Flags[i], stepped.Flags[i] & kept) << text << " token " << i << kinds;
        // Capitals are compared for program text alone; for comment and string text the two ways
        // need not leave the same bytes in Upper.
        if ((stepped.Flags[i] & TokenIsText) == 0) {
          EXPECT_EQ(std::string_view(onePass.Upper + at, n),
                    std::string_view(stepped.Upper + at, n))
              << text << " token " << i;
        }
        at += n;
      }
    }
  }
  Formatter.SetSpans(false);
}

// With numbering off nothing is put in front of the text and its own blanks are removed, so the
// command stands at the very start of the listed line.
TEST_F(FormatLineTest, EmptyPrefixLetsADotCommandThrough) {
  EXPECT_EQ(FormatLines({"  {.LIST OFF}"}), std::vector<std::string>{"{.LIST OFF}"});
}

}  // namespace
