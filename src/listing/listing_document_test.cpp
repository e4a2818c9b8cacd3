// The page writer's document side: the pages a back-end is given are the text listing's pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "listing/listing_test_support.h"
#include "listing/recording_backend.h"
#include "settings/session.h"

namespace {

// The lines as a document: the recording of the back-end.
const Recording& WriteDocument(const std::vector<std::string>& lines,
                               std::string_view main = "A.PAS") {
  RecordingBackend recorder;
  PageWriter pages(&recorder, TestListingFile(), TestDate);
  pages.Open(main, "unused.pdf");
  EXPECT_TRUE(pages.IsDocument());
  for (const auto& l : lines) pages.PutLine(l);
  pages.Close();
  EXPECT_FALSE(pages.IsDocument());
  return TheRecording();
}

struct PagesCase {
  const char* What;
  bool Headers;
  uint8_t LinesPerPage;
  uint8_t CharsPerLine;
  std::vector<std::string> Lines;
};

// Every stretch of the stream that changes the pages: the text listing written from the same
// lines and the recorded pages read as text are the same bytes.
TEST(ListingDocumentTest, PagesAreTheTextListingsPages) {
  const std::string longLine =
      std::string(55, 'x') + " " + std::string(30, 'y') + "," + std::string(40, 'z');
  const std::vector<PagesCase> cases = {
      {"page breaks and wrapping",
       true,
       13,
       60,
       {"one", "two", longLine, "three", longLine, "four", ""}},
      {"file commands",
       true,
       13,
       60,
       {"one", "{.FILE UNIT1.PAS}", "two", "three", "{.FILE A.PAS}", "four"}},
      {"list off, page",
       true,
       13,
       60,
       {"a", "{.LIST OFF}", "b", "{.PAGE}", "c", "{.list on}", "d", "e", "f", "g"}},
      {"no body lines", true, 10, 40, {"a", "b", longLine, "{.FILE B.PAS}", "c"}},
      {"without pages", false, 13, 60, {"a", "{.PAGE}", "b", longLine, "{.FILE U.PAS}", "e"}},
      {"nothing", true, 66, 132, {}},
      {"past 65535 pages", true, 11, 60, std::vector<std::string>(65'540, "x")},
  };
  for (const PagesCase& c : cases) {
    auto settings = [&] {
      PlainListingSettings();
      Settings().PageBreaksHeaders = c.Headers;
      Settings().LinesPerPage = c.LinesPerPage;
      Settings().CharsPerLine = c.CharsPerLine;
    };
    settings();
    ListingFile file;
    PageWriter& pages = file.Open();
    for (const auto& l : c.Lines) pages.PutLine(l);
    const std::string text = file.Close();
    const uint32_t pageCount = file.Pages().PageNo();
    settings();
    const Recording& r = WriteDocument(c.Lines);
    EXPECT_EQ(r.AsText(), text) << c.What;
    EXPECT_TRUE(r.Errors.empty()) << c.What << ": " << (r.Errors.empty() ? "" : r.Errors[0]);
    EXPECT_TRUE(r.Ended) << c.What;
    EXPECT_EQ(r.Pages.size(), c.Headers ? pageCount : 1u) << c.What;
    for (std::size_t i = 0; i < r.Pages.size(); ++i) EXPECT_EQ(r.Pages[i].Number, i + 1) << c.What;
    EXPECT_EQ(r.InfoTitle, "A.PAS");
    EXPECT_EQ(r.InfoDate, "08/04/90");
    EXPECT_EQ(r.Info.Year * 10000 + r.Info.Month * 100 + r.Info.Day, 19900804);
    EXPECT_EQ(r.Info.PageBreaksHeaders, c.Headers);
    // Every line has the role of where it comes from; a continuation starts with the blanks.
    for (const RecordedPage& page : r.Pages) {
      for (std::size_t i = 0; i < page.Lines.size(); ++i) {
        const RecordedLine& line = page.Lines[i];
        // The header and the two lines under it; without headers, the listing's first two lines.
        const bool head = c.Headers ? i < 3 : &page == &r.Pages[0] && i < 2;
        LineRole role = line.Role == LineRole::Separator ? LineRole::Separator : LineRole::Source;
        if (head) role = c.Headers && i == 0 ? LineRole::Header : LineRole::Blank;
        if (head && i == 1 && line.Role == LineRole::Separator) role = LineRole::Separator;
        EXPECT_EQ(line.Role, role) << c.What << " line " << i << ": " << line.Text;
        if (line.Role == LineRole::Separator) {
          EXPECT_EQ(line.Text.substr(line.Text.size() - line.FileName.size()), line.FileName);
        }
        if (line.Continuation) {
          EXPECT_EQ(line.Text.substr(0, 10), std::string(10, ' ')) << c.What;
        }
      }
    }
  }
}

// The spans of a line are moved onto the pieces it is cut into; one that the cut goes through
// is on both, and the ten blanks of a continuation count.
TEST(ListingDocumentTest, SpansFollowTheWrap) {
  PlainListingSettings();
  Settings().CharsPerLine = 40;
  const std::string line =
      "aaaa BEGIN " + std::string(28, 'b') + " LONGWORDXXXXXXXX " + std::string(14, 'c') + " END";
  const auto at = [&](std::string_view word) { return static_cast<uint16_t>(line.find(word)); };
  const std::vector<LineSpan> spans = {{at("BEGIN"), 5, SpanBold, 0},
                                       {at("LONG"), 16, SpanIdentifier, 0},
                                       {at("END"), 3, SpanBold | SpanUnderline, 0}};
  RecordingBackend recorder;
  PageWriter pages(&recorder, TestListingFile(), TestDate);
  pages.Open("A.PAS", "unused.pdf");
  pages.PutLineAs(
      PageLine{line, spans.data(), spans.size(), LineRole::Source, false, 7, "A.PAS"});
  pages.Close();
  const Recording& r = TheRecording();
  ASSERT_EQ(r.Pages.size(), 1u);
  const std::vector<RecordedLine>& lines = r.Pages[0].Lines;
  ASSERT_EQ(lines.size(), 2u + 3u);
  struct Expect {
    std::string Text;
    std::vector<std::string> Spanned;
  };
  const std::vector<Expect> expected = {
      {"aaaa BEGIN " + std::string(28, 'b') + " ", {"BEGIN"}},
      {std::string(10, ' ') + "LONGWORDXXXXXXXX ", {"LONGWORDXXXXXXXX"}},
      {std::string(10, ' ') + std::string(14, 'c') + " END", {"END"}},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const RecordedLine& got = lines[2 + i];
    EXPECT_EQ(got.Text, expected[i].Text);
    std::vector<std::string> spanned;
    for (const LineSpan& s : got.Spans) spanned.push_back(got.SpanText(s));
    EXPECT_EQ(spanned, expected[i].Spanned) << i;
    EXPECT_EQ(got.SourceLine, 7);
    EXPECT_EQ(got.FileName, "A.PAS");
    EXPECT_EQ(got.Continuation, i > 0);
  }
  EXPECT_EQ(lines[4].Spans.at(0).Marks, SpanBold | SpanUnderline);
  EXPECT_TRUE(r.Errors.empty());
}

// A span that the wrap's cut goes through shows on both pieces.
TEST(ListingDocumentTest, SpanCutByTheWrapIsOnBothPieces) {
  PlainListingSettings();
  Settings().CharsPerLine = 20;
  const std::string line(30, 'a');  // no blank: cut at the full width
  const LineSpan span{15, 10, SpanIdentifier, 0};
  RecordingBackend recorder;
  PageWriter pages(&recorder, TestListingFile(), TestDate);
  pages.Open("A.PAS", "unused.pdf");
  pages.PutLineAs(PageLine{line, &span, 1, LineRole::Source, false, 1, "A.PAS"});
  pages.Close();
  const std::vector<RecordedLine>& lines = TheRecording().Pages.at(0).Lines;
  ASSERT_EQ(lines.size(), 4u);
  ASSERT_EQ(lines[2].Spans.size(), 1u);
  ASSERT_EQ(lines[3].Spans.size(), 1u);
  EXPECT_EQ(lines[2].Spans[0].From, 15);
  EXPECT_EQ(lines[2].Spans[0].Length, 5);
  EXPECT_EQ(lines[3].Spans[0].From, 10);
  EXPECT_EQ(lines[3].Spans[0].Length, 5);
}

// A mark belongs to the line after it, on that line's page: given before a page break, it is on
// the new page.
TEST(ListingDocumentTest, MarksLandOnThePageOfTheLineAfterThem) {
  PlainListingSettings();
  Settings().PageBreaksHeaders = true;
  Settings().LinesPerPage = 12;  // two body lines
  RecordingBackend recorder;
  PageWriter pages(&recorder, TestListingFile(), TestDate);
  pages.Open("A.PAS", "unused.pdf");
  pages.Mark(ListingMark::FileStart, "A.PAS");
  pages.PutLine("one");
  pages.PutLine("two");
  pages.Mark(ListingMark::FileStart, "B.PAS");  // the page is full: the break comes with the line
  pages.PutLine("three");
  pages.Mark(ListingMark::FileStart, "U.PAS");
  pages.PutLine("{.PAGE}");
  pages.PutLine("{.FILE U.PAS}");
  pages.PutLine("four");
  pages.Mark(ListingMark::CrossReference, "Cross Reference");
  pages.Close();
  const Recording& r = TheRecording();
  ASSERT_EQ(r.Marks.size(), 4u);
  struct Where {
    std::string Name;
    std::size_t Page, Line;
  };
  std::vector<Where> got;
  for (const RecordedMark& m : r.Marks) got.push_back({m.Name, m.Page, m.Line});
  EXPECT_EQ(got[0].Page, 0u);
  EXPECT_EQ(got[0].Line, 3u);  // after the header and its two blank lines
  EXPECT_EQ(got[1].Page, 1u);
  EXPECT_EQ(got[1].Line, 0u);  // the new page, before its header
  EXPECT_EQ(got[2].Page, 2u);
  EXPECT_EQ(got[2].Line, 0u);
  EXPECT_EQ(r.Pages.at(2).Lines.at(3).Role, LineRole::Separator);
  EXPECT_EQ(r.Pages.at(2).Lines.at(3).FileName, "U.PAS");
  EXPECT_EQ(got[3].Page, 2u);  // nothing after it: given at the close, on the last page
  EXPECT_TRUE(r.Errors.empty());
}

// The text listing is not touched by marks and spans.
TEST(ListingDocumentTest, TextListingIgnoresMarksAndSpans) {
  PlainListingSettings();
  ListingFile file;
  PageWriter& pages = file.Open();
  pages.Mark(ListingMark::FileStart, "A.PAS");
  const LineSpan span{0, 3, SpanBold, 0};
  pages.PutLineAs(PageLine{"abc", &span, 1, LineRole::Source, false, 1, "A.PAS"});
  EXPECT_EQ(BodyOf(file.Close()), std::vector<std::string>{"abc"});
}

}  // namespace
