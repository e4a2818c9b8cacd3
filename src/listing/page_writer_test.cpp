/*
 * Checks the text listing byte for byte. A test sets the global Settings(), opens a PageWriter
 * through a ListingFile, feeds it lines and compares the bytes that Close returns with an expected
 * text built from Lines, FF and Header60. Settings must be in place before Open, which works out
 * the body lines of a page from them. Because Settings() outlives a writer, the fixture resets it
 * before a test, and loops over cases reset it again for each case.
 */
#include "listing/page_writer.h"

#include <sys/wait.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "listing/listing_test_support.h"
#include "platform/files.h"
#include "platform/text_file.h"
#include "settings/session.h"

namespace {

const std::string CrLf = "\r\n";
// A page ends with a form feed that has a line end of its own, so the next header starts after CR
// LF.
const std::string FF = "\f\r\n";

// The page header of a 60-character page for A.PAS: date, title centred in 50 columns
// (11 blanks before it, 12 after), "Page " in columns 45 to 49, the number in 51 to 57.
std::string Header60(const std::string& number) {
  // The number is right-aligned in seven columns and may have at most seven digits: with eight, 7
  // - number.size() would wrap to a huge unsigned count.
  return "08/04/90" + std::string(3, ' ') + " TZ-OLM Listing For : A.PAS" + std::string(6, ' ') +
         "Page " + " " + std::string(7 - number.size(), ' ') + number;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + CrLf;
  return out;
}

// The bytes are complete only after Close, which also writes the last form feed when pages are on.
std::string WriteAllLines(ListingFile& f, const std::vector<std::string>& lines,
                          std::string_view main = "A.PAS") {
  PageWriter& pages = f.Open(main);
  for (const auto& l : lines) pages.PutLine(l);
  return f.Close();
}

class PageWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { PlainListingSettings(); }
  // Pages of 13 lines (3 body lines) and 60 characters, with headers.
  void SmallPages() {
    // Ten of the 13 lines are kept from the body, which leaves 3. The header takes three lines of
    // its own: the title line and two more.
    Settings().PageBreaksHeaders = true;
    Settings().LinesPerPage = 13;
    Settings().CharsPerLine = 60;
  }
  ListingFile File;
};

TEST_F(PageWriterTest, FullPageStartsANewPageWithHeader) {
  SmallPages();
  std::string bytes = WriteAllLines(File, {"one", "two", "three", "four"});
  EXPECT_EQ(bytes, Lines({Header60("1"), "", "", "one", "two", "three"}) + FF +
                       Lines({Header60("2"), "", "", "four"}) + FF);
  // The writer keeps its body line count to itself and leaves the setting as it was.
  EXPECT_EQ(Settings().LinesPerPage, 13);
}

// A separator counts as a body line, so "one", the separator and "two" fill page 1. On page 2 it
// takes the place of the first blank line under the header and costs no body line. Going back to
// the main file, A.PAS, prints no separator.
TEST_F(PageWriterTest, FileCommandsWriteSeparatorsAndPageHeadsRepeatThem) {
  SmallPages();
  const std::string sep = std::string(46, '-') + "> UNIT1.PAS";  // 60 - 9 - 5 hyphens
  std::string bytes =
      WriteAllLines(File, {"one", "{.FILE UNIT1.PAS}", "two", "three", "{.FILE A.PAS}", "four"});
  EXPECT_EQ(bytes, Lines({Header60("1"), "", "", "one", sep, "two"}) + FF +
                       Lines({Header60("2"), sep, "", "three", "four"}) + FF);
  EXPECT_EQ(sep.size(), 57u);
}

// The command word may be in small letters, blanks around the name are dropped, and text after the
// closing brace is ignored. The name has 13 characters, so a 132-character page gets 132 - 13 - 5
// = 114 hyphens.
TEST_F(PageWriterTest, FileCommandTakesTheLastWordInCapitals) {
  std::string bytes = WriteAllLines(File, {"{.file   sub\\unit1.pas  }tail", "x"});
  EXPECT_EQ(BodyOf(bytes),
            (std::vector<std::string>{std::string(132 - 13 - 5, '-') + "> SUB\\UNIT1.PAS", "x"}));
}

// {.PAGE} is obeyed even while the listing is off, which is why "d" opens page 2. Two blanks in
// "{.LIST  OFF}" keep it from switching off, so "e" is printed; text after the brace or a missing
// brace does no harm, so "f" is dropped and "g" printed. An unknown command is swallowed without a
// trace.
TEST_F(PageWriterTest, ListAndPageCommands) {
  SmallPages();
  std::string bytes = WriteAllLines(
      File, {"a", "{.LIST OFF}", "b", "{.PAGE}", "c", "{.list on}", "d", "{.LIST  OFF}", "e",
             "{.LIST OFF}junk", "f", "{.LIST ON", "{.UNKNOWN}", "g"});
  EXPECT_EQ(bytes, Lines({Header60("1"), "", "", "a"}) + FF +
                       Lines({Header60("2"), "", "", "d", "e", "g"}) + FF);
}

// A command has to start with "{." in the first column; a blank or a second brace before it makes
// the line plain text.
TEST_F(PageWriterTest, LinesThatOnlyLookLikeCommandsArePrinted) {
  std::string bytes = WriteAllLines(File, {"{{.PAGE}", " {.PAGE}", "{PAGE}"});
  EXPECT_EQ(BodyOf(bytes), (std::vector<std::string>{"{{.PAGE}", " {.PAGE}", "{PAGE}"}));
}

// With page breaks off, {.PAGE} does nothing, six body lines pass the limit of 3 without a break,
// and no form feed ends the listing. The two empty lines at the start and the file separators
// remain.
TEST_F(PageWriterTest, WithoutPagesNothingButTheCodesAndLines) {
  Settings().CharsPerLine = 60;
  Settings().LinesPerPage = 13;
  std::string bytes = WriteAllLines(File, {"a", "{.PAGE}", "b", "c", "d", "{.FILE U.PAS}", "e"});
  EXPECT_EQ(bytes,
            CrLf + CrLf + Lines({"a", "b", "c", "d", std::string(50, '-') + "> U.PAS", "e"}));
}

struct WrapCase {
  std::string Line;
  std::vector<std::string> Pieces;
};

// The cut comes after the last blank or comma that fits, and that character stays with the piece
// before it. Later pieces are indented by 10, which leaves them 10 of the 20 columns. In the last
// case the comma is character 21, out of reach of the first piece, so the cut falls at 20 and the
// comma then ends a piece by itself.
TEST_F(PageWriterTest, LongLinesWrapAtTheLastBlankOrComma) {
  const std::string ten(10, ' ');
  const std::vector<WrapCase> cases = {
      {"abc def,ghi jklmnopqrstuvwxyz0123",
       {"abc def,ghi ", ten + "jklmnopqrs", ten + "tuvwxyz012", ten + "3"}},
      {"aaaaaaa bbbbbb,cccccccc", {"aaaaaaa bbbbbb,", ten + "cccccccc"}},
      {std::string(19, 'a') + " bb cc,dd eeeeeee",
       {std::string(19, 'a') + " ", ten + "bb cc,dd ", ten + "eeeeeee"}},
      {std::string(20, 'a'), {std::string(20, 'a')}},
      {std::string(21, 'a'), {std::string(20, 'a'), ten + "a"}},
      {std::string(20, 'a') + "," + std::string(10, 'b'),
       {std::string(20, 'a'), ten + ",", ten + std::string(10, 'b')}},
  };
  for (const auto& c : cases) {
    PlainListingSettings();
    Settings().CharsPerLine = 20;
    ListingFile f;
    EXPECT_EQ(BodyOf(WriteAllLines(f, {c.Line})), c.Pieces) << c.Line;
    // Each piece counts as a line of the page, not the long line as one.
    EXPECT_EQ(f.Pages().LineOnPage(), c.Pieces.size()) << c.Line;
  }
}

// Unlike a line that fits, a wrapped line puts its first piece on the already full page, as a
// fourth body line. The break comes before the continuation, which keeps its indent under the new
// header.
TEST_F(PageWriterTest, LongLineOnAFullPageContinuesOnTheNext) {
  SmallPages();
  std::string longLine = std::string(55, 'x') + " " + std::string(14, 'y');
  std::string bytes = WriteAllLines(File, {"one", "two", "three", longLine});
  EXPECT_EQ(bytes,
            Lines({Header60("1"), "", "", "one", "two", "three", std::string(55, 'x') + " "}) + FF +
                Lines({Header60("2"), "", "", std::string(10, ' ') + std::string(14, 'y')}) + FF);
}

// The title is centred in the page width less 10: (122 - 30) / 2 = 46 blanks or date columns
// before it. "Page " starts at column 132 - 15 = 117. A listing without lines still gets one
// headed page.
TEST_F(PageWriterTest, HeaderOfA132CharacterPage) {
  Settings().PageBreaksHeaders = true;
  File.Open("TEST.PAS");
  std::string bytes = File.Close();
  std::string header = bytes.substr(0, bytes.find(CrLf));
  ASSERT_EQ(header.size(), 129u);
  EXPECT_EQ(header.substr(0, 8), "08/04/90");
  EXPECT_EQ(header.substr(46, 30), " TZ-OLM Listing For : TEST.PAS");  // columns 47 to 76
  EXPECT_EQ(header.substr(116, 5), "Page ");                           // columns 117 to 121
  EXPECT_EQ(header.substr(122), "      1");                            // columns 123 to 129
  EXPECT_EQ(header, "08/04/90" + std::string(38, ' ') + " TZ-OLM Listing For : TEST.PAS" +
                        std::string(40, ' ') + "Page " + " " + "      1");
  EXPECT_EQ(bytes, header + CrLf + CrLf + CrLf + FF);
}

// The title has 36 characters for a field of 30, so it starts in column 1. The date then covers
// its first 8 characters and "Page " covers "CDEFG" in columns 25 to 29; the rest of the title
// pushes the number to the right.
TEST_F(PageWriterTest, TitleWiderThanItsFieldIsOverlaid) {
  Settings().PageBreaksHeaders = true;
  Settings().CharsPerLine = 40;
  File.Open("ABCDEFGHIJ.PAS");
  std::string bytes = File.Close();
  EXPECT_EQ(bytes.substr(0, bytes.find(CrLf)), "08/04/90Listing For : ABPage HIJ.PAS      1");
}

// Widths smaller than the indent still give each piece one character, or the wrapping would not
// advance. "Page " falls back to column 1 and covers the start of the date. The separator has 12 -
// 5 - 5 = 2 hyphens at width 12 and none below.
TEST_F(PageWriterTest, NarrowPagesNeitherCrashNorHang) {
  for (uint8_t width : {0, 1, 12}) {
    PlainListingSettings();
    Settings().PageBreaksHeaders = true;
    Settings().CharsPerLine = width;
    ListingFile f;
    std::string bytes = WriteAllLines(f, {"ab,c", "{.FILE U.PAS}"});
    std::string ten(10, ' ');
    std::vector<std::string> pieces =
        width == 12 ? std::vector<std::string>{"ab,c"}
                    : std::vector<std::string>{"a", ten + "b", ten + ",", ten + "c"};
    std::string sep = width == 12 ? "--> U.PAS" : "> U.PAS";
    pieces.push_back(sep);
    EXPECT_EQ(bytes, Lines({"Page /90Listing For : A.PAS      1", "", ""}) + Lines(pieces) + FF)
        << int(width);
  }
}

// With no body lines the page counts as full from the start, so page 1 holds just its header. The
// break comes before a line, not after it: no empty page follows "b".
TEST_F(PageWriterTest, TenLinesPerPageGiveEveryLineItsOwnPage) {
  SmallPages();
  Settings().LinesPerPage = 10;
  std::string bytes = WriteAllLines(File, {"a", "b"});
  EXPECT_EQ(File.Pages().BodyLines(), 0);
  EXPECT_EQ(bytes, Lines({Header60("1"), "", ""}) + FF + Lines({Header60("2"), "", "", "a"}) + FF +
                       Lines({Header60("3"), "", "", "b"}) + FF);
  EXPECT_EQ(Settings().LinesPerPage, 10);
}

// The body is LinesPerPage - 10, held at 0 from below: 9 gives 0, not the 255 a wrapped byte would
// give.
TEST_F(PageWriterTest, BodyLinesFromLinesPerPage) {
  const std::pair<uint8_t, uint8_t> cases[] = {{66, 56}, {10, 0}, {9, 0}, {0, 0}, {255, 245}};
  for (auto [perPage, body] : cases) {
    PlainListingSettings();
    Settings().LinesPerPage = perPage;
    ListingFile f;
    f.Open();
    EXPECT_EQ(f.Pages().BodyLines(), body) << int(perPage);
    f.Close();
    EXPECT_EQ(Settings().LinesPerPage, perPage);
  }
}

struct CodeCase {
  uint8_t Model;
  uint8_t Cpi;
  uint8_t Lpi;
  std::string Start;
};

TEST_F(PageWriterTest, PrinterSetUpCodes) {
  // The literals are split after \x1b because a hex escape takes in all hex digits that follow,
  // and "0", "2" and "E" are such digits. The pitch code is sent both before and after the line
  // spacing code, as "RC8C" shows for the user's printer: reset, compressed, 8 lines per inch,
  // compressed. Pitches or spacings without a code, such as 11 and 7, add nothing.
  const CodeCase cases[] = {
      {2, 16, 8,
       "\x1b@\x0f\x1b"
       "0\x0f"},
      {2, 10, 6,
       "\x1b@\x12\x1b"
       "2\x12"},
      {2, 12, 8,
       "\x1b@\x1bM\x1b"
       "0\x1bM"},
      {1, 12, 6,
       "\x18\x1b"
       "2"},
      {0, 11, 7,
       "\x1b"
       "E"},
      {0, 16, 6,
       "\x1b"
       "E\x1b&k2S\x1b&l6D\x1b&k2S"},
      {3, 16, 8, ""},
      {4, 16, 8, "RC8C"},
  };
  for (const auto& c : cases) {
    PlainListingSettings();
    PrinterTable()[UserPrinterIndex].ResetCode = "R";
    PrinterTable()[UserPrinterIndex].CompressedOnCode = "C";
    PrinterTable()[UserPrinterIndex].Lpi8Code = "8";
    Settings().PrinterModel = c.Model;
    Settings().Cpi = c.Cpi;
    Settings().LinesPerInch = c.Lpi;
    ListingFile f;
    EXPECT_EQ(WriteAllLines(f, {"x"}), c.Start + CrLf + CrLf + "x" + CrLf) << int(c.Model);
  }
}

// The codes have no line end of their own, so the header follows them on the same line.
TEST_F(PageWriterTest, CodesComeBeforeTheFirstHeader) {
  Settings().PageBreaksHeaders = true;
  Settings().CharsPerLine = 60;
  Settings().PrinterModel = 2;
  EXPECT_EQ(WriteAllLines(File, {}),
            "\x1b@\x0f\x1b"
            "0\x0f" +
                Header60("1") + CrLf + CrLf + CrLf + FF);
}

// The page number goes on counting past 65535 (it went back to 0), and one of more than seven
// digits is not cut; the line count of a page without headers still wraps with its byte.
TEST_F(PageWriterTest, PagesCountOnAndTheLineOfAPageWraps) {
  Settings().PageBreaksHeaders = true;
  Settings().LinesPerPage = 11;  // one body line: each line after the first starts a page
  Settings().CharsPerLine = 60;
  PageWriter& many = File.Open();
  for (int i = 0; i < 65'537; ++i) many.PutLine("x");
  EXPECT_EQ(many.PageNo(), 65'537u);
  std::string bytes = File.Close();
  for (const char* number : {"65535", "65536", "65537"})
    EXPECT_NE(bytes.find(FF + Header60(number) + CrLf + CrLf + CrLf + "x"), std::string::npos)
        << number;
  // A counter that wrapped to 0 would give this header; page 10 cannot match it, since its number
  // has a digit where this one has a blank.
  EXPECT_EQ(bytes.find(Header60("0")), std::string::npos);
  PageWriter& large = File.Open();
  // NewPage counts up before it writes the header, so the first page after 12345677 is 12345678.
  // Eight digits start in the column of the seven and run one column further, hence the header's
  // first 50 columns here.
  large.SetPageNo(12'345'677);
  large.NewPage();
  large.NewPage();
  bytes = File.Close();
  EXPECT_NE(bytes.find(FF + Header60("1").substr(0, 50) + "12345678" + CrLf), std::string::npos);
  EXPECT_NE(bytes.find(FF + Header60("1").substr(0, 50) + "12345679" + CrLf), std::string::npos);

  PlainListingSettings();
  ListingFile plain;
  PageWriter& wraps = plain.Open();
  // The line count is a byte: 257 lines leave 257 - 256 = 1.
  for (int i = 0; i < 257; ++i) wraps.PutLine("x");
  EXPECT_EQ(wraps.LineOnPage(), 1);
  plain.Close();
}

// Between Open and Close no file stands under the listing's name; Close puts the finished one
// there.
TEST_F(PageWriterTest, TheListingCannotBeReadWhileItIsWritten) {
  File.Open();
  EXPECT_FALSE(FileExists(File.Path));
  TextReader reader;
  EXPECT_FALSE(OpenText(reader, File.Path));
  File.Close();
  EXPECT_TRUE(FileExists(File.Path));
}

TEST_F(PageWriterTest, ListingThatCannotBeCreatedIsARunTimeError) {
  std::string target = File.Dir / "missing/OUT.LST";
  // The death test runs Open in a child process, since the run-time error ends the program. It has
  // to be an ordinary exit with a non-zero status, not a signal.
  EXPECT_EXIT(
      PageWriter(nullptr, TestListingFile(), TestDate).Open("A.PAS", target),
      [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; },
      "Runtime error [0-9]+ at OpenListing, .*missing/OUT\\.LST\\.");
}

TEST(ListingDate, MonthDayYearWithZeros) {
  const struct {
    int Year, Month, Day;
    const char* Text;
  } cases[] = {{1990, 8, 4, "08/04/90"},
               {2005, 12, 31, "12/31/05"},
               {2000, 1, 1, "01/01/00"},
               {2024, 10, 9, "10/09/24"}};
  for (const auto& c : cases) EXPECT_EQ(ListingDateText({c.Year, c.Month, c.Day}).View(), c.Text);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Three ints of up to 11 characters, two slashes and the end mark need 36 bytes at most.
  char expected[40];
  std::snprintf(expected, sizeof expected, "%02d/%02d/%02d", local.tm_mon + 1, local.tm_mday,
                local.tm_year % 100);
  EXPECT_EQ(ListingDateText(TodaysListingDate()).View(), expected);
}

// Lines put the short way (a whole line that fits the page straight into the file writer's
// block) make the same bytes as the run's own lines, which always go the long way, across
// several write blocks, with page breaks, wrapped lines and dot commands among them.
TEST_F(PageWriterTest, LinesPutTheShortWayMakeTheSameListing) {
  SmallPages();
  std::vector<std::string> lines;
  for (int i = 0; i < 12000; ++i) {
    switch (i % 50) {
      case 7:
        lines.push_back("{.FILE B.INC}");
        break;
      case 19:
        lines.push_back("{.FILE A.PAS}");
        break;
      case 23:
        lines.push_back("{.PAGE}");
        break;
      case 30:
        lines.push_back("{.LIST OFF}");
        break;
      case 33:
        lines.push_back("{.LIST ON}");
        break;
      default:
        // The longest line has 5 digits and 239 letters, 244 bytes, so the 255-byte cut of
        // PutListingLine cannot make the two listings differ.
        lines.push_back(std::to_string(i) + std::string(static_cast<std::size_t>(i % 240), 'x'));
    }
  }
  const std::string direct = WriteAllLines(File, lines);
  ListingFile longWay;
  PageWriter& pages = longWay.Open("A.PAS");
  for (const auto& l : lines) pages.PutListingLine(l);
  // File is already closed here and longWay is still open, so the match also shows that Close does
  // not move the page number on.
  EXPECT_EQ(pages.PageNo(), File.Pages().PageNo());
  EXPECT_EQ(longWay.Close(), direct);
  EXPECT_GT(direct.size(), 1024u * 1024u);  // more than one write block
}

// A line longer than 255 bytes (the modern dialect's) goes whole and wraps the same as a line
// with what a document knows of it; lines of 255 blanks and more in front are cut to 255.
TEST_F(PageWriterTest, LongLinesAndManyBlanksMakeTheSameListing) {
  SmallPages();
  struct Line {
    std::size_t Blanks;
    std::string Text;
  };
  std::vector<Line> lines;
  // These lie around the cut: 253 blanks and "ab" make exactly 255 bytes, 254 lose the "b", and
  // from 255 on no text is left.
  for (std::size_t blanks : {252u, 253u, 254u, 255u, 300u}) lines.push_back({blanks, "ab"});
  for (std::size_t size : {256u, 510u, 511u, 1000u, 4000u}) {
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i)
      text += "w" + std::to_string(i) + (i % 7 ? " " : ",");
    // Trims the words to the exact size, which may cut the last one short.
    text.resize(size);
    lines.push_back({0, text});
    lines.push_back({0, "short"});
  }
  // Both ways put the same lines, with and without a document's facts. For lines without blanks,
  // PutIndentedLine must not cut at 255 bytes either.
  const auto put = [&](bool indented) {
    ListingFile f;
    PageWriter& pages = f.Open("A.PAS");
    for (const Line& l : lines) {
      if (indented) {
        pages.PutIndentedLine(l.Blanks, l.Text);
      } else if (l.Blanks != 0) {
        pages.PutIndentedLineAs(l.Blanks, PageLine{l.Text, nullptr, 0, LineRole::Xref, false, 0, {}});
      } else {
        pages.PutLineAs(PageLine{l.Text, nullptr, 0, LineRole::Source, false, 0, {}});
      }
    }
    return f.Close();
  };
  const std::string direct = put(false);
  EXPECT_EQ(put(true), direct);
  // Not cut at 255 bytes: a word from far into the 4000 is there.
  EXPECT_NE(direct.find("w600"), std::string::npos);
}

}  // namespace
