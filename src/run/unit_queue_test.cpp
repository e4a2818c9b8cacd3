#include "run/unit_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/run_test_support.h"
#include "settings/session.h"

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
  Settings().UnitFiles = false;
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

class ModernUnitQueueTest : public UnitQueueTest {
 protected:
  void SetUp() override {
    UnitQueueTest::SetUp();
    Settings().Dialect = DialectModern;
  }
  void TearDown() override {
    Options().UnitPathCount = 0;
    Settings().Dialect = DialectClassic;
  }
  // Every waiting unit's file, in order.
  std::string Drain() {
    std::string s;
    String255 name;
    while (NextUnit(name)) s += std::string(name.View()) + " ";
    return s;
  }
};

TEST_F(ModernUnitQueueTest, WholeAndDottedNamesInThePlacesInTheirOrder) {
  dir_.Write("cwd/longunitname.pas", "");
  dir_.Write("cwd/System.SysUtils.pp", "");
  dir_.Write("cwd/old.p", "");
  dir_.Write("cwd/both.PP", "");
  dir_.Write("cwd/both.pas", "");
  dir_.Write("src/beside.pas", "");
  dir_.Write("src/twice.pas", "");
  dir_.Write("cwd/twice.pas", "");
  dir_.Write("lib1/onpath.pas", "");
  dir_.Write("lib2/onpath.pas", "");
  dir_.Write("lib2/second.pp", "");
  InDirectory in(dir_.Path + "/cwd");
  Options().UnitPaths[0] = "../lib1";
  Options().UnitPaths[1] = "../lib2/";
  Options().UnitPathCount = 2;
  SetUnitSearchBase("../src/MAIN.PAS");
  for (const char* name : {"LONGUNITNAME", "LONGUNITNAMEX", "SYSTEM.SYSUTILS", "OLD", "BOTH",
                           "BESIDE", "TWICE", "ONPATH", "SECOND", "MISSING", "LONGUNITNAME"})
    AddModernUnit(name, "", "MAIN.PAS");
  EXPECT_EQ(Drain(),
            "LONGUNITNAME.PAS SYSTEM.SYSUTILS.PP OLD.P BOTH.PAS ../src/BESIDE.PAS ../src/TWICE.PAS "
            "../lib1/ONPATH.PAS ../lib2/SECOND.PP ");
}

TEST_F(ModernUnitQueueTest, UsesInPathsAreFollowedAsGiven) {
  dir_.Write("lib/x.pas", "");
  dir_.Write("sub/lib/y.pas", "");
  dir_.Write("sub/z.pas/inner", "");  // a directory
  InDirectory in(dir_.Path);
  AddModernUnit("X", "LIB/X.PAS", "MAIN.PAS");
  AddModernUnit("Y", "LIB/Y.PAS", "SUB/INC.INC");  // beside the file that names it
  AddModernUnit("Z", "SUB/Z.PAS", "MAIN.PAS");     // not a file: reported when its turn comes
  AddModernUnit("X", "OTHER.PAS", "MAIN.PAS");     // a unit is queued once
  EXPECT_EQ(Drain(), "LIB/X.PAS SUB/LIB/Y.PAS SUB/Z.PAS ");
}

TEST_F(ModernUnitQueueTest, RoomForAThousandUnitsThenTheMessage) {
  InDirectory in(dir_.Path);
  std::vector<std::string> messages;
  static std::vector<std::string>* seen = nullptr;
  seen = &messages;
  SetUnitMessageSink([](std::string_view text) { seen->emplace_back(text); });
  // Many units past the room, and one of them named twice: the message comes once in the run.
  for (int i = 0; i < MaxModernUnits + 20; ++i) {
    const std::string name = "U" + std::to_string(i);
    AddModernUnit(name, name + ".PAS", "MAIN.PAS");
  }
  AddModernUnit("U1005", "U1005.PAS", "MAIN.PAS");
  EXPECT_EQ(messages, std::vector<std::string>{"Too many Units referenced"});
  int count = 0;
  String255 name;
  while (NextUnit(name)) ++count;
  EXPECT_EQ(count, MaxModernUnits);
  EXPECT_EQ(name, std::string_view("U999.PAS"));
  // The next run has room again, and says so again when it is full.
  ResetUnitQueue();
  for (int i = 0; i <= MaxModernUnits + 1; ++i) {
    const std::string next = "V" + std::to_string(i);
    AddModernUnit(next, next + ".PAS", "MAIN.PAS");
  }
  SetUnitMessageSink(nullptr);
  EXPECT_EQ(messages.size(), 2u);
}

TEST_F(ModernUnitQueueTest, TheTrackerGathersTheClause) {
  dir_.Write("Sys.Tools.pas", "");
  dir_.Write("lib/other.pp", "");
  InDirectory in(dir_.Path);
  StartCapturedRun();
  Settings().Dialect = DialectModern;
  FormatLines({"uses Sys . Tools, {$ifdef x} Missing, {$endif}",
               "Other in 'lib/other.pp', Sys.Tools;", "x"});
  EXPECT_EQ(Drain(), "SYS.TOOLS.PAS LIB/OTHER.PP ");
  EXPECT_FALSE(Formatter.Track.Structure().InUses);
}

}  // namespace
