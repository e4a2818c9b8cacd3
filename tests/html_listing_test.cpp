// The web page of whole runs: every golden case and a large generated source listed as HTML.
// The page shows the lines the text listing has, its markup is well formed, and every link lands.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/batch.h"
#include "listing/backends.h"
#include "listing/html_test_support.h"
#include "listing/recording_backend.h"
#include "platform/cp437.h"
#include "platform/files.h"
#include "run/listing_run.h"
#include "settings/session.h"
#include "source_maker.h"

namespace fs = std::filesystem;

namespace {

const fs::path Fixtures = fs::path(TZ_SOURCE_DIR) / "tests" / "fixtures";

struct InDir {
  fs::path Old = fs::current_path();
  explicit InDir(const fs::path& p) { fs::current_path(p); }
  ~InDir() { fs::current_path(Old); }
};

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A drawn line as the page must show it: UTF-8 when it is, else bytes 80h-FFh as code page 437
// shows them; control bytes as their pictures either way.
std::string AsShown(const std::string& drawn) {
  const bool utf8 = IsWholeUtf8(drawn);
  std::string out;
  for (unsigned char c : drawn) {
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && !utf8)) {
      AppendUtf8(out, Cp437ToUnicode[c]);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Unescaped(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    const std::size_t semi = s.find(';', i);
    const std::string e = s.substr(i, semi - i + 1);
    out += e == "&amp;" ? "&" : e == "&lt;" ? "<" : e == "&gt;" ? ">" : e == "&quot;" ? "\"" : "'";
    i = semi;
  }
  return out;
}

// The listing's lines as the page shows them: the page headers, the separators and the lines of
// the <pre> blocks, in order, over the page and its parts; what is not in <main> (the contents,
// the part links) and the headings for screen readers alone left out.
// The files in the order of the listing: the page holds the first part; the parts follow in
// their order (p, then x, then tables).
std::vector<std::string> PartOrder(const HtmlFiles& files) {
  std::vector<std::string> order(files.Paths.begin(), files.Paths.end());
  std::stable_sort(order.begin() + 1, order.end(), [](const std::string& a, const std::string& b) {
    auto rank = [](const std::string& p) {
      return p.find("/p0") != std::string::npos ? 0 : p.find("/x0") != std::string::npos ? 1 : 2;
    };
    return rank(a) < rank(b);
  });
  return order;
}

std::vector<std::string> ShownLines(const HtmlFiles& files) {
  std::vector<std::string> lines;
  for (const std::string& path : PartOrder(files)) {
    std::string html = files.Bytes.at(path);
    const std::size_t main = html.find("<main>\n");
    EXPECT_EQ(CountOf(html, "<main>"), 1u) << path;
    html = html.substr(main + 7, html.find("</main>\n") - main - 7);
    std::string text;
    for (std::size_t i = 0; i < html.size(); ++i) {
      if (html.compare(i, 7, "</pre>\n") == 0) {
        i += 6;
      } else if (html.compare(i, 15, "<h2 class=\"sr\">") == 0) {
        i = html.find("</h2>\n", i) + 5;
      } else if (html.compare(i, 6, "</h2>\n") == 0 || html.compare(i, 7, "</div>\n") == 0) {
        text += '\n';
        i = html.find('\n', i);
      } else if (html[i] == '<') {
        i = html.find('>', i);
      } else {
        text += html[i];
      }
    }
    text = Unescaped(text);
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
  }
  return lines;
}

// The lines of a part of the pages CheckPage makes.
std::size_t PagePartLines = DefaultHtmlPartLines;

// Lists the inputs as a page (and as a recording, for the lines the page must show), and checks
// it. apply sets the case's options over those of the settings file.
void CheckPage(
    const std::vector<std::string>& input, const std::string& progDir, const std::string& what,
    const std::function<void()>& apply = [] {}) {
  PrepareBatchListing(progDir);
  apply();
  SetListingDate(1990, 8, 4);
  const SettingsRecord saved = Settings();
  Options().Backend = MakeRecordingBackend;
  Options().OutputFormat = FormatPdf;
  ListingRun(input, "REC.PDF");
  Options().Backend = nullptr;
  std::vector<std::string> expected;
  std::size_t identifiers = 0;
  std::size_t uses = 0;  // of them, those that use a declaration the run found
  const std::vector<RecordedPage>& pages = TheRecording().Pages;
  // A last page of nothing but its header and blank lines is left out of the page.
  std::size_t pageCount = pages.size();
  if (pageCount > 1 && std::all_of(pages.back().Lines.begin(), pages.back().Lines.end(),
                                   [](const RecordedLine& line) {
                                     return line.Role == LineRole::Header ||
                                            line.Role == LineRole::Blank;
                                   }))
    --pageCount;
  for (std::size_t p = 0; p < pageCount; ++p) {
    for (const RecordedLine& line : pages[p].Lines) {
      expected.push_back(AsShown(line.Drawn()));
      if (line.Role == LineRole::Source)
        for (const LineSpan& s : line.Spans) {
          const bool use = (s.Marks & SpanLineRef) != 0 && s.Value > 0;
          // A use resolved at the run's end links to its declaration too, untitled (unless it
          // is a cut identifier's piece, whose links stay the entry's).
          const auto& late = TheRecording().LateAnswers;
          const bool cut = (&s == &line.Spans.back() && s.From + s.Length == line.Text.size()) ||
                           (&s == &line.Spans.front() && line.Continuation && s.From == 10);
          const bool lateUse = (s.Marks & SpanLineRef) != 0 && IsLateUse(s.Value) &&
                               LateTicket(s.Value) < late.size() && late[LateTicket(s.Value)] > 0 &&
                               !cut;
          identifiers += (s.Marks & SpanIdentifier) != 0 && !use && !lateUse;
          uses += (s.Marks & SpanIdentifier) != 0 && use;
        }
    }
  }

  PrepareBatchListing(progDir);
  Settings() = saved;
  SetListingDate(1990, 8, 4);
  Options().OutputFormat = FormatHtml;
  Options().Backend = [](uint8_t format) -> std::unique_ptr<ListingBackend> {
    if (format != FormatHtml) return nullptr;
    return MakeHtmlBackend(HtmlOptions{PagePartLines, nullptr});
  };
  ListingRun(input, "MAIN LIST#.HTML");
  Options().Backend = nullptr;
  Options().OutputFormat = FormatText;
  const std::string page = ResolveExisting("MAIN LIST#.HTML");
  ASSERT_FALSE(page.empty()) << what;
  const HtmlFiles files = ReadHtmlListing(page);
  for (const auto& [path, html] : files.Bytes)
    EXPECT_EQ(MarkupFaults(html), std::vector<std::string>{}) << what << ": " << path;
  const std::vector<std::string> broken = BrokenLinks(files);
  EXPECT_TRUE(broken.empty()) << what << ": " << broken.size() << " links land nowhere, the first "
                              << broken.front();
  const std::vector<std::string> shown = ShownLines(files);
  ASSERT_EQ(shown.size(), expected.size()) << what;
  for (std::size_t i = 0; i < shown.size(); ++i)
    ASSERT_EQ(shown[i], expected[i]) << what << ", line " << i + 1;
  // Each identifier of the program text links to its entry, or, when it uses a declaration the
  // run found, to the declaring line (with that line's text as its title), when there is a
  // cross reference.
  std::size_t links = 0;
  std::size_t titled = 0;
  for (const auto& [path, html] : files.Bytes) {
    for (const std::string& href : AttributeValues(html, "href"))
      links += href.find("#I.") != std::string::npos;
    titled += AttributeValues(html, "title").size();
  }
  EXPECT_EQ(links, saved.CrossReference ? identifiers : 0) << what;
  EXPECT_EQ(titled, saved.CrossReference ? uses : 0) << what;
}

class HtmlGoldenTest : public testing::TestWithParam<std::string> {};

TEST_P(HtmlGoldenTest, ThePageShowsTheListingAndEveryLinkLands) {
  const fs::path caseDir = Fixtures / GetParam();
  TempDir scratch;
  const fs::path src = fs::path(scratch.Path) / "src";
  const fs::path prog = fs::path(scratch.Path) / "prog";
  fs::create_directories(src);
  fs::create_directories(prog);
  fs::copy_file(Fixtures / "tz-olm.rsv", prog / "tz-olm.rsv");
  std::string input = "MAIN.PAS";
  for (const auto& entry : fs::directory_iterator(caseDir)) {
    const std::string name = entry.path().filename().string();
    if (name == "tz-olm.cfg" || name == "tz-olm.pdf" || name == "tz-olm.rsv") {
      fs::copy_file(entry.path(), prog / name, fs::copy_options::overwrite_existing);
    } else if (name != "run.txt" && name != "README.txt" && name.rfind("expected", 0) != 0) {
      fs::copy(entry.path(), src / name, fs::copy_options::recursive);
    }
  }
  if (std::ifstream run(caseDir / "run.txt"); run) run >> input;
  InDir in(src);
  CheckPage({input}, prog.string() + "/", GetParam());
}

std::vector<std::string> CaseNames() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Fixtures))
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HtmlGoldenTest, testing::ValuesIn(CaseNames()),
                         [](const testing::TestParamInfo<std::string>& p) { return p.param; });

// Names and text a page must escape or encode: include files named with '#' and with bytes above
// 7Fh, a line full of '<', '&' and quotes, control bytes, a line of CP437 box drawing.
TEST(HtmlHostileTest, OddNamesAndTextKeepThePageValid) {
  TempDir dir;
  const std::string marks(200, '<');
  dir.Write("A#B.INC", "{ <&\"'> } x := '&amp;' + '<b>';\r\n");
  dir.Write("\xC9\xCD\xBB.INC", "\xC9\xCD\xCD\xBB { box } y := 1;\r\n");
  dir.Write("MAIN.PAS", "program P;\r\n{$I A#B.INC}\r\n{$I \xC9\xCD\xBB.INC}\r\nbegin\r\n  s := '" +
                            marks + "&&\"\"';\r\n  t := #1'\x01\x7F\x1b';\r\nend.\r\n");
  dir.Write("prog/tz-olm.rsv", ReadAll((Fixtures / "tz-olm.rsv").string()));
  InDir in(dir.Path);
  CheckPage({"MAIN.PAS"}, dir / "prog/", "odd names", [] { Settings().CharsPerLine = 80; });
  const std::string html = ReadAll(ResolveExisting("MAIN LIST#.HTML"));
  EXPECT_NE(html.find("&gt; A#B.INC</a></h2>"), std::string::npos);
  EXPECT_NE(html.find("href=\"#F.A.23B.2EINC\""), std::string::npos);
  EXPECT_NE(html.find("href=\"#F..C9.CD.BB.2EINC\""), std::string::npos);
}

// An entry whose name does not fit beside the five blanks of its line (a long name on narrow
// pages, or any name under a line width of 15) begins on the line's next piece: its anchor is
// made there, and the links to it land.
TEST(HtmlHostileTest, EntryNamesOnTheNextPieceGetTheirAnchors) {
  TempDir dir;
  const std::string longName = "LongQ" + std::string(65, 'a');
  dir.Write("MAIN.PAS", "program P;\r\nvar " + longName + ", Count: integer;\r\nbegin\r\n  " +
                            longName + " := 1;\r\n  Count := " + longName + ";\r\nend.\r\n");
  dir.Write("prog/tz-olm.rsv", ReadAll((Fixtures / "tz-olm.rsv").string()));
  InDir in(dir.Path);
  for (const uint8_t width : {60, 12}) {
    CheckPage({"MAIN.PAS"}, dir / "prog/", "width " + std::to_string(width),
              [&] { Settings().CharsPerLine = width; });
    const std::string html = ReadAll(ResolveExisting("MAIN LIST#.HTML"));
    for (const char* id : {"id=\"I.LONGQAAAAAAAAAA", "id=\"I.COUNT\"", "id=\"I.INTEGER\""})
      EXPECT_NE(html.find(id), std::string::npos) << width << ": " << id;
  }
}

// With a name column wider than the page (a name of 67 letters, shown with 64, on a width of
// 80), each entry's numbers go on a line that wraps as a piece of blanks and then the numbers:
// no entry begins there, and no anchor is made of a number.
TEST(HtmlHostileTest, NumbersOnTheNextPieceAreNoEntry) {
  TempDir dir;
  const std::string longName = "Long" + std::string(63, 'q');
  dir.Write("MAIN.PAS", "program P;\r\nvar " + longName +
                            ", Count: integer;\r\nbegin\r\n  Count := 1;\r\n  Count := 2;\r\nend.\r\n");
  dir.Write("prog/tz-olm.rsv", ReadAll((Fixtures / "tz-olm.rsv").string()));
  InDir in(dir.Path);
  CheckPage({"MAIN.PAS"}, dir / "prog/", "width 80", [&] { Settings().CharsPerLine = 80; });
  const std::string html = ReadAll(ResolveExisting("MAIN LIST#.HTML"));
  std::set<std::string> ids;
  for (const std::string& id : AttributeValues(html, "id")) {
    EXPECT_TRUE(ids.insert(id).second) << "twice: " << id;
    EXPECT_FALSE(id.size() > 2 && id.rfind("I.", 0) == 0 && id[2] >= '0' && id[2] <= '9') << id;
  }
  for (const char* id : {"I.COUNT", "I.INTEGER", "I.P"}) EXPECT_EQ(ids.count(id), 1u) << id;
}

// The links of every part to the contents and to the parts before and after it, at its top and
// at its bottom alike: "Contents", "Previous" (not on the page) and "Next" (not on the last).
void CheckPartLinks(const HtmlFiles& files, const std::string& what) {
  const std::vector<std::string> order = PartOrder(files);
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::string& html = files.Bytes.at(order[i]);
    std::vector<std::string> navs;
    const std::string open = "<nav class=\"parts\">";
    for (std::size_t at = html.find(open); at != std::string::npos; at = html.find(open, at + 1))
      navs.push_back(html.substr(at, html.find("</nav>", at) - at));
    ASSERT_EQ(navs.size(), 2u) << what << ": " << order[i];
    EXPECT_EQ(navs[0], navs[1]) << what << ": the top and the bottom of " << order[i];
    std::vector<std::string> want = {order[0] + "#contents"};
    if (i > 0) want.push_back(order[i - 1]);
    if (i + 1 < order.size()) want.push_back(order[i + 1]);
    std::vector<std::string> got;
    for (const std::string& href : AttributeValues(navs[0], "href")) {
      const std::size_t hash = href.find('#');
      got.push_back(HrefFile(order[i], href) + (hash == std::string::npos ? "" : href.substr(hash)));
    }
    EXPECT_EQ(got, want) << what << ": " << order[i];
    EXPECT_EQ(CountOf(navs[0], ">Previous</a>"), i > 0 ? 1u : 0u) << what << ": " << order[i];
    EXPECT_EQ(CountOf(navs[0], ">Next</a>"), i + 1 < order.size() ? 1u : 0u) << what;
  }
}

// The contents lists each file once, at its first lines, with the times its lines begin when
// more than once.
TEST(HtmlContentsTest, EachFileOnceWithTheTimesItIsIncluded) {
  TempDir dir;
  dir.Write("TWICE.INC", "x := 1;\r\n");
  dir.Write("ONCE.INC", "y := 2;\r\n");
  dir.Write("MAIN.PAS",
            "program P;\r\nbegin\r\n{$I TWICE.INC}\r\n{$I ONCE.INC}\r\n{$I TWICE.INC}\r\n"
            "{$I TWICE.INC}\r\nend.\r\n");
  dir.Write("prog/tz-olm.rsv", ReadAll((Fixtures / "tz-olm.rsv").string()));
  InDir in(dir.Path);
  CheckPage({"MAIN.PAS"}, dir / "prog/", "three includes", [] { Settings().IncludeFiles = true; });
  const std::string html = ReadAll(ResolveExisting("MAIN LIST#.HTML"));
  const std::string contents = html.substr(0, html.find("</nav>"));
  EXPECT_EQ(CountOf(contents, ">TWICE.INC</a> (3 times)</li>"), 1u) << contents;
  EXPECT_EQ(CountOf(contents, ">TWICE.INC</a>"), 1u);
  EXPECT_EQ(CountOf(contents, ">ONCE.INC</a></li>"), 1u);
  EXPECT_EQ(CountOf(contents, ">MAIN.PAS</a></li>"), 1u);
  // Its entry links to the first time: the mark right before its first separator.
  const std::size_t twice = contents.find(">TWICE.INC</a>");
  const std::string mark = contents.substr(contents.rfind("href=\"#", twice) + 7);
  const std::size_t at = html.find("id=\"" + mark.substr(0, mark.find('"')) + "\"");
  const std::size_t separator = html.find("<h2 class=\"sep\">", at);
  EXPECT_EQ(html.find("</h2>", separator), html.find("TWICE.INC</a></h2>") + 13);
  CheckPartLinks(ReadHtmlListing(ResolveExisting("MAIN LIST#.HTML")), "one file");
}

// Many parts: the links cross the files both ways, and identifiers of every length and case,
// LIST OFF stretches, wrapped lines and bytes above 7Fh are among them.
TEST(HtmlLargeTest, ALargeGeneratedSourceIsSplitAndEveryLinkLands) {
  TempDir dir;
  WriteGeneratedRun(dir);
  dir.Write("prog/tz-olm.rsv", ReadAll((Fixtures / "tz-olm.rsv").string()));
  InDir in(dir.Path);
  struct Case {
    const char* What;
    bool Bold, Pages, Xref;
    uint8_t CharsPerLine;
  } cases[] = {{"factory settings", false, true, true, 132},
               {"emphasis, narrow, no pages", true, false, true, 60},
               {"no cross reference", false, true, false, 132}};
  for (const Case& c : cases) {
    CheckPage({"MAIN.PAS"}, dir / "prog/", c.What, [&] {
      Settings().Bold = Settings().Underline = c.Bold;
      Settings().PageBreaksHeaders = c.Pages;
      Settings().CrossReference = c.Xref;
      Settings().CharsPerLine = c.CharsPerLine;
    });
    const HtmlFiles files = ReadHtmlListing(ResolveExisting("MAIN LIST#.HTML"));
    EXPECT_GT(files.Paths.size(), 10u) << c.What;
    CheckPartLinks(files, c.What);
    for (const auto& [path, html] : files.Bytes)
      EXPECT_LT(CountOf(html, "\n"), DefaultHtmlPartLines + 600) << c.What << ": " << path;
  }
}

// The example's uses link to the lines of their declarations, in whichever part they are, and
// show the declaring line's text; a declaring identifier links to its entry.
TEST(HtmlDeclarationTest, UsesLinkToTheirDeclarationsLines) {
  TempDir dir;
  for (const auto& e : fs::directory_iterator(fs::path(TZ_SOURCE_DIR) / "examples"))
    fs::copy_file(e.path(), fs::path(dir.Path) / e.path().filename());
  dir.Write("prog/tz-olm.rsv", ReadAll((fs::path(TZ_SOURCE_DIR) / "data/tz-olm.rsv").string()));
  InDir in(dir.Path);
  for (const std::size_t partLines : {std::size_t{5000}, std::size_t{20}}) {
    PagePartLines = partLines;
    CheckPage({"SHAPES.PAS"}, dir / "prog/", "examples", [] {
      Settings().UnitFiles = Settings().IncludeFiles = Settings().CrossReference = true;
    });
    PagePartLines = DefaultHtmlPartLines;
    const HtmlFiles files = ReadHtmlListing(ResolveExisting("MAIN LIST#.HTML"));
    std::string all;
    for (const std::string& path : PartOrder(files)) all += files.Bytes.at(path);
    // until J >= Width: DrawRow's parameter
    EXPECT_NE(all.find("#L50\" title=\"PROCEDURE DrawRow(Width: Integer);\">Width</a>"),
              std::string::npos)
        << partLines;
    // Split, some uses link to declarations in other parts (CheckPage saw every link land).
    std::size_t across = 0;
    for (std::size_t at = all.find("\" title=\""); at != std::string::npos;
         at = all.find("\" title=\"", at + 1)) {
      const std::size_t href = all.rfind("href=\"", at);
      across += all.substr(href, at - href).find(".html#L") != std::string::npos;
    }
    EXPECT_EQ(across != 0, partLines == 20) << across;
    // with Shapes[Count] do ... Width := A: the field, in the include file
    EXPECT_NE(all.find("title=\"Width, Height: Real\">Width</a>"), std::string::npos);
    EXPECT_NE(all.find("title=\"Shapes: ARRAY[1..MaxShapes] OF TShape;\">Shapes</a>"),
              std::string::npos);
    // Area(Shapes[I]) in SHAPES.PAS: Geometry's function, the unit listed after it, whose
    // interface heading is line 93 of the listing: settled at the end of the run.
    std::vector<std::string> areaLinks;
    for (std::size_t at = all.find(">Area</a>(<a href="); at != std::string::npos;
         at = all.find(">Area</a>(<a href=", at + 1)) {
      const std::size_t href = all.rfind("href=\"", at) + 6;
      areaLinks.push_back(all.substr(href, all.find('"', href) - href));
    }
    EXPECT_EQ(areaLinks.size(), 1u) << partLines;
    for (const std::string& link : areaLinks) {
      EXPECT_EQ(link.substr(link.find('#')), "#L93") << partLines << ": " << link;
      EXPECT_EQ(link.find('?'), std::string::npos) << link;
    }
    // PROCEDURE DrawRow: the declaring name links to its entry
    EXPECT_NE(all.find("PROCEDURE <a href=\""), std::string::npos);
    EXPECT_NE(all.find("#I.DRAWROW\">DrawRow</a>(<a href="), std::string::npos);
  }
}

// One page of several inputs: split into parts, it shows the lines the listing of the three has,
// every link lands across the files, and the contents names each input once as a file listed.
TEST(HtmlLargeTest, OnePageOfSeveralInputs) {
  TempDir dir;
  WriteGeneratedRun(dir);
  dir.Write("EXTRA.PP", "program Extra;\r\nuses UnitA;\r\nbegin\r\n  x0 := x1\r\nend.\r\n");
  dir.Write("prog/tz-olm.rsv", ReadAll((Fixtures / "tz-olm.rsv").string()));
  InDir in(dir.Path);
  CheckPage({"UNITB.PAS", "MAIN.PAS", "EXTRA.PP"}, dir / "prog/", "three inputs");
  const HtmlFiles files = ReadHtmlListing(ResolveExisting("MAIN LIST#.HTML"));
  EXPECT_GT(files.Paths.size(), 10u);
  const std::string& page = files.Bytes.at(files.Paths[0]);
  const std::string contents = page.substr(0, page.find("</nav>"));
  for (const char* file : {"UNITB.PAS", "MAIN.PAS", "UNITA.PAS", "EXTRA.PP"}) {
    const std::string entry = std::string("\">") + file + "</a></li>";
    EXPECT_EQ(CountOf(contents, entry), 1u) << file;
  }
  EXPECT_LT(contents.find("\">MAIN.PAS<"), contents.find("\">EXTRA.PP<"));
  EXPECT_LT(contents.find("\">EXTRA.PP<"), contents.find("\">UNITA.PAS<"));
}

// Another run on the same page, run whole at the points where it may come between: while this
// run makes its parts, and after this run's page is in place but before the old folders go. The
// page put in place last stands, with every link landing, and one run's folder is left: the
// other run never takes the folder of a run still at work.
std::string OtherRunDir;
std::string OtherRunFolder;
int OtherRunStatus = -1;
HtmlRunPoint OtherRunAt = HtmlRunPoint::FolderMade;

void RunOtherWhole(HtmlRunPoint point) {
  if (point != OtherRunAt || OtherRunStatus != -1) return;
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(OtherRunDir.c_str()) != 0) _exit(125);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    const std::string program = OtherRunDir + "/prog/tz-olm";
    execl(program.c_str(), program.c_str(), "-q", "MAIN.PAS", "page.html",
          static_cast<char*>(nullptr));
    _exit(126);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  OtherRunStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  OtherRunFolder = HtmlRunFolder(OtherRunDir + "/page.html");
}

TEST(HtmlFolderTest, ARunWholeInTheMiddleOfAnotherLeavesOneWholeSite) {
  for (const HtmlRunPoint point : {HtmlRunPoint::FolderMade, HtmlRunPoint::PageInPlace}) {
    const char* what = point == HtmlRunPoint::FolderMade ? "while the parts are made"
                                                         : "after the page is in place";
    TempDir dir;
    WriteGeneratedRun(dir);
    dir.Write("prog/tz-olm.rsv", ReadAll((Fixtures / "tz-olm.rsv").string()));
    fs::copy_file(TZ_PROGRAM, dir / "prog/tz-olm");
    InDir in(dir.Path);
    OtherRunDir = dir.Path;
    OtherRunStatus = -1;
    OtherRunAt = point;
    PrepareBatchListing(dir / "prog/");
    Options().OutputFormat = FormatHtml;
    Options().Backend = [](uint8_t format) -> std::unique_ptr<ListingBackend> {
      if (format != FormatHtml) return nullptr;
      return MakeHtmlBackend(HtmlOptions{DefaultHtmlPartLines, RunOtherWhole});
    };
    ListingRun("MAIN.PAS", "page.html");
    Options().Backend = nullptr;
    Options().OutputFormat = FormatText;
    EXPECT_EQ(OtherRunStatus, 0) << what;
    const std::string page = dir / "page.html";
    const std::string current = HtmlRunFolder(page);
    ASSERT_NE(current, "") << what;
    // The page put in place last: this run's when the other came while it made its parts.
    if (point == HtmlRunPoint::FolderMade) {
      EXPECT_NE(current, OtherRunFolder) << what;
    } else {
      EXPECT_EQ(current, OtherRunFolder) << what;
    }
    const HtmlFiles files = ReadHtmlListing(page);
    EXPECT_GT(files.Paths.size(), 10u) << what;
    EXPECT_EQ(BrokenLinks(files), std::vector<std::string>{}) << what;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(HtmlPartsFolder(page)))
      left.push_back(e.path().string());
    EXPECT_EQ(left, std::vector<std::string>{current}) << what;
  }
}

}  // namespace
