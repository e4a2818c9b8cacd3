#include "listing/html_backend.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "listing/html_test_support.h"
#include "platform/files.h"
#include "settings/settings.h"

namespace {

// The names in a directory, "." and ".." left out, in the order the directory gives them.
std::vector<std::string> Entries(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dd = opendir(path.c_str())) {
    while (dirent* e = readdir(dd))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        names.push_back(e->d_name);
    closedir(dd);
  }
  return names;
}

// A page writer in miniature: lines with their spans, given to the back-end as the page writer
// gives them.
struct Line {
  std::string Text;
  std::vector<LineSpan> Spans;
  LineRole Role;
  int32_t SourceLine;
  bool Continuation;
  std::string FileName;
  Line(std::string text, std::vector<LineSpan> spans = {}, LineRole role = LineRole::Source,
       int32_t n = 0, bool continuation = false, std::string fileName = "")
      : Text(std::move(text)),
        Spans(std::move(spans)),
        Role(role),
        SourceLine(n),
        Continuation(continuation),
        FileName(std::move(fileName)) {}
};

struct Driver {
  explicit Driver(std::size_t partLines = DefaultHtmlPartLines)
      : B(MakeHtmlBackend(HtmlOptions{partLines, nullptr})) {}
  std::unique_ptr<ListingBackend> B;  // the run's
  uint16_t Page = 0;
  bool InPage = false;
  void Begin(const std::string& path, bool expectOk = true) {
    SetDefaultSettings();
    DocumentInfo info{"SHOW.PAS", "08/04/90", 1990, 8, 4, 10, 6, 66, 132, true};
    EXPECT_EQ(B->Begin(info, path), expectOk);
  }
  void StartPage() {
    if (InPage) B->EndPage();
    B->StartPage(++Page);
    InPage = true;
    Put({"08/04/90          TZ-OLM Listing For : SHOW.PAS       Page " + std::to_string(Page),
         {},
         LineRole::Header});
    Put({"", {}, LineRole::Blank});
  }
  void Put(const Line& l) {
    PageLine line{l.Text,         l.Spans.data(), l.Spans.size(), l.Role,
                  l.Continuation, l.SourceLine,   l.FileName};
    B->PutLine(line);
  }
  bool End() {
    if (InPage) B->EndPage();
    InPage = false;
    return B->End();
  }
};

LineSpan Span(std::size_t from, std::size_t length, uint8_t marks, int32_t value = 0) {
  return LineSpan{static_cast<uint16_t>(from), static_cast<uint16_t>(length), marks, value};
}

// A source line "    n  0 TEXT" whose identifiers (given by position and length) are marked.
Line Source(int32_t n, const std::string& text, std::vector<LineSpan> spans = {}) {
  std::string prefix = std::to_string(n);
  prefix.insert(0, 6 - prefix.size(), ' ');
  prefix += "  0 ";
  for (LineSpan& s : spans) s.From = static_cast<uint16_t>(s.From + prefix.size());
  return Line{prefix + text, spans, LineRole::Source, n};
}

// An entry of the cross reference: five blanks, the name in a column of 12, the numbers.
Line XrefEntry(const std::string& name, const std::vector<int32_t>& lines) {
  std::string text = "     " + name;
  text.resize(std::max<std::size_t>(text.size() + 2, 17), ' ');
  Line l{text, {}, LineRole::Xref};
  for (int32_t n : lines) {
    std::string num = std::to_string(n);
    num.insert(0, 6 - num.size(), ' ');
    l.Spans.push_back(Span(l.Text.size() + 6 - std::to_string(n).size(), std::to_string(n).size(),
                           SpanLineRef, n));
    l.Text += num + " ";
  }
  return l;
}

Line TableRow(int32_t first, const std::string& name) {
  std::string num = std::to_string(first);
  std::string text = "     " + std::string(8 - num.size(), ' ') + num + " " + name + "    ";
  return Line{text, {Span(13 - num.size(), num.size(), SpanLineRef, first)}, LineRole::Table};
}

// The example the tests share: a main file with an include file, a LIST OFF stretch (lines 4
// to 6), a cross reference and the tables.
void WriteSmallListing(Driver& d, const std::string& path) {
  d.Begin(path);
  d.StartPage();
  d.B->Mark(ListingMark::FileStart, "SHOW.PAS");
  // The reserved word between the printer's bold codes, the identifier linked.
  d.Put(Source(1, "\x1b(s3BPROGRAM\x1b(s0B Show;",
               {Span(0, 5, SpanCode), Span(5, 7, SpanBold | SpanUnderline), Span(12, 5, SpanCode),
                Span(18, 4, SpanIdentifier)}));
  d.Put(
      Source(2, "VAR count : Integer;", {Span(4, 5, SpanIdentifier), Span(12, 7, SpanIdentifier)}));
  d.Put(Source(3, "BEGIN", {Span(0, 5, SpanBold)}));
  d.Put(Line{"--------------------> SHOW.INC", {}, LineRole::Separator, 0, false, "SHOW.INC"});
  d.B->Mark(ListingMark::FileStart, "SHOW.INC");
  d.Put(Source(7, "Count := 1; { a < b && \"c\" > 'd' }",
               {Span(0, 5, SpanIdentifier), Span(9, 1, SpanOfKind(TextKind::Number)),
                Span(12, 22, SpanOfKind(TextKind::Comment))}));
  d.Put(Source(
      8, "{$I x} s := 'y';",
      {Span(0, 6, SpanOfKind(TextKind::Directive)), Span(12, 3, SpanOfKind(TextKind::String))}));
  d.Put(Line{"          wrapped rest of line 7", {}, LineRole::Source, 7, true});
  d.StartPage();
  d.B->Mark(ListingMark::CrossReference, "");
  d.Put(XrefEntry("COUNT", {2, 5, 7}));
  d.Put(XrefEntry("INTEGER", {2}));
  d.Put(XrefEntry("SHOW", {1}));
  d.Put(Line{"", {}, LineRole::Blank});
  d.B->Mark(ListingMark::Table, "Alphabetic Sort of Unit Files");
  d.Put(Line{"      Alphabetic Sort of Unit Files", {}, LineRole::Table});
  d.Put(TableRow(1, "SHOW.PAS"));
  d.B->Mark(ListingMark::Table, "Alphabetic Sort of Include Files");
  d.Put(TableRow(7, "SHOW.INC"));
  EXPECT_TRUE(d.End());
}

TEST(HtmlBackendTest, OneFileWithEveryKindOfLink) {
  TempDir dir;
  Driver d;
  const std::string page = dir / "show.html";
  WriteSmallListing(d, page);
  const HtmlFiles files = ReadHtmlListing(page);
  ASSERT_EQ(files.Paths.size(), 1u) << "a small listing is one file";
  const std::string& html = files.Bytes.at(page);
  EXPECT_EQ(MarkupFaults(html), std::vector<std::string>{});
  EXPECT_EQ(BrokenLinks(files), std::vector<std::string>{});
  // The printer's codes are never shown; the word is bold and underlined as markup.
  EXPECT_EQ(html.find("\x1b"), std::string::npos);
  EXPECT_EQ(html.find("(s3B"), std::string::npos);
  EXPECT_NE(html.find("<b><u>PROGRAM</u></b>"), std::string::npos);
  // Each occurrence links to the entry of its capitalised name.
  EXPECT_EQ(CountOf(html, "href=\"#I.COUNT\""), 2u);
  EXPECT_NE(html.find("<span id=\"I.COUNT\">"), std::string::npos);
  // Line 5 is not listed: its number links to line 3, the listed line before it.
  EXPECT_NE(html.find("<a href=\"#L3\">5</a>"), std::string::npos);
  EXPECT_NE(html.find("<a href=\"#L7\">7</a>"), std::string::npos);
  EXPECT_EQ(CountOf(html, "id=\"L7\""), 1u) << "a wrapped line has one anchor";
  // The separator links to its file's row of the include-file table; the row to its line.
  EXPECT_NE(html.find("href=\"#F.SHOW.2EINC\""), std::string::npos);
  EXPECT_NE(html.find("<span id=\"F.SHOW.2EINC\">"), std::string::npos);
  // One h1; the files are headings of the next rank (the main file's for screen readers alone),
  // the page headers are none.
  EXPECT_EQ(CountOf(html, "<h1"), 1u);
  EXPECT_EQ(CountOf(html, "<div class=\"hd\">"), 2u);
  EXPECT_EQ(CountOf(html, "<h2 class=\"sep\">"), 1u);
  EXPECT_EQ(CountOf(html, "<h2 class=\"sr\">SHOW.PAS</h2>"), 1u);
  EXPECT_EQ(CountOf(html, "<h2"), 2u);
  EXPECT_EQ(CountOf(html, "<h3"), 0u);
  // Each kind of text is a span of its class, escaped within.
  EXPECT_NE(
      html.find("<span class=\"c\">{ a &lt; b &amp;&amp; &quot;c&quot; &gt; &#39;d&#39; }</span>"),
      std::string::npos);
  EXPECT_NE(html.find(":= <span class=\"n\">1</span>;"), std::string::npos);
  EXPECT_NE(html.find("<span class=\"d\">{$I x}</span> s := <span class=\"s\">&#39;y&#39;</span>;"),
            std::string::npos);
  // The contents comes first and names the files, the cross reference and the tables.
  const std::size_t contents = html.find("<nav id=\"contents\">");
  EXPECT_LT(contents, html.find("<pre>"));
  for (const char* entry : {">SHOW.PAS</a>", ">SHOW.INC</a>", ">Cross reference</a>",
                            ">Alphabetic Sort of Unit Files</a>"})
    EXPECT_NE(html.find(entry, contents), std::string::npos) << entry;
  EXPECT_EQ(html.find("<script"), std::string::npos);
}

// A last page that holds nothing but its header and blank lines (the page writer's page after
// the listing's last line, with the cross reference off) is left out; such a page inside the
// listing, and a last page with a line of its own, are kept.
TEST(HtmlBackendTest, NoLastPageOfOnlyAHeader) {
  struct Case {
    const char* Pages;  // a page each: 'h' only its header, 's' a source line too
    std::size_t Headers;
  } cases[] = {{"sh", 1}, {"shh", 2}, {"shs", 3}, {"ss", 2}, {"s", 1}};
  for (const Case& c : cases) {
    TempDir dir;
    Driver d;
    d.Begin(dir / "t.html");
    int32_t n = 0;
    for (const char* p = c.Pages; *p != 0; ++p) {
      d.StartPage();
      if (*p == 's') d.Put(Source(++n, "x := 1;"));
      d.Put({"", {}, LineRole::Blank});
    }
    ASSERT_TRUE(d.End());
    const std::string html = ReadAll(dir / "t.html");
    std::size_t headers = 0;
    for (std::size_t at = html.find("<div class=\"hd\">"); at != std::string::npos;
         at = html.find("<div class=\"hd\">", at + 1))
      ++headers;
    EXPECT_EQ(headers, c.Headers) << c.Pages;
    EXPECT_EQ(MarkupFaults(html), std::vector<std::string>{}) << c.Pages;
  }
}

TEST(HtmlBackendTest, TextIsShownByTheEncodingRule) {
  struct Case {
    std::string Text;
    std::string Shown;
  } cases[] = {
      {"Gr\xC3\xBC\xC3\x9F"
       "e",
       "Gr\xC3\xBC\xC3\x9F"
       "e"},                                                                   // UTF-8 as it is
      {"\xC9\xCD\xBB \x81", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 \xC3\xBC"},  // else code page 437
      {"\xC3\x28", "\xE2\x94\x9C("},                                           // a broken sequence
      {"\xE0\x80\xAF", "\xCE\xB1\xC3\x87\xC2\xBB"},                            // an overlong form
      {"a\x01"
       "b\x7F",
       "a\xE2\x98\xBA"
       "b\xE2\x8C\x82"},                         // control bytes as pictures
      {"\xC3\xA9\x1F", "\xC3\xA9\xE2\x96\xBC"},  // in a UTF-8 line too
      {std::string("x\0y", 3), "x y"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Driver d;
    d.Begin(dir / "t.html");
    d.StartPage();
    d.Put(Source(1, c.Text));
    ASSERT_TRUE(d.End());
    const std::string html = ReadAll(dir / "t.html");
    EXPECT_NE(html.find("  0 " + c.Shown + "</span>"), std::string::npos) << c.Text;
    EXPECT_EQ(MarkupFaults(html), std::vector<std::string>{}) << c.Text;
  }
}

// A listing of many pages, more than a part holds: the page and its folder, and every link lands
// across the files. The output name has blanks and '#', the identifiers every byte value.
TEST(HtmlBackendTest, ALargeListingIsSplitAndEveryLinkLands) {
  TempDir dir;
  const std::string page = dir / "my list #1.html";
  Driver d(40);
  d.Begin(page);
  std::vector<std::string> names;
  for (int c = 1; c < 256; ++c) {
    if (c == ' ') continue;
    names.push_back(std::string("ID") + static_cast<char>(c));
  }
  int32_t n = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i % 8 == 0) d.StartPage();
    if (i == 100) {
      // Lines 101 to 108 are not listed.
      n += 8;
      d.B->Mark(ListingMark::FileStart, "PART TWO.PAS");
    }
    ++n;
    d.Put(Source(n, names[i] + " := " + names[(i + 7) % names.size()] + ";",
                 {Span(0, 3, SpanIdentifier), Span(7, 3, SpanIdentifier)}));
  }
  d.B->Mark(ListingMark::CrossReference, "");
  std::vector<std::string> sorted = names;
  for (std::string& s : sorted)
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i % 8 == 0) d.StartPage();
    d.Put(XrefEntry(sorted[i], {1, 100, 105, n}));
  }
  d.StartPage();
  d.B->Mark(ListingMark::Table, "Alphabetic Sort of Unit Files");
  d.Put(TableRow(1, "SHOW.PAS"));
  d.Put(TableRow(109, "PART TWO.PAS"));
  ASSERT_TRUE(d.End());

  const HtmlFiles files = ReadHtmlListing(page);
  ASSERT_GT(files.Paths.size(), 6u);
  // The parts are in the run's folder, in the folder of parts beside the page.
  const std::string run = HtmlRunFolder(page);
  ASSERT_EQ(run.rfind(dir / "my list #1_parts/run-", 0), 0u) << run;
  EXPECT_EQ(files.Paths[1], run + "/p0002.html");
  EXPECT_EQ(files.Bytes.count(run + "/x0001.html"), 1u);
  EXPECT_EQ(files.Bytes.count(run + "/tables.html"), 1u);
  std::size_t links = 0;
  for (const auto& [path, html] : files.Bytes) {
    EXPECT_EQ(MarkupFaults(html), std::vector<std::string>{}) << path;
    links += CountOf(html, "href=\"");
    EXPECT_EQ(html.find("????"), std::string::npos) << path << ": every entry's file is filled in";
  }
  EXPECT_GT(links, 1400u);
  EXPECT_EQ(BrokenLinks(files), std::vector<std::string>{});
  // The unlisted line 105 lands on 100; its file is a part of the folder.
  std::size_t landings = 0;
  for (const auto& [path, html] : files.Bytes)
    if (path.find("/x0") != std::string::npos) landings += CountOf(html, ".html#L100\">105</a>");
  EXPECT_EQ(landings, sorted.size());
  EXPECT_NE(files.Bytes.at(page).find("href=\"my%20list%20%231_parts/" +
                                      run.substr(run.size() - 10) + "/p0002.html\""),
            std::string::npos);
}

// Parts of many links each, to more names than the settling remembers at once: every link
// still names its own entry's part, whatever names it shares a place with there, and so do
// the links that stand across the blocks a part is settled in.
TEST(HtmlBackendTest, ManyNamesInLargePartsEachLinkToTheirOwnEntry) {
  TempDir dir;
  const std::string page = dir / "many.html";
  Driver d(4000);
  d.Begin(page);
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i)
    names.push_back(i % 10 == 0 ? "A_RATHER_LONG_IDENTIFIER_NUMBER_" + std::to_string(i)
                                : "V" + std::to_string(i));
  constexpr int32_t Lines = 4000;
  for (int32_t n = 1; n <= Lines; ++n) {
    if (n % 60 == 1) d.StartPage();
    std::string text;
    std::vector<LineSpan> spans;
    for (const std::size_t i : {static_cast<std::size_t>(n) % names.size(),
                                (static_cast<std::size_t>(n) * 7 + 1) % names.size(),
                                static_cast<std::size_t>(n) / 2 % names.size()}) {
      if (!text.empty()) text += " + ";
      spans.push_back(Span(text.size(), names[i].size(), SpanIdentifier));
      text += names[i];
    }
    d.Put(Source(n, text + ";", spans));
  }
  d.B->Mark(ListingMark::CrossReference, "");
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  std::vector<int32_t> numbers;
  for (int32_t n = 1; n <= 20; ++n) numbers.push_back(n * 150);
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i % 60 == 0) d.StartPage();
    d.Put(XrefEntry(sorted[i], numbers));
  }
  ASSERT_TRUE(d.End());

  const HtmlFiles files = ReadHtmlListing(page);
  std::size_t largeSourceParts = 0;
  std::size_t xrefParts = 0;
  for (const auto& [path, html] : files.Bytes) {
    if (path.find("/p0") != std::string::npos && html.size() > 3 * 64 * 1024) ++largeSourceParts;
    if (path.find("/x0") != std::string::npos) ++xrefParts;
    EXPECT_EQ(html.find("????"), std::string::npos) << path << ": every entry's file is filled in";
  }
  EXPECT_GE(largeSourceParts, 2u);
  EXPECT_GE(xrefParts, 10u);
  EXPECT_EQ(BrokenLinks(files), std::vector<std::string>{});
}

// The first source line of each part: the page's, then those of the folder's source parts.
std::vector<int32_t> PartFirstLines(const HtmlFiles& files) {
  std::vector<int32_t> firsts;
  for (const std::string& path : files.Paths) {
    const std::string name = path.substr(path.rfind('/') + 1);
    if (path != files.Paths.front() && name[0] != 'p') continue;
    const std::string& html = files.Bytes.at(path);
    const std::size_t at = html.find("id=\"L");
    firsts.push_back(at == std::string::npos ? 0 : std::stoi(html.substr(at + 5)));
  }
  return firsts;
}

// A part ends at the first page break where it holds the part's lines or links, whichever
// comes first (the header and the blank line under it count as lines).
TEST(HtmlBackendTest, APartEndsAtThePageBreakWhereItIsFull) {
  struct Case {
    const char* What;
    std::size_t Limit;
    int Identifiers;  // on each source line, each a link
    int32_t Every;    // the source lines of each part
  } cases[] = {
      // Pages of 12 lines: two pages hold 24, the third makes the part full.
      {"by lines", 25, 0, 30},
      // Two pages hold 24 exactly.
      {"by lines, full at a page's end", 24, 0, 20},
      // A page holds 12 lines but 30 links.
      {"by links", 25, 3, 10},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string page = dir / "cut.html";
    Driver d(c.Limit);
    d.Begin(page);
    constexpr int32_t Lines = 200;
    for (int32_t n = 1; n <= Lines; ++n) {
      if (n % 10 == 1) d.StartPage();
      std::string text;
      std::vector<LineSpan> spans;
      for (int i = 0; i < c.Identifiers; ++i) {
        if (i > 0) text += " + ";
        spans.push_back(Span(text.size(), 5, SpanIdentifier));
        text += "Value";
      }
      d.Put(Source(n, text + ";", spans));
    }
    d.B->Mark(ListingMark::CrossReference, "");
    d.StartPage();
    d.Put(XrefEntry("VALUE", {1, Lines}));
    ASSERT_TRUE(d.End()) << c.What;
    std::vector<int32_t> expected;
    for (int32_t first = 1; first <= Lines; first += c.Every) expected.push_back(first);
    const HtmlFiles files = ReadHtmlListing(page);
    EXPECT_EQ(PartFirstLines(files), expected) << c.What;
    EXPECT_EQ(BrokenLinks(files), std::vector<std::string>{}) << c.What;
  }
}

// Parts shorter than a page: the page's own part may end at the first page break, before any
// source line (here its first page holds only the header). The contents' link to part 1 then
// goes to the contents, not to a line 1 that is in the next part.
TEST(HtmlBackendTest, APagePartWithoutSourceLinesIsLinkedFromTheContents) {
  TempDir dir;
  const std::string page = dir / "short.html";
  Driver d(1);
  d.Begin(page);
  d.StartPage();
  for (int32_t n = 1; n <= 3; ++n) {
    d.StartPage();
    d.Put(Source(n, "Value;", {Span(0, 5, SpanIdentifier)}));
  }
  d.B->Mark(ListingMark::CrossReference, "");
  d.StartPage();
  d.Put(XrefEntry("VALUE", {1, 2, 3}));
  ASSERT_TRUE(d.End());
  const HtmlFiles files = ReadHtmlListing(page);
  EXPECT_GT(files.Paths.size(), 1u);
  EXPECT_EQ(files.Bytes.at(page).find("id=\"L1\""), std::string::npos) << "in the next part";
  EXPECT_EQ(BrokenLinks(files), std::vector<std::string>{});
}

// Past 9,999 parts the names go on at the same length (pA000.html after p9999.html), each part
// as long as the others: the last does not take all the rest.
TEST(HtmlBackendTest, PartsPastTheFourDigitNamesKeepTheirLength) {
  TempDir dir;
  const std::string page = dir / "many.html";
  Driver d(1);
  d.Begin(page);
  constexpr int32_t Lines = 10040;
  for (int32_t n = 1; n <= Lines; ++n) {
    d.StartPage();
    d.Put(Source(n, "Value;", {Span(0, 5, SpanIdentifier)}));
  }
  d.B->Mark(ListingMark::CrossReference, "");
  d.StartPage();
  d.Put(XrefEntry("VALUE", {1, Lines}));
  ASSERT_TRUE(d.End());
  const HtmlFiles files = ReadHtmlListing(page);
  const std::vector<int32_t> firsts = PartFirstLines(files);
  ASSERT_EQ(firsts.size(), static_cast<std::size_t>(Lines));
  for (int32_t n = 1; n <= Lines; ++n) ASSERT_EQ(firsts[n - 1], n);
  const std::string run = HtmlRunFolder(page);
  // Part 10,000 is A000; part 10,040, the last, is A014 (40 = 36 + 4).
  for (const char* name :
       {"/p9999.html", "/pA000.html", "/pA001.html", "/pA00Z.html", "/pA010.html", "/pA014.html"})
    EXPECT_EQ(files.Bytes.count(run + name), 1u) << name;
  EXPECT_EQ(files.Bytes.count(run + "/pA015.html"), 0u);
  EXPECT_EQ(BrokenLinks(files), std::vector<std::string>{});
}

TEST(HtmlBackendTest, NothingUnderTheNameUntilTheEnd) {
  TempDir dir;
  const std::string page = dir / "cut.html";
  Driver d(10);
  d.Begin(page);
  for (int32_t n = 1; n <= 100; ++n) {
    if (n % 20 == 1) d.StartPage();
    d.Put(Source(n, "x"));
  }
  // A run cut short: no page, so no folder that a page names.
  struct stat st;
  EXPECT_NE(stat(page.c_str(), &st), 0);
  ASSERT_TRUE(d.End());
  EXPECT_EQ(stat(page.c_str(), &st), 0);
  const std::string run = HtmlRunFolder(page);
  ASSERT_NE(run, "");
  EXPECT_EQ(stat(run.c_str(), &st), 0);
  // Run again, small: the old folder goes with the old page, and no temporary file is left.
  Driver again;
  again.Begin(page);
  again.StartPage();
  again.Put(Source(1, "x"));
  ASSERT_TRUE(again.End());
  EXPECT_NE(stat(HtmlPartsFolder(page).c_str(), &st), 0);
  EXPECT_EQ(Entries(dir.Path).size(), 1u);
}

// A part that cannot be written (here: past the file size limit) fails the run with its errno,
// and neither the page nor the folder, nor a temporary name of theirs, is left; a folder of
// parts that was there before (empty) stays.
TEST(HtmlBackendTest, APartThatCannotBeWrittenFailsTheRun) {
  for (const bool folderThere : {false, true}) {
    TempDir dir;
    const std::string page = dir / "big.html";
    std::vector<std::string> before;
    if (folderThere) {
      ASSERT_EQ(mkdir(HtmlPartsFolder(page).c_str(), 0755), 0);
      before.push_back("big_parts");
    }
    Driver d(20);
    d.Begin(page);
    // The page's lines (its first 40) are short, the folder's long: only the parts are past the
    // limit.
    for (int32_t n = 1; n <= 200; ++n) {
      if (n % 40 == 1) d.StartPage();
      d.Put(Source(n, "Value := Value + " + std::string(n <= 40 ? 1 : 900, 'x') + ";",
                   {Span(0, 5, SpanIdentifier), Span(9, 5, SpanIdentifier)}));
    }
    d.B->Mark(ListingMark::CrossReference, "");
    d.StartPage();
    d.Put(XrefEntry("VALUE", {1, 2, 3}));
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 16384;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    errno = 0;
    const bool ok = d.End();
    const int err = errno;
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, EFBIG);
    std::vector<std::string> left = Entries(dir.Path);
    EXPECT_EQ(left, before) << (folderThere ? "with" : "without") << " a folder of parts before";
    if (folderThere) {
      EXPECT_EQ(rmdir(HtmlPartsFolder(page).c_str()), 0) << "left empty";
    }
  }
}

// An ending signal taken on another thread just as the page is to be put in place (here the
// ending hooks are called from the run's own hook): the run's folder is being removed, so the
// page that names it does not go in place, and nothing of the run stays.
void EndNow(HtmlRunPoint point) {
  if (point == HtmlRunPoint::PagePutting) AbandonAllReplacements();
}

TEST(HtmlBackendTest, AnEndingAsThePageGoesInPlaceLeavesNothing) {
  TempDir dir;
  const std::string page = dir / "cut.html";
  Driver d;
  d.B = MakeHtmlBackend(HtmlOptions{10, EndNow});
  d.Begin(page);
  for (int32_t n = 1; n <= 100; ++n) {
    if (n % 20 == 1) d.StartPage();
    d.Put(Source(n, "x"));
  }
  EXPECT_FALSE(d.End());
  std::vector<std::string> left = Entries(dir.Path);
  EXPECT_EQ(left, std::vector<std::string>{});
}

TEST(HtmlBackendTest, ADirectoryThatCannotBeWrittenFailsAtTheStart) {
  TempDir dir;
  Driver d;
  errno = 0;
  d.Begin(dir / "missing/x.html", false);
  EXPECT_EQ(errno, ENOENT);
  if (geteuid() != 0) {
    mkdir((dir / "ro").c_str(), 0555);
    d.Begin(dir / "ro/x.html", false);
    EXPECT_EQ(errno, EACCES);
  }
}

}  // namespace
