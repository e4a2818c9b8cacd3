/*
 * Fills an index with entries, prints its tables to a listing and compares the body line by line,
 * or calls the sort directly and reads the entries back. Both routes share the fixture's index,
 * which printing also reorders in place. Entries are numbered from 1, as the sort uses pivot 0 to
 * mean that all keys in the stretch are equal.
 */
#include "listing/xref_tables.h"

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "listing/listing_test_support.h"
#include "listing/xref_index.h"

namespace {

class XrefTablesTest : public ::testing::Test {
 protected:
  void SetUp() override { PlainListingSettings(); }
  // Sorts Index as a side effect, so entries read after this call are no longer in the order they
  // were added.
  std::vector<std::string> Printed() {
    ListingFile f;
    PrintXrefTables(f.Open(), Index);
    return BodyOf(f.Close());
  }
  XrefIndex Index;
};

// The name column is at least 15 wide, which leaves 7 blanks behind an eight-letter name such as
// TEST.PAS. The single blank the tests add after it stands before the file name, and is there even
// when that name is empty.
const std::string Blanks7(7, ' ');

TEST_F(XrefTablesTest, OnlyTheMainFile) {
  Index.AddEntry(XrefUnitFile, "TEST.PAS", "", 1);
  EXPECT_EQ(Printed(), (std::vector<std::string>{"", "      Alphabetic Sort of Unit Files",
                                                 "     1st Line Unit File Name", "",
                                                 "            1 TEST.PAS" + Blanks7 + " ", ""}));
}

TEST_F(XrefTablesTest, AllFourTablesInTheirOrderAndWidths) {
  Index.AddEntry(XrefUnitFile, "MAIN.PAS", "", 1);
  Index.AddEntry(XrefIncludeFile, "DEFS.PAS", "", 3);
  Index.AddEntry(XrefProcedure, "FOO", "MAIN.PAS", 5);
  Index.AddEntry(XrefFunction, "GETVALUE", "MAIN.PAS", 9);
  Index.AddEntry(XrefProcedure, "FOO", "MAIN.PAS", 20);  // the body after a forward declaration
  Index.AddEntry(XrefIncludeFile, "DEFS.PAS", "", 30);   // included a second time
  Index.AddEntry(XrefUnitFile, "UNIT1.PAS", "", 40);
  Index.AddEntry(XrefProcedure, "FOO", "UNIT1.PAS", 45);
  // Twenty letters plus 2 make this table's column 22 wide, so FOO is followed by 19 blanks and
  // the heading Procedure by 13. The other tables keep their 15.
  Index.AddEntry(XrefProcedure, "A_VERY_LONG_NAME_20C", "UNIT1.PAS", 50);
  const std::vector<std::string> expected = {
      "",
      "      Alphabetic Sort of Unit Files",
      "     1st Line Unit File Name",
      "",
      "            1 MAIN.PAS" + Blanks7 + " ",
      "           40 UNIT1.PAS      " + std::string(" "),
      "",
      "",
      "      Alphabetic Sort of Include Files",
      "     1st Line Include File Name",
      "",
      "            3 DEFS.PAS" + Blanks7 + " ",
      "           30",
      "",
      "",
      "      Alphabetic Sort of Functions",
      "     1st Line Function" + Blanks7 + " ListingFile",
      "",
      "            9 GETVALUE" + Blanks7 + " MAIN.PAS",
      "",
      "",
      "       Alphabetic Sort of Procedures",
      "     1st Line Procedure" + std::string(13, ' ') + " ListingFile",
      "",
      "           50 A_VERY_LONG_NAME_20C   UNIT1.PAS",
      "            5 FOO" + std::string(19, ' ') + " MAIN.PAS",
      "           20",
      "           45 FOO" + std::string(19, ' ') + " UNIT1.PAS",
      "",
  };
  EXPECT_EQ(Printed(), expected);
}

// File names are no part of the sort key, so the two FOO entries tie. The pivot is FOO, and the
// first swap exchanges entries 1 and 3, giving BAR, FOO of B.PAS, FOO of A.PAS; the equal pair is
// then left alone. A stable sort would fail here.
TEST_F(XrefTablesTest, EqualNameAndLineFromTwoFilesComeInTheSortsOrder) {
  Index.AddEntry(XrefProcedure, "FOO", "A.PAS", 5);
  Index.AddEntry(XrefProcedure, "FOO", "B.PAS", 5);
  Index.AddEntry(XrefProcedure, "BAR", "A.PAS", 1);
  std::vector<std::string> lines = Printed();
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[4], "            1 BAR" + std::string(12, ' ') + " A.PAS");
  EXPECT_EQ(lines[5], "            5 FOO" + std::string(12, ' ') + " B.PAS");
  EXPECT_EQ(lines[6], "            5 FOO" + std::string(12, ' ') + " A.PAS");
}

TEST_F(XrefTablesTest, ByteOrderOfNames) {
  int line = 1;
  for (const char* name : {"AB", "_X", "A1", "ZZ", "A"})
    Index.AddEntry(XrefFunction, name, "F.PAS", line++);
  std::vector<std::string> lines = Printed();
  std::vector<std::string> names;
  // Rows start after four heading lines and end before the closing blank one. Five blanks, a
  // number eight wide and one blank put the name at offset 14.
  for (std::size_t i = 4; i + 1 < lines.size(); ++i) names.push_back(lines[i].substr(14, 2));
  EXPECT_EQ(names, (std::vector<std::string>{"A ", "A1", "AB", "ZZ", "_X"}));
}

using Key = std::tuple<std::string, int32_t, std::string>;

// Copies the keys of entries first to last, both included, so that the result outlasts a later
// reordering of the index.
std::vector<Key> Keys(XrefIndex& index, int first, int last) {
  std::vector<Key> keys;
  for (int i = first; i <= last; ++i) {
    const XrefEntry& e = *index.Entries()[i];
    keys.emplace_back(std::string(e.Name.View()), e.FirstLine, std::string(e.FileName.View()));
  }
  return keys;
}

TEST_F(XrefTablesTest, SortOrdersAFullTableByNameThenLine) {
  std::mt19937 random(12345);
  const char* names[] = {"A", "AB", "A1", "B", "_Z", "ZZZ"};
  for (int i = 0; i < MaxXrefEntries; ++i) {
    Index.AddEntry(XrefProcedure, names[random() % 6], std::to_string(random() % 3) + ".PAS",
                   static_cast<int32_t>(random() % 20) - 5);
  }
  std::vector<Key> before = Keys(Index, 1, Index.EntryCount());
  SortXrefEntries(Index.Entries(), 1, Index.EntryCount());
  std::vector<Key> after = Keys(Index, 1, Index.EntryCount());
  for (std::size_t i = 1; i < after.size(); ++i) {
    auto a = std::tie(std::get<0>(after[i - 1]), std::get<1>(after[i - 1]));
    auto b = std::tie(std::get<0>(after[i]), std::get<1>(after[i]));
    ASSERT_LE(a, b) << i;
  }
  // With the order checked, both lists are sorted fully, file name included, to show that no entry
  // was lost or doubled whatever order ties came out in.
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(before, after);
}

TEST_F(XrefTablesTest, SortTouchesOnlyItsStretch) {
  for (const char* name : {"E", "D", "C", "B", "A", "Z"})
    Index.AddEntry(XrefProcedure, name, "", 1);
  SortXrefEntries(Index.Entries(), 2, 5);
  std::vector<std::string> names;
  for (int i = 1; i <= Index.EntryCount(); ++i) names.emplace_back(Index.Entries()[i]->Name.View());
  EXPECT_EQ(names, (std::vector<std::string>{"E", "A", "B", "C", "D", "Z"}));
  // An empty stretch and one of a single entry must return at once.
  SortXrefEntries(Index.Entries(), 3, 2);
  SortXrefEntries(Index.Entries(), 4, 4);
}

TEST_F(XrefTablesTest, NoEntriesNoTables) { EXPECT_TRUE(Printed().empty()); }

}  // namespace
