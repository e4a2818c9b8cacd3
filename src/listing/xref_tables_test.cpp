#include "listing/xref_tables.h"

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "listing/listing_test_support.h"
#include "listing/xref.h"

namespace {

class XrefTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlainListingSettings();
    ResetXref();
  }
  void TearDown() override { ResetXref(); }
  std::vector<std::string> Printed() {
    ListingFile f;
    PrintXrefTables(f.Open());
    return BodyOf(f.Close());
  }
};

const std::string Blanks7(7, ' ');

TEST_F(XrefTablesTest, OnlyTheMainFile) {
  AddXrefEntry(XrefUnitFile, "TEST.PAS", "", 1);
  EXPECT_EQ(Printed(), (std::vector<std::string>{"", "      Alphabetic Sort of Unit Files",
                                                 "     1st Line Unit File Name", "",
                                                 "            1 TEST.PAS" + Blanks7 + " ", ""}));
}

TEST_F(XrefTablesTest, AllFourTablesInTheirOrderAndWidths) {
  AddXrefEntry(XrefUnitFile, "MAIN.PAS", "", 1);
  AddXrefEntry(XrefIncludeFile, "DEFS.PAS", "", 3);
  AddXrefEntry(XrefProcedure, "FOO", "MAIN.PAS", 5);
  AddXrefEntry(XrefFunction, "GETVALUE", "MAIN.PAS", 9);
  AddXrefEntry(XrefProcedure, "FOO", "MAIN.PAS", 20);  // the body after a forward declaration
  AddXrefEntry(XrefIncludeFile, "DEFS.PAS", "", 30);   // included a second time
  AddXrefEntry(XrefUnitFile, "UNIT1.PAS", "", 40);
  AddXrefEntry(XrefProcedure, "FOO", "UNIT1.PAS", 45);
  AddXrefEntry(XrefProcedure, "A_VERY_LONG_NAME_20C", "UNIT1.PAS", 50);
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

TEST_F(XrefTablesTest, EqualNameAndLineFromTwoFilesComeInTheSortsOrder) {
  AddXrefEntry(XrefProcedure, "FOO", "A.PAS", 5);
  AddXrefEntry(XrefProcedure, "FOO", "B.PAS", 5);
  AddXrefEntry(XrefProcedure, "BAR", "A.PAS", 1);
  std::vector<std::string> lines = Printed();
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[4], "            1 BAR" + std::string(12, ' ') + " A.PAS");
  EXPECT_EQ(lines[5], "            5 FOO" + std::string(12, ' ') + " B.PAS");
  EXPECT_EQ(lines[6], "            5 FOO" + std::string(12, ' ') + " A.PAS");
}

TEST_F(XrefTablesTest, ByteOrderOfNames) {
  int line = 1;
  for (const char* name : {"AB", "_X", "A1", "ZZ", "A"})
    AddXrefEntry(XrefFunction, name, "F.PAS", line++);
  std::vector<std::string> lines = Printed();
  std::vector<std::string> names;
  for (std::size_t i = 4; i + 1 < lines.size(); ++i) names.push_back(lines[i].substr(14, 2));
  EXPECT_EQ(names, (std::vector<std::string>{"A ", "A1", "AB", "ZZ", "_X"}));
}

using Key = std::tuple<std::string, int32_t, std::string>;

std::vector<Key> Keys(int first, int last) {
  std::vector<Key> keys;
  for (int i = first; i <= last; ++i) {
    keys.emplace_back(std::string(XrefEntries[i]->Name.View()), XrefEntries[i]->FirstLine,
                      std::string(XrefEntries[i]->FileName.View()));
  }
  return keys;
}

TEST_F(XrefTablesTest, SortOrdersAFullTableByNameThenLine) {
  std::mt19937 random(12345);
  const char* names[] = {"A", "AB", "A1", "B", "_Z", "ZZZ"};
  for (int i = 0; i < MaxXrefEntries; ++i) {
    AddXrefEntry(XrefProcedure, names[random() % 6], std::to_string(random() % 3) + ".PAS",
                 static_cast<int32_t>(random() % 20) - 5);
  }
  std::vector<Key> before = Keys(1, XrefEntryCount);
  SortXrefEntries(1, XrefEntryCount);
  std::vector<Key> after = Keys(1, XrefEntryCount);
  for (std::size_t i = 1; i < after.size(); ++i) {
    auto a = std::tie(std::get<0>(after[i - 1]), std::get<1>(after[i - 1]));
    auto b = std::tie(std::get<0>(after[i]), std::get<1>(after[i]));
    ASSERT_LE(a, b) << i;
  }
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(before, after);
}

TEST_F(XrefTablesTest, SortTouchesOnlyItsStretch) {
  for (const char* name : {"E", "D", "C", "B", "A", "Z"}) AddXrefEntry(XrefProcedure, name, "", 1);
  SortXrefEntries(2, 5);
  std::vector<std::string> names;
  for (int i = 1; i <= XrefEntryCount; ++i) names.emplace_back(XrefEntries[i]->Name.View());
  EXPECT_EQ(names, (std::vector<std::string>{"E", "A", "B", "C", "D", "Z"}));
  SortXrefEntries(3, 2);
  SortXrefEntries(4, 4);
}

TEST_F(XrefTablesTest, NoEntriesNoTables) { EXPECT_TRUE(Printed().empty()); }

}  // namespace
