#include "run/unit_queue.h"

#include <gtest/gtest.h>

#include <string>

#include "run/run_test_support.h"

namespace {

class UnitQueueTest : public testing::Test {
 protected:
  void SetUp() override {
    SetDefaultSettings();
    ResetUnitQueue();
  }
  std::string Queued() {
    std::string s;
    for (int i = 1; i <= UnitCount; ++i) s += std::string(UnitQueue[i].View()) + " ";
    return s;
  }
  TempDir dir_;
};

TEST_F(UnitQueueTest, KeepsUnitsWithSourceOnceInOrder) {
  dir_.Write("MYUNIT.PAS", "");
  dir_.Write("tools.pas", "");
  InDirectory in(dir_.Path);
  for (const char* w : {" ", "CRT", ", ", "TOOLS", ", ", "MYUNIT", ";", "TOOLS", "DOS"}) AddUnit(w);
  EXPECT_EQ(Queued(), "TOOLS MYUNIT ");
  String255 name("UNCHANGED");
  ASSERT_TRUE(NextUnit(name));
  EXPECT_EQ(name, std::string_view("TOOLS.PAS"));
  AddUnit("MYUNIT");  // named again by a unit: still listed once
  ASSERT_TRUE(NextUnit(name));
  EXPECT_EQ(name, std::string_view("MYUNIT.PAS"));
  name = "UNCHANGED";
  EXPECT_FALSE(NextUnit(name));
  EXPECT_EQ(name, std::string_view("UNCHANGED"));
}

TEST_F(UnitQueueTest, NothingQueuedWhenUnitFilesIsOff) {
  dir_.Write("MYUNIT.PAS", "");
  InDirectory in(dir_.Path);
  Settings.UnitFiles = false;
  AddUnit("MYUNIT");
  EXPECT_EQ(UnitCount, 0);
  String255 name;
  EXPECT_FALSE(NextUnit(name));
}

TEST_F(UnitQueueTest, LongNamesCountByTheirFirstEightCharacters) {
  dir_.Write("LONGUNIT.PAS", "");
  InDirectory in(dir_.Path);
  AddUnit("LONGUNITNAME");
  AddUnit("LONGUNITX");
  EXPECT_EQ(Queued(), "LONGUNIT ");
}

TEST_F(UnitQueueTest, FiftyFirstUnitIsTurnedAway) {
  for (int i = 1; i <= 51; ++i) dir_.Write("U" + std::to_string(i) + ".PAS", "");
  InDirectory in(dir_.Path);
  for (int i = 1; i <= 51; ++i) AddUnit("U" + std::to_string(i));
  EXPECT_EQ(UnitCount, 50);
  EXPECT_EQ(UnitQueue[50], std::string_view("U50"));
  AddUnit("U51");
  EXPECT_EQ(UnitCount, 50);
}

TEST_F(UnitQueueTest, MissingSourceIsLookedForOncePerRun) {
  InDirectory in(dir_.Path);
  AddUnit("LATE");
  dir_.Write("LATE.PAS", "");
  AddUnit("LATE");  // known to be missing in this run
  EXPECT_EQ(UnitCount, 0);
  // More missing names than are remembered: the ones not remembered are looked for again.
  for (int i = 0; i < 2000; ++i) AddUnit("M" + std::to_string(i));
  dir_.Write("M1999.PAS", "");
  AddUnit("M1999");
  EXPECT_EQ(Queued(), "M1999 ");
  ResetUnitQueue();  // the next run looks again
  AddUnit("LATE");
  EXPECT_EQ(Queued(), "LATE ");
}

TEST_F(UnitQueueTest, DirectoryIsNoUnitSource) {
  std::filesystem::create_directory(dir_ / "SUB.PAS");
  InDirectory in(dir_.Path);
  AddUnit("SUB");
  EXPECT_EQ(UnitCount, 0);
}

}  // namespace
