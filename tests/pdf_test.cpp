// The PDF listing as a user gets it from the built program: the format chosen by the name or
// the option, the emphasis on the right words, the outline, the text encoding, bad input, and
// a run that fails or is cut short.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pdf_tools.h"
#include "platform/test_dir.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

class PdfTest : public testing::Test {
 protected:
  // The program from a copy in a directory of its own: the factory settings, or those written
  // there by a test.
  void SetUp() override {
    ASSERT_EQ(MissingPdfTools(), "");
    Program = Prog / "tz-olm";
    fs::copy_file(TZ_PROGRAM, Program);
    fs::copy_file(fs::path(TZ_SOURCE_DIR) / "data" / "tz-olm.rsv", Prog / "tz-olm.rsv");
  }
  // Runs the program in Work with the arguments (quoted here); its exit status.
  int Run(const std::string& args, std::string* err = nullptr, const std::string& env = "") {
    int status = 0;
    const std::string out = RunTool("cd " + Quoted(Work.Path) + " && " + env + " " +
                                        Quoted(Program) + " -q " + args + " 2>&1 >/dev/null",
                                    &status);
    if (err != nullptr) *err = out;
    return status;
  }
  int Check(const std::string& pdf) {
    int status = 0;
    RunTool("qpdf --check " + Quoted(Work / pdf) + " >/dev/null 2>&1", &status);
    return status;
  }
  TempDir Prog;
  TempDir Work;
  std::string Program;
};

const std::string Source =
    "program Demo;\r\n"
    "{ begin and end in a comment }\r\n"
    "var s: string;\r\n"
    "begin\r\n"
    "  s := 'if then else';\r\n"
    "  if s = '' then s := 'x' else begin s := s + s; s := s + 'while' end;\r\n"
    "  while s <> '' do s := Copy(s, 2, 255); { a line long enough to wrap: repeat until repeat "
    "until "
    "repeat until }\r\n"
    "end.\r\n";

// A word of the document: its letters, and how it is drawn.
struct DrawnWord {
  std::string Text;
  bool Bold;
  bool Underlined;
  bool operator==(const DrawnWord&) const = default;
};
std::ostream& operator<<(std::ostream& os, const DrawnWord& w) {
  return os << w.Text << (w.Bold ? " bold" : "") << (w.Underlined ? " underlined" : "");
}

// The emphasised words of a document in reading order, from the glyphs and the rules mupdf
// reads from it, each point taken through its element's transform to the page (y upwards).
std::vector<DrawnWord> EmphasisedWordsOfPdf(const std::string& pdf) {
  const std::string trace = RunTool("mutool draw -F trace -o - " + Quoted(pdf) + " 2>/dev/null");
  struct Glyph {
    char C;
    double X, Y;
    bool Bold;
  };
  struct Rule {
    double X0, X1, Y0, Y1;
  };
  std::vector<std::vector<Glyph>> pages;
  std::vector<std::vector<Rule>> rules;
  const std::regex page("<page "), font("<span font=\"([^\"]+)\""),
      glyph("<g unicode=\"([^\"]*)\"[^>]* x=\"([-.0-9]+)\" y=\"([-.0-9]+)\""),
      point("<(moveto|lineto) x=\"([-.0-9]+)\" y=\"([-.0-9]+)\""),
      transform("<fill_(text|path) .*transform=\"([^\"]+)\""),
      mediabox("<page mediabox=\"[-.0-9]+ [-.0-9]+ [-.0-9]+ ([-.0-9]+)\"");
  double m6[6] = {1, 0, 0, 1, 0, 0}, height = 0;
  auto onPage = [&](double x, double y) {
    return std::make_pair(m6[0] * x + m6[2] * y + m6[4], height - (m6[1] * x + m6[3] * y + m6[5]));
  };
  bool bold = false;
  std::vector<std::pair<double, double>> path;
  std::smatch m;
  std::size_t at = 0;
  while (at < trace.size()) {
    std::size_t end = trace.find('\n', at);
    if (end == std::string::npos) end = trace.size();
    const std::string line = trace.substr(at, end - at);
    at = end + 1;
    if (std::regex_search(line, m, page)) {
      pages.emplace_back();
      rules.emplace_back();
      if (std::regex_search(line, m, mediabox)) height = std::stod(m[1].str());
    } else if (std::regex_search(line, m, transform)) {
      std::istringstream in(m[2].str());
      for (double& v : m6) in >> v;
    } else if (std::regex_search(line, m, font)) {
      bold = m[1].str().find("Bold") != std::string::npos;
    } else if (std::regex_search(line, m, glyph)) {
      const std::string u = m[1].str();
      const auto [x, y] = onPage(std::stod(m[2].str()), std::stod(m[3].str()));
      pages.back().push_back({u.size() == 1 ? u[0] : '?', x, y, bold});
    } else if (std::regex_search(line, m, point)) {
      path.push_back(onPage(std::stod(m[2].str()), std::stod(m[3].str())));
    } else if (line.find("<closepath") != std::string::npos && !path.empty()) {
      Rule r{path[0].first, path[0].first, path[0].second, path[0].second};
      for (auto& [x, y] : path) {
        r.X0 = std::min(r.X0, x), r.X1 = std::max(r.X1, x), r.Y0 = std::min(r.Y0, y),
        r.Y1 = std::max(r.Y1, y);
      }
      rules.back().push_back(r);
      path.clear();
    }
  }
  std::vector<DrawnWord> words;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    // Reading order: lines from the top (larger y first, as the trace's page space is upright),
    // then from the left.
    auto& g = pages[p];
    std::stable_sort(g.begin(), g.end(), [](const Glyph& a, const Glyph& b) {
      return a.Y > b.Y + 0.5 || (std::abs(a.Y - b.Y) <= 0.5 && a.X < b.X);
    });
    for (std::size_t i = 0; i < g.size();) {
      if (!std::isalpha(static_cast<unsigned char>(g[i].C))) {
        ++i;
        continue;
      }
      std::size_t j = i;
      DrawnWord w{"", true, true};
      while (j < g.size() && std::isalpha(static_cast<unsigned char>(g[j].C)) &&
             std::abs(g[j].Y - g[i].Y) <= 0.5) {
        w.Text += g[j].C;
        w.Bold = w.Bold && g[j].Bold;
        // Underlined: a rule just under the glyph's base line covers it.
        bool under = false;
        for (const Rule& r : rules[p]) {
          under = under || (r.X0 <= g[j].X + 0.01 && r.X1 >= g[j].X + 1 && r.Y1 <= g[j].Y + 0.01 &&
                            r.Y1 >= g[j].Y - 3);
        }
        w.Underlined = w.Underlined && under;
        ++j;
      }
      if (w.Bold || w.Underlined) words.push_back(w);
      i = j;
    }
  }
  return words;
}

// The words the text listing wraps in the printer's codes, in their order.
std::vector<DrawnWord> EmphasisedWordsOfListing(const std::string& bytes, const std::string& boldOn,
                                                const std::string& underlineOn) {
  std::vector<DrawnWord> words;
  for (std::size_t i = 0; i < bytes.size();) {
    bool bold = false, under = false;
    while (true) {
      if (!boldOn.empty() && bytes.compare(i, boldOn.size(), boldOn) == 0) {
        bold = true;
        i += boldOn.size();
      } else if (!underlineOn.empty() && bytes.compare(i, underlineOn.size(), underlineOn) == 0) {
        under = true;
        i += underlineOn.size();
      } else {
        break;
      }
    }
    if (!bold && !under) {
      ++i;
      continue;
    }
    std::string word;
    while (i < bytes.size() && std::isalpha(static_cast<unsigned char>(bytes[i])))
      word += bytes[i++];
    words.push_back({word, bold, under});
  }
  return words;
}

// Bold and underline are on exactly the words the text listing wraps in codes, whatever the
// printer, and on the pieces of a wrapped line too.
TEST_F(PdfTest, EmphasisOnTheWordsTheListingWraps) {
  Work.Write("DEMO.PAS", Source);
  // The HP codes: bold on ESC ( s 3 B, underline on ESC & d D.
  ASSERT_EQ(Run("--bold --underline --printer=hp --width=60 DEMO DEMO.LST"), 0);
  const std::vector<DrawnWord> expected =
      EmphasisedWordsOfListing(ReadAll(Work / "demo.lst"), "\x1B(s3B", "\x1B&dD");
  ASSERT_GE(expected.size(), 12u);
  const struct {
    const char* Options;
    bool Bold, Underline;
  } cases[] = {
      {"--bold --underline --printer=hp", true, true},
      {"--bold --underline --printer=none", true, true},
      {"--bold --no-underline --printer=epson", true, false},
      {"--no-bold --underline --printer=ibm", false, true},
      {"--no-bold --no-underline --printer=hp", false, false},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Run(std::string(c.Options) + " --width=60 DEMO DEMO.PDF"), 0) << c.Options;
    EXPECT_EQ(Check("demo.pdf"), 0) << c.Options;
    std::vector<DrawnWord> want;
    for (DrawnWord w : expected) {
      w.Bold = c.Bold;
      w.Underlined = c.Underline;
      if (c.Bold || c.Underline) want.push_back(w);
    }
    EXPECT_EQ(EmphasisedWordsOfPdf(Work / "demo.pdf"), want) << c.Options;
    // No printer code is in the text.
    const std::string text = RunTool("pdftotext -q " + Quoted(Work / "demo.pdf") + " -");
    EXPECT_EQ(text.find('\x1B'), std::string::npos) << c.Options;
  }
}

// One outline entry per source file at its first page, in listing order, then the cross
// reference and each table; the title, creator and date.
TEST_F(PdfTest, OutlineAndDocumentInformation) {
  Work.Write(
      "MAIN.PAS",
      "program Main;\r\nuses Lib;\r\n{$I DEFS.INC}\r\nprocedure P; begin end;\r\nbegin P end.\r\n");
  Work.Write("DEFS.INC", "const N = 1;\r\n");
  Work.Write("LIB.PAS",
             "unit Lib;\r\ninterface\r\nfunction F: integer;\r\nimplementation\r\n"
             "function F: integer; begin F := N end;\r\nend.\r\n");
  Work.Write("SECOND.PP", "program Second;\r\nuses Lib;\r\nbegin F end.\r\n");
  struct Case {
    const char* Args;
    // The outline's titles, each with what its page shows: the file's separator (or its first
    // line), the first identifier of the index, the table's title.
    std::vector<std::pair<std::string, std::string>> Entries;
  };
  const std::vector<std::pair<std::string, std::string>> end = {
      {"Cross Reference", "     F "},
      {"Alphabetic Sort of Unit Files", "Alphabetic Sort of Unit Files"},
      {"Alphabetic Sort of Include Files", "Alphabetic Sort of Include Files"},
      {"Alphabetic Sort of Functions", "Alphabetic Sort of Functions"},
      {"Alphabetic Sort of Procedures", "Alphabetic Sort of Procedures"}};
  std::vector<Case> cases = {
      {"--lines=20 MAIN OUT.PDF",
       {{"MAIN.PAS", " PROGRAM Main;"}, {"DEFS.INC", "> DEFS.INC"}, {"LIB.PAS", "> LIB.PAS"}}},
      // Several inputs: each after the first, then the unit they share, once.
      {"--lines=20 MAIN.PAS SECOND.PP OUT.PDF",
       {{"MAIN.PAS", " PROGRAM Main;"},
        {"DEFS.INC", "> DEFS.INC"},
        {"SECOND.PP", "> SECOND.PP"},
        {"LIB.PAS", "> LIB.PAS"}}},
  };
  for (Case& c : cases) {
    c.Entries.insert(c.Entries.end(), end.begin(), end.end());
    ASSERT_EQ(Run(c.Args, nullptr, "SOURCE_DATE_EPOCH=649728000"), 0) << c.Args;
    const std::string path = Work / "out.pdf";
    ASSERT_EQ(Check("out.pdf"), 0);
    const std::string json = RunTool("qpdf --json=2 --json-key=outlines " + Quoted(path));
    const std::regex entry("\"destpageposfrom1\": ([0-9]+),[^}]*\"title\": \"([^\"]*)\"");
    std::vector<std::pair<std::string, int>> outline;
    for (auto it = std::sregex_iterator(json.begin(), json.end(), entry);
         it != std::sregex_iterator(); ++it)
      outline.emplace_back((*it)[2].str(), std::stoi((*it)[1].str()));
    ASSERT_EQ(outline.size(), c.Entries.size()) << c.Args << json;
    const TextPages pages = PdfTextPages(path, 72.0 / 16);
    int lastPage = 0;
    for (std::size_t i = 0; i < c.Entries.size(); ++i) {
      const auto& [title, shows] = c.Entries[i];
      EXPECT_EQ(outline[i].first, title) << c.Args;
      const int page = outline[i].second;
      ASSERT_GE(page, 1);
      ASSERT_LE(page, static_cast<int>(pages.size()));
      EXPECT_GE(page, lastPage) << title;
      lastPage = page;
      bool found = false;
      for (const std::string& line : pages[page - 1])
        found = found || line.find(shows) != std::string::npos;
      EXPECT_TRUE(found) << c.Args << ": " << title << " on page " << page;
    }
    const std::string info = RunTool("pdfinfo -isodates " + Quoted(path));
    EXPECT_NE(info.find("Title:           TZ-OLM Listing For : MAIN.PAS\n"), std::string::npos)
        << info;
    EXPECT_NE(info.find("Creator:         tz-olm 2.1\n"), std::string::npos) << info;
    EXPECT_NE(info.find("CreationDate:    1990-08-04"), std::string::npos) << info;
  }
}

// A line that is UTF-8 shows as UTF-8, any other line as code page 437 (old sources' box
// drawing); control bytes as their pictures; the outline and title by the same rule.
TEST_F(PdfTest, TextEncodingRule) {
  Work.Write("BOX.PAS",
             "program Box;\r\n"
             "{ \xC9\xCD\xCD\xBB \xBA x \xBA \xC8\xCD\xCD\xBC \x80\xE9 }\r\n"
             "{ caf\xC3\xA9 \xE2\x95\x94\xE2\x95\x97 \xF0\x9F\x98\x80 }\r\n"
             "{ mixed \xC3\xA9 \xE9 }\r\n"
             "{ \x01\x02\x1B\x7F }\r\n"
             "begin end.\r\n");
  ASSERT_EQ(Run("--no-xref --paper=fit BOX BOX.PDF"), 0);
  ASSERT_EQ(Check("box.pdf"), 0);
  const TextPages pages = PdfTextPages(Work / "box.pdf", 72.0 / 16);
  ASSERT_GE(pages.size(), 1u);
  const std::vector<std::string> expected = {
      "     2  0  { \u2554\u2550\u2550\u2557 \u2551 x \u2551 \u255A\u2550\u2550\u255D \u00C7\u0398 "
      "}",
      "     3  0  { caf\u00E9 \u2554\u2557 \U0001F600 }",
      "     4  0  { mixed \u251C\u2310 \u0398 }",
      "     5  0  { \u263A\u263B\u2190\u2302 }",
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_LT(4 + i, pages[0].size());
    EXPECT_EQ(pages[0][4 + i], expected[i]);
  }
}

// A character DejaVu Sans Mono lacks is drawn in a face fontconfig finds for it (the set-up
// installs one with CJK), in its own column, and comes back out as text; the characters the
// main face has stay in it.
TEST_F(PdfTest, FallbackFaceForWhatTheMainFaceLacks) {
  Work.Write("WIDE.PAS", "program Wide;\r\n{ \u4E2D\u6587 caf\u00E9 \u2554 }\r\nbegin end.\r\n");
  ASSERT_EQ(Run("--no-xref --paper=fit WIDE WIDE.PDF"), 0);
  ASSERT_EQ(Check("wide.pdf"), 0);
  const TextPages pages = PdfTextPages(Work / "wide.pdf", 72.0 / 16);
  ASSERT_GE(pages.size(), 1u);
  ASSERT_GE(pages[0].size(), 5u);
  EXPECT_EQ(pages[0][4], "     2  0  { \u4E2D\u6587 caf\u00E9 \u2554 }");
  // The glyphs drawn, with their faces: the two CJK ones in another face, and not its .notdef.
  const std::string trace =
      RunTool("mutool draw -F trace -o - " + Quoted(Work / "wide.pdf") + " 2>/dev/null");
  const std::regex font("<span font=\"([^\"]+)\""),
      glyph("<g unicode=\"([^\"]*)\" glyph=\"([0-9]+)\"");
  std::vector<int> main, others;  // the glyphs of the main face (regular), of others
  std::string face;
  std::istringstream in(trace);
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, m, font)) face = m[1].str();
    if (!std::regex_search(line, m, glyph)) continue;
    if (face.find("DejaVuSansMono") != std::string::npos) {
      main.push_back(std::stoi(m[2].str()));
    } else {
      others.push_back(std::stoi(m[2].str()));
    }
  }
  ASSERT_EQ(others.size(), 2u);
  EXPECT_NE(others[0], 0);
  EXPECT_NE(others[1], 0);
  EXPECT_NE(others[0], others[1]);
  // The others, \u00E9 and \u2554 among them, have their glyphs in the main face.
  EXPECT_GT(main.size(), 40u);
  EXPECT_EQ(std::count(main.begin(), main.end(), 0), 0);
  // Three faces embedded: the main one, its bold, the fallback.
  const std::string fonts = RunTool("pdffonts " + Quoted(Work / "wide.pdf"));
  EXPECT_EQ(std::count(fonts.begin(), fonts.end(), '\n'), 2 + 3) << fonts;
}

// Bad input gives a valid document or a clear error, never a broken file.
TEST_F(PdfTest, BadInputGivesAValidDocument) {
  const std::string nul = "program N;\r\n{ a\0b\0 }\r\nbegin end.\r\n"s;
  std::string wide = "program W;\r\n";
  for (int i = 0; i < 20; ++i)
    wide += "{" + std::string(253, static_cast<char>('a' + i % 26)) + "}\r\n";
  wide += "begin x := 'aaaa,bbbb,cccc " + std::string(240, 'q') + "' end.\r\n";
  std::string bytes = "program B;\r\n";
  for (int c = 1; c < 256; ++c) bytes += "{ " + std::string(1, static_cast<char>(c)) + " }\r\n";
  bytes += "{ \xFF\xFE\xC0\x80\xED\xA0\x80\xF4\x90\x80\x80 }\r\nbegin end.\r\n";
  // The settings file's 17 lines, as a user may edit them.
  auto settings = [](int cpl, int lpp, int cpi) {
    return std::to_string(cpi) + "\r\n" + std::to_string(cpl) + "\r\n8\r\n" + std::to_string(lpp) +
           "\r\n5\r\n1\r\n1\r\n1\r\nHP LaserJet \r\n1\r\n5\r\n1\r\n1\r\n1\r\n1\r\n1\r\n1\r\n";
  };
  const struct {
    const char* What;
    std::string Source;
    std::string Settings;  // "" the factory settings
    std::string Options;
  } cases[] = {
      {"NUL bytes", nul, "", ""},
      {"every byte value and invalid UTF-8", bytes, "", ""},
      {"255-character lines on a 255-character page", wide, "", "--width=255"},
      {"a page 12 characters wide", wide, settings(12, 66, 16), ""},
      {"a page of 10 lines", bytes, settings(132, 10, 16), ""},
      {"a page of 3 lines", bytes, settings(40, 3, 10), ""},
      {"pitch 11, 255 wide", wide, settings(255, 255, 11), "--paper=letter"},
  };
  for (const auto& c : cases) {
    Work.Write("BAD.PAS", c.Source);
    fs::remove(Prog / "tz-olm.cfg");
    if (!c.Settings.empty()) Prog.Write("tz-olm.cfg", c.Settings);
    std::string err;
    const int status = Run(c.Options + " BAD BAD.PDF", &err);
    if (status != 0) {
      // Refused: in words, and no document.
      EXPECT_EQ(err.rfind("tz-olm: ", 0), 0u) << c.What << ": " << err;
      EXPECT_FALSE(fs::exists(Work / "bad.pdf")) << c.What;
      continue;
    }
    EXPECT_EQ(Check("bad.pdf"), 0) << c.What;
    const std::string text = RunTool("pdftotext -q " + Quoted(Work / "bad.pdf") + " - | wc -l");
    EXPECT_GT(std::stoi(text), 3) << c.What;
    fs::remove(Work / "bad.pdf");
  }
}

// The format comes from the output name or --format; --format=text keeps a text listing under
// a .PDF name.
TEST_F(PdfTest, FormatFromTheNameOrTheOption) {
  Work.Write("A.PAS", "begin end.\r\n");
  const struct {
    const char* Args;
    const char* File;
    bool Pdf;
  } cases[] = {
      {"A A.PDF", "a.pdf", true},
      {"A b.Pdf", "b.pdf", true},
      {"--format=pdf A C.LST", "c.lst", true},
      {"--format=text A D.PDF", "d.pdf", false},
      {"A", "a.lst", false},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Run(c.Args), 0) << c.Args;
    const std::string bytes = ReadAll(Work / c.File);
    EXPECT_EQ(bytes.rfind("%PDF-1.7\n", 0) == 0, c.Pdf) << c.Args;
    if (c.Pdf) {
      EXPECT_EQ(Check(c.File), 0) << c.Args;
    }
  }
}

// A document that cannot be written: the run-time error in words and its number, and no file
// under the name; a full disk likewise.
TEST_F(PdfTest, OutputThatCannotBeWritten) {
  Work.Write("A.PAS", "begin end.\r\n");
  std::string err;
  EXPECT_EQ(Run("A NODIR/A.PDF", &err), 3);
  EXPECT_EQ(err.rfind("tz-olm: ", 0), 0u) << err;
  EXPECT_FALSE(fs::exists(Work / "nodir"));
  int status = 0;
  err = RunTool(
      "cd " + Quoted(Work.Path) + " && " + Quoted(Program) + " -q --format=pdf A - 2>&1 >/dev/full",
      &status);
  EXPECT_EQ(status, 101) << err;
  EXPECT_EQ(err.rfind("tz-olm: ", 0), 0u) << err;
}

// The words of each sheet with their boxes, as poppler reads them (points, y from the top).
struct Word {
  double X0, Y0, X1, Y1;
  std::string Text;
};
struct Sheet {
  double Width = 0, Height = 0;
  std::vector<Word> Words;
};
std::vector<Sheet> SheetsOf(const std::string& pdf) {
  const std::string xml = RunTool("pdftotext -q -bbox " + Quoted(pdf) + " -");
  const std::regex page("<page width=\"([.0-9]+)\" height=\"([.0-9]+)\""),
      word(
          "<word xMin=\"([-.0-9]+)\" yMin=\"([-.0-9]+)\" xMax=\"([-.0-9]+)\" "
          "yMax=\"([-.0-9]+)\">([^<]*)</word>");
  std::vector<Sheet> sheets;
  std::smatch m;
  std::istringstream lines(xml);
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, m, page)) {
      sheets.push_back({std::stod(m[1].str()), std::stod(m[2].str()), {}});
    } else if (std::regex_search(line, m, word) && !sheets.empty()) {
      sheets.back().Words.push_back({std::stod(m[1].str()), std::stod(m[2].str()),
                                     std::stod(m[3].str()), std::stod(m[4].str()), m[5].str()});
    }
  }
  return sheets;
}

// The pages of a text listing (each after the first begins with a form feed; the last form feed
// may end it) and how many lines other than blank ones each holds.
std::vector<int> FilledLinesOfPages(const std::string& listing) {
  std::vector<int> pages(1);
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == '\f') pages.push_back(0);
    if (line.find_first_not_of(" \f\r") != std::string::npos) ++pages.back();
  }
  if (!pages.empty() && pages.back() == 0) pages.pop_back();
  return pages;
}

// A source of about 170 listed lines: three listing pages of 66 lines and the cross reference.
std::string LongSource() {
  std::string source = "program Long;\r\nvar i: integer;\r\nbegin\r\n";
  for (int i = 0; i < 170; ++i) source += "  i := i + " + std::to_string(i) + ";\r\n";
  return source + "end.\r\n";
}

// On every paper each word stands at least 10 mm inside the sheet's edge; a listing page is
// scaled down only when it must (never up) and centred inside the margins; two pages of a sheet
// stand side by side, apart; fit is the listing page and the margins. The listing page is
// 132 columns at 16 to the inch by 66 lines at 8: 594 points square.
TEST_F(PdfTest, PagesStandInsideTheMarginsOfEveryPaper) {
  // A comment wider than the page: its first piece reaches the page's last column.
  std::string source = LongSource();
  source.insert(source.find("begin\r\n") + 7, "  {" + std::string(300, 'x') + "}\r\n");
  Work.Write("LONG.PAS", source);
  ASSERT_EQ(Run("LONG LONG.LST"), 0);
  const std::string listing = ReadAll(Work / "long.lst");
  const std::size_t listingPages = FilledLinesOfPages(listing).size();
  ASSERT_GE(listingPages, 4u);
  constexpr double Mm10 = 72 / 2.54;
  const struct {
    const char* Options;
    double Width, Height;  // of the sheet; 0 for fit's own
    int PerSheet;
    bool Stacked = false;  // the pages of a sheet one above the other
  } cases[] = {
      // First: where the header lies on the listing page, which fit draws as it is.
      {"--paper=fit", 594 + 2 * Mm10, 0, 1},
      {"--paper=a4", 595.276, 841.89, 1},
      {"--paper=letter", 612, 792, 1},
      {"--paper=a3", 841.89, 1190.551, 1},
      {"--paper=A5 --landscape", 595.276, 419.528, 1},
      {"--paper=a4 --pages-per-sheet=2", 841.89, 595.276, 2},
      {"--paper=tabloid --pages-per-sheet=2 --portrait", 792, 1224, 2},
      // A last sheet with one page is as wide as the others.
      {"--paper=fit --pages-per-sheet=2", 2 * 594 + 3 * Mm10, 0, 2},
      // Upright, fit's sheet of two has them one above the other.
      {"--paper=fit --pages-per-sheet=2 --portrait", 594 + 2 * Mm10, 0, 2, true},
  };
  double headerFrom = -1, headerTo = -1;  // on the listing page, unscaled
  for (const auto& c : cases) {
    ASSERT_EQ(Run(std::string(c.Options) + " LONG LONG.PDF"), 0) << c.Options;
    EXPECT_EQ(Check("long.pdf"), 0) << c.Options;
    const std::vector<Sheet> sheets = SheetsOf(Work / "long.pdf");
    ASSERT_EQ(sheets.size(), (listingPages + c.PerSheet - 1) / c.PerSheet) << c.Options;
    for (std::size_t s = 0; s < sheets.size(); ++s) {
      const Sheet& sheet = sheets[s];
      EXPECT_NEAR(sheet.Width, c.Width, 0.02) << c.Options;
      if (c.Height > 0) {
        EXPECT_NEAR(sheet.Height, c.Height, 0.02) << c.Options;
      }
      const int across = c.Stacked ? 1 : c.PerSheet, down = c.Stacked ? c.PerSheet : 1;
      if (c.Stacked) {
        EXPECT_GT(sheet.Height, sheet.Width) << c.Options;
      }
      for (const Word& w : sheet.Words) {
        EXPECT_GE(w.X0, Mm10) << c.Options << ": " << w.Text;
        EXPECT_GE(w.Y0, Mm10) << c.Options << ": " << w.Text;
        EXPECT_LE(w.X1, sheet.Width - Mm10) << c.Options << ": " << w.Text;
        EXPECT_LE(w.Y1, sheet.Height - Mm10) << c.Options << ": " << w.Text;
      }
      // The headers: from the date at the page's left to its number at the right (the words of
      // that line in the same half of a sheet of two).
      struct Header {
        double From, To, Top;
      };
      std::vector<Header> headers;
      const double half = sheet.Width / across;
      for (const Word& page : sheet.Words) {
        if (page.Text != "Page") continue;
        Header h{sheet.Width, 0, page.Y0};
        for (const Word& w : sheet.Words) {
          if (std::abs(w.Y0 - page.Y0) > 0.5 || int(w.X0 / half) != int(page.X0 / half)) continue;
          h.From = std::min(h.From, w.X0);
          h.To = std::max(h.To, w.X1);
        }
        headers.push_back(h);
      }
      std::sort(headers.begin(), headers.end(), [](const Header& a, const Header& b) {
        return a.From < b.From - 0.5 || (std::abs(a.From - b.From) <= 0.5 && a.Top < b.Top);
      });
      const bool last = s + 1 == sheets.size();
      ASSERT_EQ(headers.size(), last ? listingPages - c.PerSheet * s : c.PerSheet) << c.Options;
      const double share = (sheet.Width - Mm10 * (across + 1)) / across;
      const double room = (sheet.Height - Mm10 * (down + 1)) / down;
      if (headerFrom < 0) {
        ASSERT_FALSE(headers.empty());
        headerFrom = headers[0].From - Mm10;
        headerTo = headers[0].To - Mm10;
        ASSERT_GT(headerTo - headerFrom, 500);
      }
      for (std::size_t h = 0; h < headers.size(); ++h) {
        // Drawn as large as its share allows, or as large as it is (the glyphs' reach past the
        // first and last lines counts too), in the middle of its share and of the height.
        const double scale = (headers[h].To - headers[h].From) / (headerTo - headerFrom);
        EXPECT_LE(scale, 1.0001) << c.Options;
        EXPECT_NEAR(scale, std::min({1.0, share / 594, room / 594}), 0.005) << c.Options;
        const double left = headers[h].From - headerFrom * scale;
        const std::size_t column = c.Stacked ? 0 : h, row = c.Stacked ? h : 0;
        EXPECT_NEAR(left + 297 * scale, Mm10 + column * (share + Mm10) + share / 2, 0.5)
            << c.Options;
        EXPECT_NEAR(headers[h].Top + 297 * scale, Mm10 + row * (room + Mm10) + room / 2, 3)
            << c.Options;
      }
    }
  }
}

// The document is the same bytes from run to run, whichever drawing thread finished first: its
// links and the names they go to included.
TEST_F(PdfTest, SameDocumentFromRunToRun) {
  std::string source = "program Same;\r\nvar a, b, c: integer;\r\nbegin\r\n";
  for (int i = 0; i < 3000; ++i)
    source += "  a" + std::to_string(i % 97) + " := b" + std::to_string(i % 89) + " + c;\r\n";
  Work.Write("SAME.PAS", source + "end.\r\n");
  ASSERT_EQ(Run("SAME ONE.PDF", nullptr, "SOURCE_DATE_EPOCH=649728000"), 0);
  const std::string first = ReadAll(Work / "one.pdf");
  for (int run = 0; run < 3; ++run) {
    ASSERT_EQ(Run("SAME TWO.PDF", nullptr, "SOURCE_DATE_EPOCH=649728000"), 0);
    ASSERT_EQ(ReadAll(Work / "two.pdf"), first) << "run " << run + 2;
  }
}

// A listing whose last page holds nothing but its header (the text listing's form feed after
// its last line) ends the document with the page before.
TEST_F(PdfTest, NoLastPageOfOnlyAHeader) {
  Work.Write("LONG.PAS", LongSource());
  for (const char* options : {"--no-xref", "--no-xref --pages-per-sheet=2", ""}) {
    ASSERT_EQ(Run(std::string(options) + " LONG LONG.LST"), 0);
    const std::vector<int> filled = FilledLinesOfPages(ReadAll(Work / "long.lst"));
    // Without the cross reference the listing's last page holds its header alone.
    ASSERT_GE(filled.size(), 3u);
    const bool onlyHeader = filled.back() == 1;
    EXPECT_EQ(onlyHeader, std::string(options).find("--no-xref") != std::string::npos) << options;
    ASSERT_EQ(Run(std::string(options) + " LONG LONG.PDF"), 0);
    EXPECT_EQ(Check("long.pdf"), 0);
    const std::size_t pages = filled.size() - (onlyHeader ? 1 : 0);
    const int perSheet = std::string(options).find("sheet=2") != std::string::npos ? 2 : 1;
    const std::vector<Sheet> sheets = SheetsOf(Work / "long.pdf");
    EXPECT_EQ(sheets.size(), (pages + perSheet - 1) / perSheet) << options;
    // The last sheet ends with a listed line or the cross reference, not a header.
    ASSERT_FALSE(sheets.empty());
    EXPECT_NE(sheets.back().Words.back().Text, "Page") << options;
  }
}

// The link annotations of a document as qpdf reads them: per page (in order) each link's area
// and where it lands (its page from 0 and the top of its view), named destinations resolved
// through the catalog's.
struct Landing {
  double X0, Y0, X1, Y1;  // the area, PDF points from the bottom left
  int Page;               // -1: it lands nowhere
  double Left, Top;
  bool Bordered;
};
std::vector<std::vector<Landing>> LinksOf(const std::string& pdf) {
  std::string json = RunTool("qpdf --json=2 --json-key=pages --json-key=qpdf " + Quoted(pdf));
  json = std::regex_replace(json, std::regex("\\s+"), " ");
  std::map<std::string, std::string> objects;  // "N 0 R" -> a value without nested dictionaries
  const std::regex object("\"obj:([0-9]+ 0 R)\": \\{ \"value\": (\\{[^{}]*\\})");
  for (auto it = std::sregex_iterator(json.begin(), json.end(), object);
       it != std::sregex_iterator(); ++it)
    objects[(*it)[1].str()] = (*it)[2].str();
  std::vector<std::string> pages;
  const std::string head = json.substr(0, json.find("\"qpdf\""));
  const std::regex pageObject("\"object\": \"([0-9]+ 0 R)\", \"outlines\"");
  for (auto it = std::sregex_iterator(head.begin(), head.end(), pageObject);
       it != std::sregex_iterator(); ++it)
    pages.push_back((*it)[1].str());
  std::smatch m;
  auto field = [&m](const std::string& dict, const std::string& key, const std::string& value) {
    return std::regex_search(dict, m, std::regex("\"" + key + "\": " + value));
  };
  std::string dests;
  if (field(objects["1 0 R"], "/Dests", "\"([0-9]+ 0 R)\"")) dests = objects[m[1].str()];
  const std::string view = "\\[ \"([0-9]+ 0 R)\", \"/XYZ\", ([-.0-9]+), ([-.0-9]+), null \\]";
  std::vector<std::vector<Landing>> links;
  for (const std::string& page : pages) {
    links.emplace_back();
    if (!field(objects[page], "/Annots", "\\[([^\\]]*)\\]")) continue;
    const std::string annots = m[1].str();
    const std::regex ref("\"([0-9]+ 0 R)\"");
    for (auto it = std::sregex_iterator(annots.begin(), annots.end(), ref);
         it != std::sregex_iterator(); ++it) {
      const std::string annot = objects[(*it)[1].str()];
      Landing l{0, 0, 0, 0, -1, 0, 0, true};
      if (field(annot, "/Rect", "\\[ ([-.0-9]+), ([-.0-9]+), ([-.0-9]+), ([-.0-9]+) \\]")) {
        l.X0 = std::stod(m[1].str()), l.Y0 = std::stod(m[2].str());
        l.X1 = std::stod(m[3].str()), l.Y1 = std::stod(m[4].str());
      }
      l.Bordered = !field(annot, "/Border", "\\[ 0, 0, 0 \\]");
      std::string dest;
      if (field(annot, "/Dest", view)) {
        dest = m[0].str();
      } else if (field(annot, "/Dest", "\"(/[^\"]+)\"")) {
        const std::string name = m[1].str();
        if (field(dests, std::regex_replace(name, std::regex("[.]"), "\\."), view))
          dest = m[0].str();
      }
      if (std::regex_search(dest, m, std::regex(view))) {
        const auto at = std::find(pages.begin(), pages.end(), m[1].str());
        if (at != pages.end()) l.Page = static_cast<int>(at - pages.begin());
        l.Left = std::stod(m[2].str());
        l.Top = std::stod(m[3].str());
      }
      links.back().push_back(l);
    }
  }
  return links;
}

// Every link lands on the line it names: an identifier of the source on its entry of the index,
// a number of the cross reference or a table on the listed line of that number, a separator
// line on its file's row of the unit or include table. No link has a border.
TEST_F(PdfTest, LinksLandOnTheLinesTheyName) {
  std::string main =
      "program Links;\r\nuses Helper;\r\nvar Counter: integer;\r\n"
      "  AVeryLongNameThatTheNarrowPageCutsInTwo: integer;\r\n"
      "procedure Bump;\r\nbegin\r\n  Counter := Counter + 1\r\nend;\r\n"
      "{$I PART.INC}\r\nbegin\r\n";
  for (int i = 0; i < 40; ++i)
    main += "  Bump; Shared := Counter; AVeryLongNameThatTheNarrowPageCutsInTwo := 1;\r\n";
  Work.Write("LINKS.PAS", main + "  Report\r\nend.\r\n");
  Work.Write("PART.INC", "procedure Report; begin Bump end;\r\n");
  Work.Write("HELPER.PAS",
             "unit Helper;\r\ninterface\r\nvar Shared: integer;\r\nimplementation\r\nend.\r\n");
  // At 40 columns the long name does not fit beside the five blanks of its index line: it
  // begins the line's next piece.
  for (const char* options :
       {"--paper=a4 --width=60", "--paper=letter --pages-per-sheet=2 --width=60",
        "--paper=a4 --width=40"}) {
    ASSERT_EQ(Run(std::string(options) + " --lines=30 LINKS LINKS.PDF"), 0) << options;
    ASSERT_EQ(Check("links.pdf"), 0);
    const std::vector<Sheet> sheets = SheetsOf(Work / "links.pdf");
    const std::vector<std::vector<Landing>> links = LinksOf(Work / "links.pdf");
    ASSERT_EQ(links.size(), sheets.size());
    // The words of a sheet whose middle lies in the area (PDF points from the bottom), from
    // the left.
    auto wordsIn = [&](int page, double x0, double y0, double x1, double y1) {
      std::vector<std::pair<double, std::string>> found;
      const Sheet& sheet = sheets[page];
      for (const Word& w : sheet.Words) {
        const double x = (w.X0 + w.X1) / 2, y = sheet.Height - (w.Y0 + w.Y1) / 2;
        if (x > x0 && x < x1 && y > y0 && y < y1) found.emplace_back(w.X0, w.Text);
      }
      std::sort(found.begin(), found.end());
      std::vector<std::string> words;
      for (auto& [x, text] : found) words.push_back(text);
      return words;
    };
    auto upper = [](std::string t) {
      for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return t;
    };
    int identifiers = 0, numbers = 0, separators = 0, declared = 0, shared = 0, sharedLate = 0;
    for (std::size_t p = 0; p < links.size(); ++p) {
      for (const Landing& l : links[p]) {
        EXPECT_FALSE(l.Bordered);
        ASSERT_GE(l.Page, 0) << options << ": a link on page " << p + 1 << " lands nowhere";
        const std::vector<std::string> under = wordsIn(p, l.X0, l.Y0, l.X1, l.Y1);
        ASSERT_FALSE(under.empty()) << options << ": page " << p + 1;
        // The landing row: as high as the link's own.
        const double row = l.Y1 - l.Y0;
        const std::vector<std::string> there = wordsIn(l.Page, l.Left, l.Top - row, 1e4, l.Top);
        ASSERT_FALSE(there.empty()) << options << ": " << under[0];
        if (std::isdigit(static_cast<unsigned char>(under[0][0])) && under.size() == 1) {
          ++numbers;
          EXPECT_EQ(there[0], under[0]) << options << ": the line numbered " << under[0];
        } else if (under[0].find("&gt;") != std::string::npos) {
          ++separators;
          ASSERT_GE(under.size(), 2u);
          // The table row: its line number, then the file.
          ASSERT_GE(there.size(), 2u) << options << ": " << under[1];
          EXPECT_EQ(there[1], under[1]) << options;
        } else {
          ++identifiers;
          // The identifier (or a piece of it, where a narrow page cuts it) lands on the first
          // line of its entry, which begins with the name (or the first piece of it).
          // (The word under it may hold punctuation: its names are the runs of letters.)
          // Or, a use whose declaration the run found, on the declaring line, where the name
          // (or its first piece) stands.
          const std::string entry = there[0];
          bool found = false, declaring = false;
          for (const char* whole :
               {"LINKS", "HELPER", "COUNTER", "INTEGER", "BUMP", "SHARED", "REPORT", "WRITELN",
                "AVERYLONGNAMETHATTHENARROWPAGECUTSINTWO"}) {
            const std::string w = whole;
            std::istringstream names(
                std::regex_replace(upper(under[0]), std::regex("[^A-Z0-9_]"), " "));
            for (std::string name; names >> name;) {
              if (w.find(name) == std::string::npos) continue;
              if (w.rfind(entry, 0) == 0) found = true;
              for (const std::string& t : there) {
                std::istringstream words(
                    std::regex_replace(upper(t), std::regex("[^A-Z0-9_]"), " "));
                for (std::string x; words >> x;)
                  declaring = declaring || (x.size() >= 3 && w.rfind(x, 0) == 0);
              }
            }
          }
          // (On the narrowest page the declaring line's name is wrapped to the row below its
          // numbers.)
          if (!found && !declaring && there.size() <= 2)
            declaring = std::all_of(there.begin(), there.end(), [](const std::string& t) {
              return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
            });
          declared += !found && declaring;
          EXPECT_TRUE(found || declaring) << options << ": " << under[0] << " lands on " << entry;
          // Shared, of the unit listed after the program: resolved at the run's end, and on
          // the unit's declaring line too (VAR Shared: integer), not on its entry; the
          // declaring occurrence itself goes to the entry.
          const std::vector<std::string> own = wordsIn(p, 0, l.Y0, 1e4, l.Y1);
          const bool onDeclaring = std::any_of(
              own.begin(), own.end(), [&](const std::string& t) { return upper(t) == "VAR"; });
          if (upper(under[0]).rfind("SHARED", 0) == 0 && !onDeclaring) {
            ++shared;
            sharedLate += std::any_of(there.begin(), there.end(),
                                      [&](const std::string& t) { return upper(t) == "VAR"; });
          }
        }
      }
    }
    EXPECT_GE(identifiers, 150) << options;
    EXPECT_GE(declared, 120) << options;  // Bump, Counter and the long name, 40 times
    EXPECT_GE(shared, 1) << options;
    EXPECT_EQ(sharedLate, shared) << options;
    EXPECT_GE(separators, 2) << options;  // the include file and the unit
    EXPECT_GE(numbers, 150) << options;
  }
}

// The words of a document with the colour they are filled with and whether they are drawn
// slanted, from mupdf's trace.
struct ColouredWord {
  std::string Text;
  std::string Colour;
  bool Slanted;
};
std::vector<ColouredWord> ColouredWordsOf(const std::string& pdf) {
  const std::string trace = RunTool("mutool draw -F trace -o - " + Quoted(pdf) + " 2>/dev/null");
  const std::regex fill("<fill_text colorspace=\"[^\"]*\" color=\"([^\"]*)\""),
      span("<span [^>]*trm=\"[-.0-9]+ [-.0-9]+ ([-.0-9]+) "),
      glyph("<g unicode=\"([^\"]*)\"[^>]* x=\"([-.0-9]+)\" y=\"([-.0-9]+)\"");
  std::vector<ColouredWord> words;
  std::string colour;
  bool slanted = false;
  double lastX = -1, lastY = -1;
  std::istringstream in(trace);
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, m, fill)) {
      colour = m[1].str();
      lastY = -1;
    } else if (std::regex_search(line, m, span)) {
      slanted = std::stod(m[1].str()) != 0;
    } else if (std::regex_search(line, m, glyph)) {
      const std::string u = m[1].str() == "&apos;" ? "'" : m[1].str();
      const double x = std::stod(m[2].str()), y = std::stod(m[3].str());
      const bool joins = !words.empty() && y == lastY && x > lastX && x - lastX < 6;
      lastX = x, lastY = y;
      if (u == " ") {
        lastY = -1;
        continue;
      }
      if (joins && words.back().Colour == colour && words.back().Slanted == slanted) {
        words.back().Text += u;
      } else {
        words.push_back({u, colour, slanted});
      }
    }
  }
  return words;
}

// With --color comments (slanted), strings, directives and numbers are each in their colour,
// the web page's, and the rest black; without it all is black and upright, and the text is the
// same either way.
TEST_F(PdfTest, ColourForEachKindOfText) {
  Work.Write("KINDS.PAS",
             "program Kinds;\r\n{$R+}\r\n{ remark }\r\nconst Greeting = 'hello'; Answer = 42;\r\n"
             "{ older remark } begin writeln(Greeting, Answer) end.\r\n");
  const std::string Black = "0", Grey = ".373 .42 .471", Green = ".051 .439 .204",
                    Purple = ".478 .243 .616", Brown = ".639 .31 0";
  const struct {
    const char* Word;
    std::string Colour;
    bool Slanted;
  } expected[] = {
      {"PROGRAM", Black, false}, {"Kinds;", Black, false},   {"{$R+}", Purple, false},
      {"remark", Grey, true},    {"Greeting", Black, false}, {"'hello';", Black, false},
      {"42;", Black, false},     {"older", Grey, true},      {"writeln(Greeting,", Black, false},
  };
  ASSERT_EQ(Run("--no-xref --paper=fit KINDS PLAIN.PDF"), 0);
  ASSERT_EQ(Run("--no-xref --paper=fit --color KINDS KINDS.PDF"), 0);
  ASSERT_EQ(Check("kinds.pdf"), 0);
  EXPECT_EQ(RunTool("pdftotext -q -fixed 4.5 " + Quoted(Work / "kinds.pdf") + " -"),
            RunTool("pdftotext -q -fixed 4.5 " + Quoted(Work / "plain.pdf") + " -"));
  for (const ColouredWord& w : ColouredWordsOf(Work / "plain.pdf")) {
    EXPECT_EQ(w.Colour, Black) << w.Text;
    EXPECT_FALSE(w.Slanted) << w.Text;
  }
  const std::vector<ColouredWord> words = ColouredWordsOf(Work / "kinds.pdf");
  std::map<std::string, std::vector<std::pair<std::string, bool>>> seen;
  for (const ColouredWord& w : words) seen[w.Text].emplace_back(w.Colour, w.Slanted);
  // A word of two kinds is cut where its kind changes: 'hello' and its ; apart.
  const std::pair<std::string, bool> green{Green, false}, brown{Brown, false};
  EXPECT_EQ(seen["'hello'"], (std::vector<std::pair<std::string, bool>>{green}));
  EXPECT_EQ(seen["42"], (std::vector<std::pair<std::string, bool>>{brown}));
  for (const auto& e : expected) {
    if (e.Colour == Black && std::string(e.Word).find_first_of("';") != std::string::npos)
      continue;  // the words cut by kind are checked above
    ASSERT_FALSE(seen[e.Word].empty()) << e.Word;
    EXPECT_EQ(seen[e.Word].front().first, e.Colour) << e.Word;
    EXPECT_EQ(seen[e.Word].front().second, e.Slanted) << e.Word;
  }
}

// A run cut short by a signal leaves the old document as it was, and nothing beside it.
TEST_F(PdfTest, RunCutShortLeavesTheOldDocument) {
  std::string big = "program Big;\r\nbegin\r\n";
  for (int i = 0; i < 400000; ++i)
    big += "  x" + std::to_string(i % 5000) + " := x + " + std::to_string(i) + ";\r\n";
  big += "end.\r\n";
  Work.Write("BIG.PAS", big);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Run("--no-xref BIG OLD.PDF"), 0);
  // The signal comes halfway through as long a run (the one below, with the cross reference, is
  // longer still), however fast the program has become.
  const auto halfway = (std::chrono::steady_clock::now() - start) / 2;
  const std::string old = ReadAll(Work / "old.pdf");
  ASSERT_EQ(old.rfind("%PDF-", 0), 0u);
  for (int sig : {SIGINT, SIGTERM}) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(Work.Path.c_str()) != 0) _exit(125);
      execl(Program.c_str(), Program.c_str(), "-q", "BIG", "OLD.PDF", static_cast<char*>(nullptr));
      _exit(126);
    }
    std::this_thread::sleep_for(halfway);
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the run ended before the signal";
    EXPECT_EQ(ReadAll(Work / "old.pdf"), old) << sig;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Work.Path))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"BIG.PAS", "old.pdf"})) << sig;
  }
}

}  // namespace
