// Golden listings: every folder of tests/fixtures is one case, listed in-process and compared
// byte for byte with its expected listing. See tests/fixtures/README.txt.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/batch.h"
#include "listing/backends.h"
#include "listing/page_writer.h"
#include "listing/recording_backend.h"
#include "listing/xref_index.h"
#include "pdf_tools.h"
#include "platform/files.h"
#include "platform/test_dir.h"
#include "run/listing_run.h"
#include "settings/printers.h"
#include "settings/session.h"
#include "source_maker.h"
#include "words/reserved_words.h"

namespace fs = std::filesystem;

namespace {

const fs::path FixturesDir = fs::path(TZ_SOURCE_DIR) / "tests" / "fixtures";

struct RunSpec {
  std::string Input;
  std::string Output;
  std::string Expected;
};

bool IsProgramFile(const std::string& name) {
  return name == "tz-olm.cfg" || name == "tz-olm.pdf" || name == "tz-olm.rsv" ||
         name == "tz-olm-modern.rsv";
}
bool IsCaseFile(const std::string& name) {
  return name == "run.txt" || name == "README.txt" || name.rfind("expected", 0) == 0;
}

std::vector<std::string> CaseNames() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(FixturesDir))
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<RunSpec> RunsOf(const fs::path& caseDir) {
  std::vector<RunSpec> runs;
  std::ifstream in(caseDir / "run.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    RunSpec r;
    if (!(words >> r.Input)) continue;
    if (!(words >> r.Output)) r.Output = "MAIN.LST";
    if (!(words >> r.Expected)) r.Expected = "expected.lst";
    runs.push_back(r);
  }
  if (runs.empty()) runs.push_back({"MAIN.PAS", "MAIN.LST", "expected.lst"});
  return runs;
}

std::string Visible(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "<%02X>", c);
      out += buf;
    }
  }
  return out;
}

std::vector<std::string> SplitLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(bytes.substr(start));
      break;
    }
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Empty when equal; otherwise where and how the listings first differ.
std::string FirstDifference(const std::string& expected, const std::string& actual) {
  if (expected == actual) return "";
  std::vector<std::string> e = SplitLines(expected), a = SplitLines(actual);
  std::size_t n = std::max(e.size(), a.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::string el = i < e.size() ? e[i] : "(end of listing)";
    std::string al = i < a.size() ? a[i] : "(end of listing)";
    if (el != al)
      return "first difference in line " + std::to_string(i + 1) + "\n  expected: " + Visible(el) +
             "\n  actual:   " + Visible(al);
  }
  return "the listings differ in their line ends";
}

struct InDir {
  fs::path Old = fs::current_path();
  explicit InDir(const fs::path& p) { fs::current_path(p); }
  ~InDir() { fs::current_path(Old); }
};

class GoldenTest : public testing::TestWithParam<std::string> {};

// Copies a case's sources to src and its program files to prog.
void CopyCase(const fs::path& caseDir, const fs::path& src, const fs::path& prog) {
  fs::create_directories(src);
  fs::create_directories(prog);
  fs::copy_file(FixturesDir / "tz-olm.rsv", prog / "tz-olm.rsv");
  // The modern dialect's words are the shipped ones unless a case has its own.
  fs::copy_file(fs::path(TZ_SOURCE_DIR) / "data" / "tz-olm-modern.rsv", prog / "tz-olm-modern.rsv");
  for (const auto& entry : fs::directory_iterator(caseDir)) {
    std::string name = entry.path().filename().string();
    if (IsProgramFile(name))
      fs::copy_file(entry.path(), prog / name, fs::copy_options::overwrite_existing);
    else if (!IsCaseFile(name))
      fs::copy(entry.path(), src / name, fs::copy_options::recursive);
  }
}

TEST_P(GoldenTest, ListingMatchesExpected) {
  const fs::path caseDir = FixturesDir / GetParam();
  TempDir scratch;
  const fs::path src = fs::path(scratch.Path) / "src";
  const fs::path prog = fs::path(scratch.Path) / "prog";
  CopyCase(caseDir, src, prog);
  InDir in(src);
  const bool update = std::getenv("TZ_UPDATE_GOLDEN") != nullptr;
  for (const RunSpec& run : RunsOf(caseDir)) {
    PrepareBatchListing(prog.string() + "/");
    SetListingDate(1990, 8, 4);
    ListingRun(run.Input, run.Output);
    std::string path = ResolveExisting(run.Output);
    ASSERT_FALSE(path.empty()) << run.Output << " was not written";
    std::string actual = ReadAll(path);
    if (update) {
      std::ofstream(caseDir / run.Expected, std::ios::binary) << actual;
      continue;
    }
    std::string expected = ReadAll((caseDir / run.Expected).string());
    ASSERT_FALSE(expected.empty()) << run.Expected << " is missing or empty";
    EXPECT_EQ(FirstDifference(expected, actual), "") << GetParam() << ", " << run.Expected;
  }
  // The run never changes a source.
  for (const auto& entry : fs::recursive_directory_iterator(caseDir)) {
    std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || IsProgramFile(name) || IsCaseFile(name)) continue;
    fs::path copy = src / fs::relative(entry.path(), caseDir);
    EXPECT_EQ(ReadAll(copy.string()), ReadAll(entry.path().string())) << copy;
  }
}

// The same runs made as documents: the pages the back-end is given are the golden listing's
// pages, line for line and byte for byte (its printer codes under code spans), with the
// printer's set-up codes left out; the emphasis, the line numbers of the cross reference and the
// outline marks stand where the listing has them.
TEST_P(GoldenTest, DocumentPagesAreTheListingsPages) {
  const fs::path caseDir = FixturesDir / GetParam();
  TempDir scratch;
  const fs::path src = fs::path(scratch.Path) / "src";
  const fs::path prog = fs::path(scratch.Path) / "prog";
  CopyCase(caseDir, src, prog);
  InDir in(src);
  Options().Backend = MakeRecordingBackend;
  for (const RunSpec& run : RunsOf(caseDir)) {
    PrepareBatchListing(prog.string() + "/");
    SetListingDate(1990, 8, 4);
    Options().OutputFormat = FormatPdf;
    ListingRun(run.Input, run.Output);
    Options().OutputFormat = FormatText;
    const Recording& r = TheRecording();
    ASSERT_TRUE(r.Ended);
    EXPECT_TRUE(r.Errors.empty()) << r.Errors.front();
    std::string expected = ReadAll((caseDir / run.Expected).string());
    // The set-up codes stand before the first line's text.
    const std::string text = r.AsText();
    const std::size_t firstEnd = text.find("\r\n");
    const std::string first = text.substr(0, firstEnd);
    const std::size_t expectedEnd = expected.find("\r\n");
    ASSERT_GE(expectedEnd, first.size());
    EXPECT_EQ(expected.substr(expectedEnd - first.size(), first.size()), first);
    expected.erase(0, expectedEnd - first.size());
    EXPECT_EQ(FirstDifference(expected, text), "") << GetParam() << ", " << run.Expected;

    const bool bold = Settings().Bold, underline = Settings().Underline;
    std::size_t emphasised = 0;
    for (const RecordedPage& page : r.Pages) {
      for (const RecordedLine& line : page.Lines) {
        // No printer control code is left to draw.
        EXPECT_EQ(line.Drawn().find('\x1B'), std::string::npos) << Visible(line.Text);
        for (std::size_t i = 0; i < line.Spans.size(); ++i) {
          const LineSpan& s = line.Spans[i];
          const std::string spanned = line.SpanText(s);
          // A declaring line's number in the index is bold.
          const bool declaring = (s.Marks & (SpanBold | SpanLineRef)) == (SpanBold | SpanLineRef) &&
                                 line.Role == LineRole::Xref;
          if ((s.Marks & (SpanBold | SpanUnderline)) != 0 && !declaring) {
            ++emphasised;
            EXPECT_EQ(s.Marks & (SpanBold | SpanUnderline),
                      (bold ? SpanBold : 0) | (underline ? SpanUnderline : 0));
            EXPECT_TRUE(IsReservedWord(ReservedWords(), spanned)) << spanned;
            // The word stands between its codes, when the printer has codes.
            const bool coded =
                (bold && !Options().BoldOn.Empty()) || (underline && !Options().UnderlineOn.Empty());
            if (coded && line.Role == LineRole::Source && !line.Continuation) {
              ASSERT_GT(i, 0u);
              EXPECT_EQ(line.Spans[i - 1].Marks, SpanCode);
              EXPECT_EQ(line.Spans[i - 1].From + line.Spans[i - 1].Length, s.From);
            }
          }
          if ((s.Marks & (SpanLineRef | SpanIdentifier)) == SpanLineRef) {
            EXPECT_EQ(spanned, std::to_string(s.Value));
          } else if ((s.Marks & SpanLineRef) != 0) {
            // an identifier's declaration: on its line or an earlier one
            EXPECT_EQ(line.Role, LineRole::Source);
            EXPECT_NE(s.Value, 0);
            EXPECT_LE(s.Value, line.SourceLine);
          }
          if ((s.Marks & SpanIdentifier) != 0) {
            EXPECT_FALSE(IsReservedWord(ReservedWords(), spanned)) << spanned;
          }
        }
      }
    }
    if (!bold && !underline) {
      EXPECT_EQ(emphasised, 0u);
    }
    // Each file's mark is followed by its first line (an empty file's by what comes after it):
    // its separator, or its lines for the main file; each table's by its title.
    for (const RecordedMark& m : r.Marks) {
      const RecordedLine* next = nullptr;
      for (std::size_t p = m.Page, l = m.Line; p < r.Pages.size() && next == nullptr; ++p, l = 0) {
        for (; l < r.Pages[p].Lines.size() && next == nullptr; ++l) {
          const RecordedLine& line = r.Pages[p].Lines[l];
          if (line.Role != LineRole::Header && line.Role != LineRole::Blank) next = &line;
        }
      }
      const bool listed =
          next != nullptr && (next->Role == LineRole::Source || next->Role == LineRole::Separator);
      if (m.Mark == ListingMark::FileStart && Settings().PageBreaksHeaders && listed) {
        EXPECT_EQ(next->FileName, m.Name) << GetParam() << ": " << next->Text;
      }
      if (m.Mark == ListingMark::Table) {
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(next->Role, LineRole::Table);
        EXPECT_EQ(next->Text.substr(next->Text.find_first_not_of(' ')), m.Name);
      }
    }
    std::size_t files = 0;
    for (const RecordedMark& m : r.Marks) files += m.Mark == ListingMark::FileStart;
    std::size_t fileEntries = 0;
    for (int i = 1; i <= RunIndex().EntryCount(); ++i) {
      const uint8_t kind = RunIndex().Entries()[i]->Kind;
      fileEntries += kind == XrefUnitFile || kind == XrefIncludeFile;
    }
    EXPECT_EQ(files, fileEntries) << GetParam();
  }
  Options().Backend = nullptr;
}

// The same runs as PDF documents: each passes qpdf's check, and the text poppler reads from it
// is the golden listing's, page for page and line for line in its columns (the printer's codes
// taken out, the encoding rule applied).
TEST_P(GoldenTest, PdfGivesBackTheListingsText) {
  const std::string missing = MissingPdfTools();
  ASSERT_EQ(missing, "");
  const fs::path caseDir = FixturesDir / GetParam();
  TempDir scratch;
  const fs::path src = fs::path(scratch.Path) / "src";
  const fs::path prog = fs::path(scratch.Path) / "prog";
  CopyCase(caseDir, src, prog);
  InDir in(src);
  int n = 0;
  for (const RunSpec& run : RunsOf(caseDir)) {
    PrepareBatchListing(prog.string() + "/");
    SetListingDate(1990, 8, 4);
    Options().OutputFormat = FormatPdf;
    Options().PaperChoice = ++n % 2 == 0 ? PaperA4 : PaperFit;
    const std::string pdf = "RUN" + std::to_string(n) + ".PDF";
    ListingRun(run.Input, pdf);
    Options().OutputFormat = FormatText;
    Options().PaperChoice = PaperSystem;
    const std::string path = ResolveExisting(pdf);
    ASSERT_FALSE(path.empty()) << pdf << " was not written";
    int status = 0;
    const std::string check = RunTool("qpdf --check " + Quoted(path) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << GetParam() << ": " << check;

    std::vector<std::string> codes;
    if (Settings().Bold)
      codes.insert(codes.end(),
                   {std::string(Options().BoldOn.View()), std::string(Options().BoldOff.View())});
    if (Settings().Underline)
      codes.insert(codes.end(), {std::string(Options().UnderlineOn.View()),
                                 std::string(Options().UnderlineOff.View())});
    // The first line of the document: the header (its set-up codes before it are the text's own).
    const std::string header =
        Settings().PageBreaksHeaders
            ? std::string(PageHeaderText(run.Input, ListingDate{1990, 8, 4}).View()) + "      1"
            : "";
    const TextPages expected =
        ListingTextPages(ReadAll((caseDir / run.Expected).string()), codes, header,
                         Settings().PageBreaksHeaders, Settings().LinesPerPage);
    const TextPages actual = PdfTextPages(path, 72.0 / Settings().Cpi);
    ASSERT_EQ(actual.size(), expected.size()) << GetParam() << ", " << run.Expected;
    for (std::size_t p = 0; p < expected.size(); ++p) {
      EXPECT_EQ(actual[p], expected[p]) << GetParam() << ", " << run.Expected << ", page " << p + 1;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GoldenTest, testing::ValuesIn(CaseNames()),
                         [](const testing::TestParamInfo<std::string>& p) { return p.param; });

// The line stages run on threads of their own, or all in the run's own thread (the way of a
// machine with one core); both ways must give the same bytes.
enum class Way { Threaded, SingleThreaded };

// Lists input into output (after PrepareBatchListing) the given way; gives the listing.
std::string ListOneWay(Way way, const std::string& input, const std::string& output) {
  SetListingDate(1990, 8, 4);
  const bool single = way == Way::SingleThreaded;
  SetRunLayout(single ? RunLayout::OneThread : RunLayout::Pipeline);
  SetXrefPrintHelpers(single ? 0 : 3);
  ListingRun(input, output);
  SetRunLayout(RunLayout::Automatic);
  SetXrefPrintHelpers(-1);
  return ReadAll(ResolveExisting(output));
}

TEST_P(GoldenTest, SingleThreadedRunGivesTheSameBytes) {
  const fs::path caseDir = FixturesDir / GetParam();
  TempDir scratch;
  const fs::path src = fs::path(scratch.Path) / "src";
  const fs::path prog = fs::path(scratch.Path) / "prog";
  CopyCase(caseDir, src, prog);

  InDir in(src);
  for (const RunSpec& run : RunsOf(caseDir)) {
    PrepareBatchListing(prog.string() + "/");
    const std::string threaded = ListOneWay(Way::Threaded, run.Input, run.Output);
    PrepareBatchListing(prog.string() + "/");
    const std::string single = ListOneWay(Way::SingleThreaded, run.Input, run.Output);
    ASSERT_FALSE(threaded.empty()) << run.Output;
    EXPECT_EQ(FirstDifference(threaded, single), "") << GetParam() << ", " << run.Input;
  }
}

// The settings that change what the line stages give: emphasis, case, prefix columns, pages.
struct WayCase {
  const char* What;
  bool Capitalize, LowerCase, Bold, Underline, Connect;
  uint8_t Indentation;
  bool Numbers, Nesting, Pages;
  uint8_t CharsPerLine;
};

const WayCase WayCases[] = {
    {"factory settings", true, false, false, false, true, 5, true, true, true, 132},
    {"emphasis, small letters, narrow", false, true, true, true, false, 1, true, false, true, 60},
    {"no prefix, no pages", false, false, false, false, false, 9, false, false, false, 255},
};

TEST(ThreadsTest, LargeGeneratedSourceGivesTheSameBytesBothWays) {
  TempDir dir;
  WriteGeneratedRun(dir);
  dir.Write("prog/tz-olm.rsv", ReadAll((FixturesDir / "tz-olm.rsv").string()));

  InDir in(dir.Path);
  for (const WayCase& c : WayCases) {
    std::string listings[2];
    for (Way way : {Way::Threaded, Way::SingleThreaded}) {
      PrepareBatchListing(dir / "prog/");
      Settings().Capitalize = c.Capitalize;
      Settings().LowerCase = c.LowerCase;
      Settings().Bold = c.Bold;
      Settings().Underline = c.Underline;
      Settings().ConnectBeginEnd = c.Connect;
      Settings().CodeIndentation = c.Indentation;
      Settings().LineNumbers = c.Numbers;
      Settings().IndentationNumbering = c.Nesting;
      Settings().PageBreaksHeaders = c.Pages;
      Settings().CharsPerLine = c.CharsPerLine;
      listings[way == Way::Threaded ? 0 : 1] = ListOneWay(way, "MAIN.PAS", "MAIN.LST");
    }
    // The listing holds the units' lines and a cross reference of many pages.
    ASSERT_GT(listings[0].size(), 4'000'000u) << c.What;
    EXPECT_EQ(FirstDifference(listings[0], listings[1]), "") << c.What;
  }
}

}  // namespace
