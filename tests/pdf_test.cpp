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
// reads from it.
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
      point("<(moveto|lineto) x=\"([-.0-9]+)\" y=\"([-.0-9]+)\"");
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
    } else if (std::regex_search(line, m, font)) {
      bold = m[1].str().find("Bold") != std::string::npos;
    } else if (std::regex_search(line, m, glyph)) {
      const std::string u = m[1].str();
      pages.back().push_back(
          {u.size() == 1 ? u[0] : '?', std::stod(m[2].str()), std::stod(m[3].str()), bold});
    } else if (std::regex_search(line, m, point)) {
      path.emplace_back(std::stod(m[2].str()), std::stod(m[3].str()));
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
  ASSERT_EQ(Run("--lines=20 MAIN OUT.PDF", nullptr, "SOURCE_DATE_EPOCH=649728000"), 0);
  const std::string path = Work / "out.pdf";
  ASSERT_EQ(Check("out.pdf"), 0);
  const std::string json = RunTool("qpdf --json=2 --json-key=outlines " + Quoted(path));
  const std::regex entry("\"destpageposfrom1\": ([0-9]+),[^}]*\"title\": \"([^\"]*)\"");
  std::vector<std::pair<std::string, int>> outline;
  for (auto it = std::sregex_iterator(json.begin(), json.end(), entry);
       it != std::sregex_iterator(); ++it)
    outline.emplace_back((*it)[2].str(), std::stoi((*it)[1].str()));
  const std::vector<std::string> titles = {"MAIN.PAS",
                                           "DEFS.INC",
                                           "LIB.PAS",
                                           "Cross Reference",
                                           "Alphabetic Sort of Unit Files",
                                           "Alphabetic Sort of Include Files",
                                           "Alphabetic Sort of Functions",
                                           "Alphabetic Sort of Procedures"};
  ASSERT_EQ(outline.size(), titles.size()) << json;
  // Each entry's page holds what it names: the file's separator (or its first line), the first
  // identifier of the index, the table's title.
  const TextPages pages = PdfTextPages(path, 72.0 / 16);
  const std::vector<std::string> shows = {" PROGRAM Main;",
                                          "> DEFS.INC",
                                          "> LIB.PAS",
                                          "     F ",
                                          "Alphabetic Sort of Unit Files",
                                          "Alphabetic Sort of Include Files",
                                          "Alphabetic Sort of Functions",
                                          "Alphabetic Sort of Procedures"};
  int lastPage = 0;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    EXPECT_EQ(outline[i].first, titles[i]);
    const int page = outline[i].second;
    ASSERT_GE(page, 1);
    ASSERT_LE(page, static_cast<int>(pages.size()));
    EXPECT_GE(page, lastPage) << titles[i];
    lastPage = page;
    bool found = false;
    for (const std::string& line : pages[page - 1])
      found = found || line.find(shows[i]) != std::string::npos;
    EXPECT_TRUE(found) << titles[i] << " on page " << page;
  }
  const std::string info = RunTool("pdfinfo -isodates " + Quoted(path));
  EXPECT_NE(info.find("Title:           TZ-OLM Listing For : MAIN.PAS\n"), std::string::npos)
      << info;
  EXPECT_NE(info.find("Creator:         tz-olm 2.1\n"), std::string::npos) << info;
  EXPECT_NE(info.find("CreationDate:    1990-08-04"), std::string::npos) << info;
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
  ASSERT_EQ(Run("--no-xref BOX BOX.PDF"), 0);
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
