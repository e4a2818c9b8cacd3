/*
 * Checks length-counted strings, the number, search and edit functions that work on them, and the
 * character classes against fixed results. Most tests hold a table of inputs with the expected
 * text or position and run it through a loop that prints the input when a case fails. Several
 * targets start as "old" or are used again, so that text left over from before would show. The
 * cases lean towards the edges: position 0, counts past the end, a source that is the target
 * itself, and results longer than the room.
 */
#include "text/strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Text beyond the room is dropped without an error: appending to the full string leaves its length
// at 5.
TEST(ShortString, CutsAtCapacityAndComparesBytewise) {
  ShortString<5> s("abcdefg");
  EXPECT_EQ(s.View(), "abcde");
  s.Append("xyz");
  EXPECT_EQ(s.Length(), 5u);
  ShortString<255> a("AB"), b("ABC"), hi("\x80");
  EXPECT_LT(a, b);                     // a prefix is the smaller one
  EXPECT_LT(ShortString<9>("Z"), hi);  // bytes compare unsigned
  EXPECT_EQ(a, std::string_view("AB"));
}

TEST(Strings, Numbers) {
  // Written as a difference because 2147483648 does not fit an int32_t. The value has no positive
  // counterpart either, so a plain negation on the way to its digits would overflow.
  EXPECT_EQ(LongToStr(-2147483647 - 1).View(), "-2147483648");
  // The sign counts towards the width: "-5" is 2 characters, so width 3 puts one blank in front.
  EXPECT_EQ(LongToStrWidth(-5, 3).View(), " -5");
  EXPECT_EQ(LongToStrWidth(12345, 3).View(), "12345");
  // Each step from one to two digits and on, where the digits come in pairs.
  const std::pair<int32_t, const char*> cases[] = {
      {0, "0"},
      {9, "9"},
      {10, "10"},
      {99, "99"},
      {100, "100"},
      {101, "101"},
      {-10, "-10"},
      {1000000, "1000000"},
      {999999999, "999999999"},
      {1000000000, "1000000000"},
      {-9, "-9"},
      {2147483647, "2147483647"},
  };
  for (auto [value, text] : cases) EXPECT_EQ(LongToStr(value).View(), text) << value;
  String255 s("x");
  // "42" fills 2 of the 4 characters, so 2 blanks go in front; 1 + 2 + 2 fits the room and is
  // written in place.
  AppendLongWidth(s, 42, 4);
  EXPECT_EQ(s.View(), "x  42");
  // "-12345" has 6 characters, more than width 3, so no blanks are added. 6 + 6 is over the
  // capacity of 8, so the digits are built apart and only "-1" still fits.
  ShortString<8> full("abcdef");
  AppendLongWidth(full, -12345, 3);  // cut at the capacity like any text
  EXPECT_EQ(full.View(), "abcdef-1");
}

namespace {

// Arg is the start position for FindCharFrom but the count n for the two Nth functions, so 0 means
// "from the front" in the first table and "no match" in the others.
struct FindCase {
  std::string_view S;
  char Ch;
  std::size_t Arg;
  std::size_t Expected;
};

TEST(Strings, FindCharFromAndNth) {
  const FindCase from[] = {
      {"a.b.c", '.', 0, 2},  // start 0 counts as 1
      {"a.b.c", '.', 1, 2}, {"a.b.c", '.', 2, 2},   {"a.b.c", '.', 3, 4}, {"a.b.c", '.', 5, 0},
      {"a.b.c", '.', 6, 0}, {"a.b.c", '.', 255, 0}, {"", '.', 0, 0},
  };
  for (const FindCase& c : from)
    EXPECT_EQ(FindCharFrom(c.S, c.Ch, c.Arg), c.Expected) << c.S << " " << c.Arg;

  // Blanks at positions 3 and 6 of an 8-character text.
  const FindCase right[] = {
      {"ab cd ef", ' ', 1, 6}, {"ab cd ef", ' ', 2, 3}, {"ab cd ef", ' ', 3, 0},
      {"ab cd ef", ' ', 0, 0}, {"", ' ', 1, 0},
  };
  for (const FindCase& c : right)
    EXPECT_EQ(FindCharNthFromRight(c.S, c.Ch, c.Arg), c.Expected) << c.Arg;

  // The same text counted from the left: the first blank is now at 3, where counting from the
  // right gave 6.
  const FindCase left[] = {
      {"ab cd ef", ' ', 1, 3},
      {"ab cd ef", ' ', 2, 6},
      {"ab cd ef", ' ', 3, 0},
      {"ab cd ef", ' ', 0, 0},
  };
  for (const FindCase& c : left) EXPECT_EQ(FindCharNth(c.S, c.Ch, c.Arg), c.Expected) << c.Arg;
  EXPECT_EQ(CountChar("ab cd ef", ' '), 2u);
}

// A match uses up its characters: in "aaaa" the second "aa" begins at 3, not at 2. An empty sub, a
// sub longer than the target and an n of 0 give 0.
TEST(Strings, FindNthNoCaseDoesNotOverlap) {
  struct Case {
    std::string_view Target, Sub;
    std::size_t N, Expected;
  };
  const Case cases[] = {
      {"aaaa", "aa", 1, 1},   {"aaaa", "aa", 2, 3},
      {"aaaa", "aa", 3, 0},   {"aAaA", "AA", 2, 3},  // capitals in either text
      {"xAbyaB", "ab", 2, 5}, {"aab", "ab", 1, 2},   // a failed start resumes one further on
      {"abc", "", 1, 0},      {"ab", "abc", 1, 0},
      {"abc", "abc", 0, 0},   {"\xC4x", "\xE4x", 1, 0},  // only A to Z fold
      {"[", "{", 1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindNthNoCase(c.Target, c.Sub, c.N), c.Expected)
        << c.Target << " " << c.Sub << " " << c.N;
}

TEST(Strings, CopyAndDelete) {
  struct CopyCase {
    std::string_view Source;
    std::size_t Start, Count;
    std::string_view Expected;
  };
  const CopyCase copies[] = {
      {"abcdef", 0, 2, "ab"}, {"abcdef", 1, 2, "ab"}, {"abcdef", 5, 9, "ef"},
      {"abcdef", 6, 1, "f"},  {"abcdef", 7, 1, ""},   {"abcdef", 2, 0, ""},
  };
  for (const CopyCase& c : copies) {
    String255 d("old");
    CopyStr(d, c.Source, c.Start, c.Count);
    EXPECT_EQ(d.View(), c.Expected) << c.Start << " " << c.Count;
  }
  // The source view points into the target's own characters, so the copy has to survive
  // overlapping memory.
  String255 self("abcdef");
  CopyStr(self, self.View(), 3, 2);
  EXPECT_EQ(self.View(), "cd");
  // Positions 2 to 6 are asked for, but the target has room for 3 characters, so "bcdef" ends as
  // "bcd".
  ShortString<3> small;
  CopyStr(small, "abcdef", 2, 5);
  EXPECT_EQ(small.View(), "bcd");

  // Start 0 with count 3 covers positions 0 to 2, of which only 1 and 2 exist. Counts past the
  // end, such as 5 and 9, stop at the last character.
  const CopyCase deletes[] = {
      {"abcdef", 0, 3, "cdef"},  // the range starts at position 0: two characters go
      {"abcdef", 0, 1, "abcdef"}, {"abcdef", 2, 2, "adef"},   {"abcdef", 5, 9, "abcd"},
      {"abcdef", 6, 1, "abcde"},  {"abcdef", 7, 1, "abcdef"}, {"abcdef", 1, 0, "abcdef"},
      {"abcdef", 1, 255, ""},
  };
  for (const CopyCase& c : deletes) {
    String255 s(c.Source);
    DeleteStr(s, c.Start, c.Count);
    EXPECT_EQ(s.View(), c.Expected) << c.Start << " " << c.Count;
  }
}

// One target serves the whole test, so each call must replace what the one before left. A source
// wider than the width is kept whole, not cut to it.
TEST(Strings, PadCentreFill) {
  String255 d;
  PadRight(d, "abcdefghijkl", 10);
  EXPECT_EQ(d.View(), "abcdefghijkl");
  PadRight(d, "ab", 5);
  EXPECT_EQ(d.View(), "ab   ");
  // 7 - 2 leaves 5 spare blanks: 5 / 2 = 2 go to the left and the other 3 to the right.
  CentreStr(d, "ab", 7);
  EXPECT_EQ(d.View(), "  ab   ");
  CentreStr(d, "ab", 6);
  EXPECT_EQ(d.View(), "  ab  ");
  CentreStr(d, "abcdefg", 7);
  EXPECT_EQ(d.View(), "abcdefg");
  CentreStr(d, "abcdefgh", 3);
  EXPECT_EQ(d.View(), "abcdefgh");
  CentreStr(d, "", 3);
  EXPECT_EQ(d.View(), "   ");
  ShortString<4> small;
  PadRight(small, "ab", 200);  // cut at the room of the string
  EXPECT_EQ(small.View(), "ab  ");
  FillStr(d, '-', 4);
  EXPECT_EQ(d.View(), "----");
  FillStr(d, '-', 0);
  EXPECT_TRUE(d.Empty());
}

TEST(Strings, OverlayFillsTheGapAndStopsAtTheRoom) {
  struct Case {
    std::string_view Dest, Source;
    std::size_t Pos;
    std::string_view Expected;
  };
  // "XY" at 6 over "abc" needs 6 - 1 - 3 = 2 blanks first. An empty source returns before any
  // filling, so position 9 does not lengthen "abcd".
  const Case cases[] = {
      {"abc", "XY", 6, "abc  XY"}, {"abcd", "XY", 2, "aXYd"},   {"abcd", "XY", 0, "XYcd"},
      {"abcd", "XYZ", 3, "abXYZ"}, {"abcd", "XY", 5, "abcdXY"}, {"abcd", "", 9, "abcd"},
      {"", "X", 3, "  X"},
  };
  for (const Case& c : cases) {
    String255 d(c.Dest);
    OverlayStr(d, c.Source, c.Pos);
    EXPECT_EQ(d.View(), c.Expected) << c.Dest << " " << c.Source << " " << c.Pos;
  }
  // The gap is filled with 247 blanks up to position 249, which leaves 255 - 249 = 6 places for
  // the 10 characters.
  String255 d("ab");
  OverlayStr(d, std::string(10, 'x'), 250);
  EXPECT_EQ(d.Length(), 255u);
  EXPECT_EQ(d.View().substr(249), "xxxxxx");
  EXPECT_EQ(d[248], ' ');
  // Overwriting the last place must not change the length of a full string.
  OverlayStr(d, "Q", 255);
  EXPECT_EQ(d.Length(), 255u);
  EXPECT_EQ(d[254], 'Q');
}

TEST(Strings, ExpandTabs) {
  struct Case {
    std::string_view Source;
    std::size_t TabSize;
    std::string_view Expected;
  };
  // A tab widens by the column it stands at: after "ab" with size 5 it gives 3 blanks, while after
  // "abcde", already on a multiple, it gives a full 5.
  const Case cases[] = {
      {"\tx", 5, "     x"},       {"ab\tx", 5, "ab   x"}, {"abcde\tx", 5, "abcde     x"},
      {"a\t\tb", 4, "a       b"}, {"a\tb", 0, "ab"},      {"a\tb", 1, "a b"},
      {"plain", 8, "plain"},
  };
  for (const Case& c : cases) {
    String255 d;
    ExpandTabs(d, c.Source, c.TabSize);
    EXPECT_EQ(d.View(), c.Expected) << c.Source << " " << c.TabSize;
  }
  // The result is built in a buffer of its own and assigned at the end, so the target can be its
  // own source.
  String255 self("a\tb");
  ExpandTabs(self, self.View(), 3);
  EXPECT_EQ(self.View(), "a  b");
  // At column 250 a tab of size 8 asks for 6 blanks and 5 fit; the string is then full and "yz" is
  // not reached.
  String255 wide;
  ExpandTabs(wide, std::string(250, 'x') + "\tyz", 8);  // cut at 255
  EXPECT_EQ(wide.Length(), 255u);
  EXPECT_EQ(wide.View().substr(250), "     ");
}

TEST(Strings, ReplaceChar) {
  String255 s("a.b.c.d");
  // The dot at position 2 lies before the start; those at 4 and 6 use up the count of 2.
  ReplaceChar(s, '.', '/', 3, 2);
  EXPECT_EQ(s.View(), "a.b/c/d");
  ReplaceChar(s, '.', '/', 0, 0);
  EXPECT_EQ(s.View(), "a.b/c/d");
  ReplaceChar(s, '.', '/', 0, 9);
  EXPECT_EQ(s.View(), "a/b/c/d");
}

TEST(Strings, ReplaceAllPhasesAndRoom) {
  struct Case {
    std::string_view Target, Search, Replacement;
    std::size_t Start, MaxCount, MaxLen;
    std::string_view Expected;
  };
  // In the "a.a.a." rows a replacement adds 2 characters to 6, so limits of 7, 8, 10 and 12 allow
  // none, one, two and three of them.
  const Case cases[] = {
      {"x<27>y<27>z", "<27>", "\x1B", 1, 255, 50, "x\x1By\x1Bz"},  // two shorter: 6 fewer
      {"x<27>y<27>z", "<27>", "\x1B", 1, 1, 50, "x\x1By<27>z"},
      {"x<27>y<27>z", "<27>", "\x1B", 3, 255, 50, "x<27>y\x1Bz"},
      {"x<27>y<27>z", "<27>", "\x1B", 0, 255, 50, "x\x1By\x1Bz"},
      {"aXbXc", "X", "Y", 1, 255, 50, "aYbYc"},  // same length
      {"aaaa", "aa", "b", 1, 255, 50, "bb"},     // no overlap
      {"aaa", "a", "aa", 1, 255, 50, "aaaaaa"},  // replacements not searched again
      {"abcabc", "", "x", 1, 255, 50, "abcabc"},
      {"abcabc", "b", "x", 1, 0, 50, "abcabc"},
      {"abcabc", "bc", "x", 6, 255, 50, "abcabc"},  // less than the search remains
      {"abcabc", "bc", "x", 5, 255, 50, "abcax"},
      {"a.a.a.", ".", "...", 1, 255, 8, "a...a.a."},  // only what keeps 8 characters
      {"a.a.a.", ".", "...", 1, 255, 10, "a...a...a."},
      {"a.a.a.", ".", "...", 1, 255, 12, "a...a...a..."},
      {"a.a.a.", ".", "...", 1, 255, 7, "a.a.a."},
  };
  for (const Case& c : cases) {
    String255 t(c.Target);
    ReplaceAll(t, c.Search, c.Replacement, c.Start, c.MaxCount, c.MaxLen);
    EXPECT_EQ(t.View(), c.Expected)
        << c.Target << " " << c.Search << " " << c.Start << " " << c.MaxLen;
  }
  // The limit of 200 is lowered to the capacity of 6. One replacement turns 4 characters into 6,
  // and a second would need 8.
  ShortString<6> small("a.a.");
  ReplaceAll(small, ".", "...", 1, 255, 200);  // the room of the string holds too
  EXPECT_EQ(small.View(), "a...a.");
}

// Control codes in angle brackets, each code from 0 to 255 in turn: a character made by one
// step can complete a code for a later one.
TEST(Strings, ReplaceAllCodeChain) {
  struct Case {
    std::string_view Text, Expected;
  };
  // "<60>" becomes "<", which completes "<65>" and so gives "A" five steps later; this works
  // because the codes run upwards. "<300>" is never searched for and "<66" is not closed, so both
  // stay. The split literal keeps the E from being read as part of the hexadecimal escape.
  const Case cases[] = {
      {"<60>65>", "A"},
      {"<27>E<0>", std::string_view("\x1B"
                                    "E\0",
                                    3)},
      {"<65><300><66", "A<300><66"},
      {"<255>", "\xFF"},
  };
  for (const Case& c : cases) {
    ShortString<50> t(c.Text);
    for (int n = 0; n <= 255; ++n) {
      String255 search("<");
      search.Append(LongToStr(n).View());
      search.Append('>');
      char ch = static_cast<char>(n);
      // The replacement carries its length explicitly, since for n = 0 it is a zero byte.
      ReplaceAll(t, search.View(), std::string_view(&ch, 1), 1, 255, 50);
    }
    EXPECT_EQ(t.View(), c.Expected) << c.Text;
  }
}

TEST(Strings, WordFromRight) {
  struct Case {
    std::string_view S;
    std::size_t N;
    std::string_view Expected;
  };
  // Only blanks separate words, so a tab stays inside one. Runs of blanks make no empty words, and
  // asking for more words than there are leaves the target empty.
  const Case cases[] = {
      {"  .FILE  NAME  ", 1, "NAME"},
      {"  .FILE  NAME  ", 2, ".FILE"},
      {"  .FILE  NAME  ", 3, ""},
      {"  .FILE  NAME  ", 0, ""},
      {"x", 1, "x"},
      {"", 1, ""},
      {"   ", 1, ""},
      {"a\tb c", 2, "a\tb"},
  };
  for (const Case& c : cases) {
    String255 d("old");
    WordFromRight(d, c.S, c.N);
    EXPECT_EQ(d.View(), c.Expected) << c.S << " " << c.N;
  }
}

// The last token can arrive together with pos 0, so a caller must use the token before it stops.
// Calling again with 0 would start over at position 1.
TEST(Strings, GetTokenPositionProtocol) {
  struct Step {
    std::string_view Token;
    uint8_t Pos;
  };
  struct Case {
    std::string_view Source, Delimiters;
    uint8_t Start;
    std::vector<Step> Steps;
  };
  // In "{.PAGE}" the closing brace is the 7th character, so pos becomes 8; that is past the end,
  // and the next call gives an empty token and 0. In "a,,b" the second comma is skipped as a
  // leading delimiter.
  const Case cases[] = {
      {"{.PAGE}", "{}", 1, {{".PAGE", 8}, {"", 0}}},
      {"{.PAGE}", "{}", 0, {{".PAGE", 8}, {"", 0}}},
      {"a,,b", ",", 1, {{"a", 3}, {"b", 0}}},
      {",,,", ",", 1, {{"", 0}}},
      {"abc", ",", 4, {{"", 0}}},
      {"", ",", 1, {{"", 0}}},
      {"abc def", "", 2, {{"bc def", 0}}},
      {"x {.FILE NAME} y", "{}", 1, {{"x ", 4}, {".FILE NAME", 15}, {" y", 0}}},
  };
  for (const Case& c : cases) {
    uint8_t pos = c.Start;
    for (const Step& s : c.Steps) {
      String255 token("old");
      GetToken(token, c.Source, c.Delimiters, pos);
      EXPECT_EQ(token.View(), s.Token) << c.Source;
      EXPECT_EQ(pos, s.Pos) << c.Source;
    }
  }
  // A delimiter as the 255th character: nothing can follow it, so the source is used up.
  std::string full(254, 'a');
  // The brace has index 254, and 254 + 2 = 256 becomes 0 in the uint8_t position.
  full += '}';
  String255 token;
  uint8_t pos = 1;
  GetToken(token, full, "}", pos);
  EXPECT_EQ(token.Length(), 254u);
  EXPECT_EQ(pos, 0);
}

TEST(Strings, CaseChangesOnlyAsciiLetters) {
  // The characters @, [, ` and { stand directly beside the letter ranges, so a range check that is
  // off by one would change them.
  String255 s("aZ9\xE4\xC4{@[`");
  UpperCaseStr(s);
  EXPECT_EQ(s.View(), "AZ9\xE4\xC4{@[`");
  LowerCaseStr(s);
  EXPECT_EQ(s.View(), "az9\xE4\xC4{@[`");
}

TEST(CharClass, Members) {
  struct Case {
    char C;
    bool Letter, Digit, Hex, Number, FileName, White;
  };
  // The letter e and the signs count as number characters because of exponents such as 1E+5,
  // though they are no digits.
  const Case cases[] = {
      {'a', 1, 0, 1, 0, 1, 0},    {'G', 1, 0, 0, 0, 1, 0},  {'E', 1, 0, 1, 1, 1, 0},
      {'e', 1, 0, 1, 1, 1, 0},    {'7', 0, 1, 1, 1, 1, 0},  {'+', 0, 0, 0, 1, 0, 0},
      {'-', 0, 0, 0, 1, 1, 0},    {'.', 0, 0, 0, 1, 1, 0},  {'*', 0, 0, 0, 0, 0, 0},
      {'?', 0, 0, 0, 0, 0, 0},    {':', 0, 0, 0, 0, 0, 0},  {'\\', 0, 0, 0, 0, 0, 0},
      {' ', 0, 0, 0, 0, 0, 1},    {'\t', 0, 0, 0, 0, 0, 1}, {'\r', 0, 0, 0, 0, 0, 1},
      {'\x0E', 0, 0, 0, 0, 0, 0}, {'@', 0, 0, 0, 0, 1, 0},  {'`', 0, 0, 0, 0, 1, 0},
      {'~', 0, 0, 0, 0, 1, 0},    {'/', 0, 0, 0, 0, 0, 0},  {'[', 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLetter(c.C), c.Letter) << c.C;
    EXPECT_EQ(IsDigit(c.C), c.Digit) << c.C;
    EXPECT_EQ(IsLetterOrDigit(c.C), c.Letter || c.Digit) << c.C;
    EXPECT_EQ(IsHexDigit(c.C), c.Hex) << c.C;
    EXPECT_EQ(IsNumberChar(c.C), c.Number) << c.C;
    EXPECT_EQ(IsFileNameChar(c.C), c.FileName) << c.C;
    EXPECT_EQ(IsWhiteSpace(c.C), c.White) << c.C;
  }
  for (char c : std::string_view("!#$%&'()-^_{}~@`")) EXPECT_TRUE(IsFileNameChar(c)) << c;
  // A blank has class 0 just like a control code, so white space cannot be told from ClassOf
  // alone.
  for (int code = 0; code < 128; ++code) {
    bool printable = code > 0x20 && code < 0x7F;
    bool alnum = (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') ||
                 (code >= '0' && code <= '9');
    EXPECT_EQ((ClassOf(static_cast<char>(code)) & ClassPunct) != 0, printable && !alnum) << code;
    if (!printable) {
      EXPECT_EQ(ClassOf(static_cast<char>(code)), 0) << code;
    }
  }
  // Where char is signed these codes are negative, so a table lookup has to go through an unsigned
  // value.
  for (int code = 128; code < 256; ++code) {
    char c = static_cast<char>(code);
    EXPECT_EQ(ClassOf(c), 0) << code;
    EXPECT_FALSE(IsLetter(c) || IsDigit(c) || IsLetterOrDigit(c) || IsHexDigit(c) ||
                 IsNumberChar(c) || IsFileNameChar(c) || IsWhiteSpace(c))
        << code;
  }
}

}  // namespace
