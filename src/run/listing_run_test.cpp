#include "run/listing_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/run_test_support.h"
#include "screen/screen.h"
#include "screen/windows.h"

namespace {

// The progress window's two values as they stand on the screen: what follows
// "Formatting Line  : " and "In File          : " up to the window's right frame.
struct Progress {
  std::string Number;
  std::string File;
  bool operator==(const Progress&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Progress& p) {
  return os << "line [" << p.Number << "] file [" << p.File << "]";
}

std::vector<Progress> Seen;

std::string ValueAfter(std::string_view label) {
  for (int row = 1; row <= ScreenRows; ++row) {
    std::string text;
    for (int col = 1; col <= ScreenColumns; ++col) text += static_cast<char>(CellChar(row, col));
    std::size_t at = text.find(label);
    if (at == std::string::npos) continue;
    // 27 value columns: the window's interior ends there.
    return text.substr(at + label.size() + 1, 27);
  }
  return "(no such row)";
}

// Called for every formatted line, after the progress window was written for it.
void Snapshot(std::string_view) {
  Seen.push_back({ValueAfter("Formatting Line  :"), ValueAfter("In File          :")});
}

std::string Padded(std::string_view s) { return std::string(s) + std::string(27 - s.size(), ' '); }

// Lists MAIN.PAS of dir, the progress window's values seen at every line.
void ListWithSnapshots(const TempDir& dir) {
  InDirectory in(dir.Path);
  DetectVideo();
  InitWindows(7, true);
  SetDefaultSettings();
  UseReservedWords(dir, PascalWords);
  Seen.clear();
  SetListingLineSink(Snapshot);  // on the run's thread, while the window shows the line
  SetRunLayout(RunLayout::OneThread);
  ListingRun("MAIN.PAS", "MAIN.LST");
  SetRunLayout(RunLayout::Automatic);
  SetListingLineSink(nullptr);
}

TEST(ListingRunTest, ProgressWindowShowsEveryLineAndItsFile) {
  TempDir dir;
  dir.Write("MAIN.PAS", "begin\r\n{$I LONGNAME.INC}\r\n{$I MISSING.INC}\r\nend.\r\n");
  dir.Write("LONGNAME.INC", "x := 1;\r\n");
  ListWithSnapshots(dir);

  // The shorter name after the longer one leaves no trace of it; the message box about the
  // missing include file has come and gone between lines 3 and 4.
  EXPECT_EQ(Seen, (std::vector<Progress>{
                      {Padded("1"), Padded("MAIN.PAS")},
                      {Padded("2"), Padded("MAIN.PAS")},
                      {Padded("3"), Padded("LONGNAME.INC")},
                      {Padded("4"), Padded("MAIN.PAS")},
                      {Padded("5"), Padded("MAIN.PAS")},
                  }));
}

// The number is written digit by digit as it counts up (only what changes): across the carries
// the row still reads the line number and nothing of the number before it.
TEST(ListingRunTest, ProgressNumberCountsUpThroughItsCarries) {
  TempDir dir;
  std::string source;
  for (int i = 0; i < 1200; ++i) source += i % 7 == 3 ? "{.PAGE}\r\n" : "x := 1;\r\n";
  dir.Write("MAIN.PAS", source);
  ListWithSnapshots(dir);

  // A dot-command line does not count: the line after it shows the same number.
  std::vector<std::string> expected;
  int number = 1;
  for (int i = 0; i < 1200; ++i) {
    expected.push_back(Padded(std::to_string(number)));
    if (i % 7 != 3) ++number;
  }
  std::vector<std::string> numbers;
  for (const Progress& p : Seen) numbers.push_back(p.Number);
  EXPECT_EQ(numbers, expected);
}

}  // namespace
