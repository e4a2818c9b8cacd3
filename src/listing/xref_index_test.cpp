#include "listing/xref_index.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "listing/listing_test_support.h"
#include "settings/session.h"
#include "words/reserved_words.h"

namespace {

class XrefTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlainListingSettings();
    ReservedWords().Words[1] = "BEGIN";
    ReservedWords().Words[2] = "END";
    ReservedWords().Count = 2;
    SortReservedWords(ReservedWords(), 1, 2);
    Index.SetOwnThread(true);  // as a run in the pipeline builds it
  }
  void TearDown() override { ReservedWords().Count = 0; }
  // The identifier cross reference as the listing shows it.
  std::vector<std::string> Printed() {
    ListingFile f;
    Index.PrintIdentifiers(f.Open(), Printing);
    return BodyOf(f.Close());
  }
  XrefIndex Index;
  XrefPrinting Printing;
};

std::vector<std::string> NamesOf(const std::vector<std::string>& lines) {
  std::vector<std::string> names;
  for (const auto& l : lines) {
    std::istringstream in(l);
    std::string name;
    in >> name;
    names.push_back(name);
  }
  return names;
}

TEST_F(XrefTest, OneBlockPerIdentifierOneNumberPerLine) {
  Index.AddIdentifier("Count", 12);
  Index.AddIdentifier("Count", 12);
  Index.AddIdentifier("Zed", 3);
  Index.AddIdentifier("count", 12);
  Index.AddIdentifier("COUNT", 40);
  Index.AddIdentifier("cOUNT", 40);
  EXPECT_EQ(Printed(),
            (std::vector<std::string>{"     COUNT      12     40 ", "     ZED         3 "}));
}

TEST_F(XrefTest, ReservedWordsNumbersAndDirectivesAreLeftOut) {
  for (const char* token : {"E", "e", "E1", "123", "1.5E+3", "e-2", "+", "#13", "$FF", "$", "begin",
                            "End", "", "E2X", "_e", "x1", "a#b", "beginning"}) {
    Index.AddIdentifier(token, 1);
  }
  EXPECT_EQ(NamesOf(Printed()), (std::vector<std::string>{"A#B", "BEGINNING", "E2X", "X1", "_E"}));
}

TEST_F(XrefTest, WithoutReservedWordsKeywordsAreIdentifiers) {
  ReservedWords().Count = 0;
  Index.AddIdentifier("begin", 1);
  Index.AddIdentifier("x", 1);
  EXPECT_EQ(NamesOf(Printed()), (std::vector<std::string>{"BEGIN", "X"}));
}

TEST_F(XrefTest, ByteOrderPrefixFirstUnderscoreAfterLetters) {
  for (const char* token : {"AB", "_X", "A1", "ABC", "b", "a_", "Z"}) Index.AddIdentifier(token, 1);
  EXPECT_EQ(NamesOf(Printed()),
            (std::vector<std::string>{"A1", "AB", "ABC", "A_", "B", "Z", "_X"}));
}

TEST_F(XrefTest, NamesAlikeInTheirFirstEightBytesKeepTheByteOrder) {
  for (const char* token :
       {"abcdefgz", "ABCDEFGH_", "abcdefghi", "ABCDEFG", "ABCDEFGHA", "ABCDEFGH"})
    Index.AddIdentifier(token, 1);
  EXPECT_EQ(NamesOf(Printed()), (std::vector<std::string>{"ABCDEFG", "ABCDEFGH", "ABCDEFGHA",
                                                          "ABCDEFGHI", "ABCDEFGH_", "ABCDEFGZ"}));
}

TEST_F(XrefTest, NameColumnTooWideForNumbersGivesEachNumberItsOwnLine) {
  Settings().CharsPerLine = 40;  // numbers may start up to column 25; the name column is 26
  Index.AddIdentifier("ABCDEFGHIJKLMNOPQRSTUVWX", 3);
  Index.AddIdentifier("ABCDEFGHIJKLMNOPQRSTUVWX", 7);
  const std::string indent(31, ' ');
  EXPECT_EQ(Printed(), (std::vector<std::string>{"     ABCDEFGHIJKLMNOPQRSTUVWX  ",
                                                 indent + "     3 ", indent + "     7 "}));
}

// An identifier of 250 characters would make the name column wider than a line can hold:
// the column stops where a continuation line still has room for its number.
TEST_F(XrefTest, AVeryLongIdentifierLeavesRoomForTheNumbers) {
  Settings().CharsPerLine = 255;  // no wrapping by the page writer
  Index.AddIdentifier(std::string(250, 'Q'), 1);
  for (int line : {2, 5, 6}) Index.AddIdentifier("Count", line);
  const std::string indent(5 + 243, ' ');
  EXPECT_EQ(Printed(),
            (std::vector<std::string>{"     COUNT" + std::string(243 - 5, ' '), indent + "     2 ",
                                      indent + "     5 ", indent + "     6 ",
                                      "     " + std::string(64, 'Q') + std::string(243 - 64, ' '),
                                      indent + "     1 "}));
}

TEST_F(XrefTest, SixteenNumbersFitA132CharacterLine) {
  for (int line = 1; line <= 17; ++line) Index.AddIdentifier("ABCDEFGHIJ", line);
  std::string first = "     ABCDEFGHIJ  ";
  for (int line = 1; line <= 16; ++line) {
    char group[16];
    std::snprintf(group, sizeof group, "%6d ", line);
    first += group;
  }
  std::vector<std::string> lines = Printed();
  EXPECT_EQ(lines, (std::vector<std::string>{first, std::string(17, ' ') + "    17 "}));
  EXPECT_EQ(first.size(), 129u);
}

// Numbers of seven, eight and nine digits take their width and one blank, alone and in the
// batches of the helper threads (more than one batch of names).
TEST_F(XrefTest, LongNumbersKeepTheirBlankAloneAndWithHelpers) {
  const int32_t bases[] = {1000000, 10000000, 100000000};
  for (int helpers : {0, 3}) {
    for (int32_t base : bases) {
      Printing.Helpers = helpers;
      std::vector<std::string> expected;
      for (int i = 0; i < 100; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "ID%03d", i);
        Index.AddIdentifier(name, base + i);
        Index.AddIdentifier(name, base + 1000 + i);
        char line[64];
        std::snprintf(line, sizeof line, "     %s  %6d %6d ", name, base + i, base + 1000 + i);
        expected.push_back(line);
      }
      EXPECT_EQ(Printed(), expected) << helpers << " helpers, from " << base;
      Index.Reset();
    }
  }
}

TEST_F(XrefTest, NamesAreCutTo64ButTheColumnFollowsTheFullLength) {
  Settings().CharsPerLine = 255;
  std::string stem(64, 'A');
  Index.AddIdentifier(stem + "bcdefg", 1);
  Index.AddIdentifier(stem + "xyz", 2);
  EXPECT_EQ(Index.LongestIdentifier(), 70);
  EXPECT_EQ(Printed(),
            (std::vector<std::string>{"     " + stem + std::string(8, ' ') + "     1      2 "}));
}

TEST_F(XrefTest, LineListsKeepEveryNumberInArrivalOrder) {
  // Distances of every size, repeats on one line, and a step back, across many chunks.
  Settings().CharsPerLine = 255;
  const int32_t steps[] = {1, 0, 1, 127, 128, 5000, 20000, 1, 16384, 0, 3};
  std::vector<int32_t> expected;
  int32_t line = 1;
  for (int i = 0; i < 3000; ++i) {
    line += steps[i % 11];
    Index.AddIdentifier("I", line);
    if (expected.empty() || expected.back() != line) expected.push_back(line);
  }
  for (int32_t extra : {line - 7, 2147483647, 2147483647, -5}) {
    Index.AddIdentifier("I", extra);
    if (expected.back() != extra) expected.push_back(extra);
  }
  std::vector<int32_t> printed;
  std::vector<std::string> lines = Printed();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::istringstream in(lines[i]);
    if (i == 0) {
      std::string name;
      in >> name;
      EXPECT_EQ(name, "I");
    }
    long long n;
    while (in >> n) printed.push_back(static_cast<int32_t>(n));
  }
  ASSERT_EQ(printed.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    ASSERT_EQ(printed[i], expected[i]) << "number " << i;
}

TEST_F(XrefTest, PrintingAndResettingEmptyTheIndex) {
  Index.AddIdentifier("x", 1);
  EXPECT_EQ(Printed().size(), 1u);
  EXPECT_TRUE(Printed().empty());
  Index.AddIdentifier("y", 2);
  Index.Reset();
  EXPECT_EQ(Index.LongestIdentifier(), 0);
  EXPECT_TRUE(Printed().empty());
  Index.AddIdentifier("z", 3);
  EXPECT_EQ(Printed(), (std::vector<std::string>{"     Z       3 "}));
}

TEST_F(XrefTest, NamesArrivingInSortedOrder) {
  const int count = 200000;
  char name[16];
  for (int i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "ID%06d", i);
    Index.AddIdentifier(name, i + 1);
    Index.AddIdentifier(name, i + 2);
  }
  std::vector<std::string> lines = Printed();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(lines.front(), "     ID000000       1      2 ");
  EXPECT_EQ(lines.back(), "     ID199999  200000 200001 ");
  for (std::size_t i = 1; i < lines.size(); ++i) ASSERT_LT(lines[i - 1], lines[i]);
}

// A large index of the text listing is made by helper threads; the listing is byte for byte the
// one the caller makes alone, on every kind of page (narrow ones that wrap the lines, pages
// without room for a body, no pages at all, line numbers of seven to nine digits), also when the
// threads' buffers fill in the middle of a batch and when they have no room at all. (A
// document's index is always made by the caller, line by line.)
TEST_F(XrefTest, HelpersMakeTheListingTheCallerMakesAlone) {
  struct Page {
    const char* What;
    uint8_t CharsPerLine;
    uint8_t LinesPerPage;
    bool Headers;
    std::size_t Longest;  // the longest name, which sets the name column
  };
  // A column past the page's width gives every number a line that wraps: into a first piece of
  // blanks and one continuation piece when the line is not much wider than the page.
  const Page pages[] = {
      {"wide", 132, 66, true, 250},   {"wide, the column past the page", 132, 66, true, 130},
      {"narrow", 40, 20, true, 250},  {"narrow, the column past the page", 40, 20, true, 38},
      {"no body", 80, 10, true, 250}, {"no pages", 60, 66, false, 250}};
  std::size_t longest = 250;
  auto fill = [&] {
    for (int i = 0; i < 3000; ++i) {
      std::string name = "N" + std::to_string(i * 7919 % 3001);  // not in sorted order
      if (i % 97 == 0) name += std::string(40, 'X');             // widens the name column
      if (i == 1500) name = std::string(longest, 'L');           // to the widest it can be
      const int lines = i % 50 == 0 ? 400 : 1 + i % 9;
      // Numbers of up to nine digits: those of seven and more are wider than their columns.
      static constexpr int32_t Bases[] = {1, 999990, 9999990, 99999990, 999999990};
      for (int k = 0; k < lines; ++k) Index.AddIdentifier(name, Bases[i % 5] + i + k * 13);
    }
  };
  struct Buffer {
    const char* What;
    std::size_t FullAt;
    std::size_t Limit;
  };
  const Buffer buffers[] = {
      {"usual", 0, 0}, {"filling often", 2000, 0}, {"short of room", 1u << 30, 3000}};
  auto listing = [&](int helpers, const Buffer& buffer) {
    Printing.Helpers = helpers;
    Printing.FullAt = buffer.FullAt;
    Printing.BufferLimit = buffer.Limit;
    Index.Reset();  // the name column from this listing's names alone
    fill();
    ListingFile f;
    Index.PrintIdentifiers(f.Open(), Printing);
    return f.Close();
  };
  // What the batches are held to: the caller alone, line by line through the page writer, as
  // it goes when a buffer has no room for a single line.
  const Buffer lineByLine{"line by line", 1u << 30, 1};
  for (const Page& page : pages) {
    Settings().CharsPerLine = page.CharsPerLine;
    Settings().LinesPerPage = page.LinesPerPage;
    Settings().PageBreaksHeaders = page.Headers;
    longest = page.Longest;
    const std::string alone = listing(0, lineByLine);
    for (const int helpers : {0, 3}) {
      for (const Buffer& buffer : buffers) {
        const std::string made = listing(helpers, buffer);
        // Where they part, rather than the megabytes themselves.
        const auto parted = std::mismatch(alone.begin(), alone.end(), made.begin(), made.end());
        EXPECT_EQ(parted.first - alone.begin(), static_cast<std::ptrdiff_t>(alone.size()))
            << page.What << ", " << buffer.What << ", helpers " << helpers;
        EXPECT_EQ(made.size(), alone.size())
            << page.What << ", " << buffer.What << ", helpers " << helpers;
      }
    }
    EXPECT_EQ(alone.find('\f') != std::string::npos, page.Headers) << page.What;
    EXPECT_GT(alone.size(), 100000u) << page.What;
  }
}

TEST_F(XrefTest, EntriesAreCutAndTheTableHolds1000) {
  Index.AddEntry(XrefProcedure, std::string(70, 'P'), "VERYLONGFILENAME.PAS", 7);
  ASSERT_EQ(Index.EntryCount(), 1);
  EXPECT_EQ(Index.Entries()[1]->Kind, XrefProcedure);
  EXPECT_EQ(Index.Entries()[1]->Name.View(), std::string(63, 'P'));
  EXPECT_EQ(Index.Entries()[1]->FileName.View(), "VERYLONGFILE");
  EXPECT_EQ(Index.Entries()[1]->FirstLine, 7);
  for (int i = 2; i <= 1001; ++i) Index.AddEntry(XrefFunction, "F" + std::to_string(i), "A.PAS", i);
  EXPECT_EQ(Index.EntryCount(), 1000);
  EXPECT_EQ(Index.Entries()[1000]->Name.View(), "F1000");
  Index.Reset();
  EXPECT_EQ(Index.EntryCount(), 0);
  Index.AddEntry(XrefUnitFile, "MAIN.PAS", "", 1);
  EXPECT_EQ(Index.Entries()[1]->Name.View(), "MAIN.PAS");
}

}  // namespace

namespace {

int AllocationsLeft = 0;
void* Rationed(std::size_t size) { return AllocationsLeft-- > 0 ? std::malloc(size) : nullptr; }

class XrefWithoutMemoryTest : public XrefTest {
 protected:
  void TearDown() override {
    Index.SetAllocator(nullptr);
    XrefTest::TearDown();
  }
};

TEST_F(XrefWithoutMemoryTest, EntriesWithoutMemoryAreDropped) {
  AllocationsLeft = 2;
  Index.SetAllocator(Rationed);
  Index.AddEntry(XrefUnitFile, "A.PAS", "", 1);
  Index.AddEntry(XrefProcedure, "P", "A.PAS", 2);
  Index.AddEntry(XrefProcedure, "Q", "A.PAS", 3);
  ASSERT_EQ(Index.EntryCount(), 2);
  EXPECT_EQ(Index.Entries()[2]->Name.View(), "P");
  EXPECT_EQ(Index.Losses().Entries, 1u);
  EXPECT_EQ(Index.Losses().Occurrences, 0u);
  Index.SetAllocator(nullptr);
  Index.AddEntry(XrefProcedure, "R", "A.PAS", 4);
  EXPECT_EQ(Index.Entries()[3]->Name.View(), "R");
}

TEST_F(XrefWithoutMemoryTest, NoMemoryAtAllRecordsNothing) {
  AllocationsLeft = 0;
  Index.SetAllocator(Rationed);
  Index.AddIdentifier("x", 1);
  Index.AddIdentifier("x", 2);
  EXPECT_TRUE(Printed().empty());
  EXPECT_EQ(Index.Losses().Occurrences, 2u);
  EXPECT_TRUE(Index.Losses().Any());
  Index.Reset();
  EXPECT_FALSE(Index.Losses().Any());
}

TEST_F(XrefWithoutMemoryTest, WhatWasRecordedStaysExactWhenMemoryRunsOut) {
  // Room for the first table and one block of nodes: the table cannot grow and the block fills.
  AllocationsLeft = 2;
  Index.SetAllocator(Rationed);
  char name[16];
  for (int i = 1; i <= 5000; ++i) {
    std::snprintf(name, sizeof name, "N%05d", i);
    Index.AddIdentifier(name, i);
    Index.AddIdentifier("KEEP", i);
  }
  Index.SetAllocator(nullptr);
  Settings().CharsPerLine = 255;
  // Every name printed carries exactly its line; KEEP carries rising lines of the run.
  std::vector<long long> keep;
  std::vector<std::string> names;
  for (const auto& l : Printed()) {
    std::istringstream in(l);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    ASSERT_FALSE(words.empty());
    if (words[0] == "KEEP" || std::isdigit(static_cast<unsigned char>(words[0][0]))) {
      for (std::size_t i = words[0] == "KEEP" ? 1 : 0; i < words.size(); ++i)
        keep.push_back(std::stoll(words[i]));
      continue;
    }
    ASSERT_EQ(words.size(), 2u) << l;
    EXPECT_EQ(std::stoll(words[1]), std::stoll(words[0].substr(1))) << l;
    names.push_back(words[0]);
  }
  EXPECT_FALSE(names.empty());
  EXPECT_LT(names.size(), 5000u);  // memory did run out
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  ASSERT_FALSE(keep.empty());
  EXPECT_EQ(keep.front(), 1);
  for (std::size_t i = 1; i < keep.size(); ++i) EXPECT_LT(keep[i - 1], keep[i]);
  EXPECT_LE(keep.back(), 5000);
  // Every occurrence is either printed or counted as lost.
  EXPECT_EQ(names.size() + keep.size() + Index.Losses().Occurrences, 10000u);
}

// Names scrambled, their first eight bytes told apart in every position (and some alike in all
// eight), come out in order whether the sort by those bytes finds memory for its second array
// or not.
TEST_F(XrefWithoutMemoryTest, ScrambledNamesInOrderWithAndWithoutMemoryForTheKeySort) {
  std::vector<std::string> expected;
  for (int i = 0; i < 3000; ++i) {
    const int n = i * 7919 % 3001;
    std::string name(8, 'A');
    for (int k = 0, v = n; k < 8; ++k, v /= 3) name[7 - k] = static_cast<char>("A_Z"[v % 3]);
    if (n % 7 == 0) name += std::to_string(n);  // alike in the first eight bytes
    expected.push_back(name);
  }
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  for (bool memoryWhenPrinting : {true, false}) {
    Index.Reset();
    for (std::size_t i = 0; i < expected.size(); ++i)
      Index.AddIdentifier(expected[(i * 7919) % expected.size()], static_cast<int32_t>(i + 1));
    AllocationsLeft = 0;
    if (!memoryWhenPrinting) Index.SetAllocator(Rationed);
    EXPECT_EQ(NamesOf(Printed()), expected) << memoryWhenPrinting;
    Index.SetAllocator(nullptr);
  }
}

// A table that could not grow is fuller than half; its names are still all printed in order,
// whether there is memory for the sort when printing or not.
TEST_F(XrefWithoutMemoryTest, AFullerTableIsPrintedInOrderWithAndWithoutMemoryForTheSort) {
  for (bool memoryWhenPrinting : {true, false}) {
    Index.Reset();
    AllocationsLeft = 3;  // the first table and two blocks of nodes: the table cannot grow
    Index.SetAllocator(Rationed);
    std::vector<std::string> expected;
    char name[24];
    for (int i = 1; i <= 2800; ++i) {
      // Scrambled names alike in their first eight bytes, some of them prefixes of others.
      int n = i * 7919 % 2801;
      std::snprintf(name, sizeof name, "SAMEPREF%d", n);
      Index.AddIdentifier(name, i);
      expected.push_back(name);
      if (n % 5 != 0) continue;
      std::snprintf(name, sizeof name, "SAMEPREF%dX", n);
      Index.AddIdentifier(name, i);
      expected.push_back(name);
    }
    if (memoryWhenPrinting) Index.SetAllocator(nullptr);
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    ASSERT_GT(expected.size(), 2048u);  // more than half of the first table
    EXPECT_EQ(NamesOf(Printed()), expected) << memoryWhenPrinting;
    Index.SetAllocator(nullptr);
  }
}

}  // namespace
