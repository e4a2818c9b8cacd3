// Golden listings: every folder of tests/fixtures is one case, listed in-process and compared
// byte for byte with its expected listing. See tests/fixtures/README.txt.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/batch.h"
#include "listing/listing_writer.h"
#include "platform/files.h"
#include "platform/test_dir.h"
#include "run/listing_run.h"

namespace fs = std::filesystem;

namespace {

const fs::path FixturesDir = fs::path(TZ_SOURCE_DIR) / "tests" / "fixtures";

struct RunSpec {
  std::string Input;
  std::string Output;
  std::string Expected;
};

bool IsProgramFile(const std::string& name) {
  return name == "tz-olm.cfg" || name == "tz-olm.pdf" || name == "tz-olm.rsv";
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

TEST_P(GoldenTest, ListingMatchesExpected) {
  const fs::path caseDir = FixturesDir / GetParam();
  TempDir scratch;
  const fs::path src = fs::path(scratch.Path) / "src";
  const fs::path prog = fs::path(scratch.Path) / "prog";
  fs::create_directories(src);
  fs::create_directories(prog);
  fs::copy_file(FixturesDir / "tz-olm.rsv", prog / "tz-olm.rsv");
  for (const auto& entry : fs::directory_iterator(caseDir)) {
    std::string name = entry.path().filename().string();
    if (IsProgramFile(name))
      fs::copy_file(entry.path(), prog / name, fs::copy_options::overwrite_existing);
    else if (!IsCaseFile(name))
      fs::copy(entry.path(), src / name, fs::copy_options::recursive);
  }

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

INSTANTIATE_TEST_SUITE_P(Fixtures, GoldenTest, testing::ValuesIn(CaseNames()),
                         [](const testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace
