/*
 * Runs the queue against real files in a temporary directory. The classic tests offer words to Add
 * and mostly look at Count and Name, while the modern ones call AddModern and empty the queue
 * through Next. Settings and options are global, so SetUp begins from the defaults and the modern
 * fixture's TearDown puts the dialect and the path count back. The last test sends source lines
 * through the formatter instead, to cover the way from a USES clause to the queue.
 */
#include "run/unit_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/run_test_support.h"

namespace {

class UnitQueueTest : public testing::Test {
 protected:
  void SetUp() override { SetDefaultSettings(); }
  std::string Queued() {
    std::string s;
    for (int i = 1; i <= queue_.Count(); ++i) s += std::string(queue_.Name(i).View()) + " ";
    return s;
  }
  TempDir dir_;
  UnitQueue queue_;
};

TEST_F(UnitQueueTest, KeepsUnitsWithSourceOnceInOrder) {
  dir_.Write("MYUNIT.PAS", "");
  // Written in small letters but asked for as TOOLS.PAS: the lookup has to match in either case,
  // and the queue keeps the spelling it asked for.
  dir_.Write("tools.pas", "");
  InDirectory in(dir_.Path);
  // The order is that of naming, not of the files' making. CRT and DOS have no source here, and
  // neither have the blank, the commas and the semicolon, so they drop out the same way.
  for (const char* w : {" ", "CRT", ", ", "TOOLS", ", ", "MYUNIT", ";", "TOOLS", "DOS"}) queue_.Add(w);
  EXPECT_EQ(Queued(), "TOOLS MYUNIT ");
  String255 name("UNCHANGED");
  ASSERT_TRUE(queue_.Next(name));
  EXPECT_EQ(name, std::string_view("TOOLS.PAS"));
  queue_.Add("MYUNIT");  // named again by a unit: still listed once
  ASSERT_TRUE(queue_.Next(name));
  EXPECT_EQ(name, std::string_view("MYUNIT.PAS"));
  // A marker value, to show that Next leaves the caller's string alone when nothing is waiting.
  name = "UNCHANGED";
  EXPECT_FALSE(queue_.Next(name));
  EXPECT_EQ(name, std::string_view("UNCHANGED"));
}

TEST_F(UnitQueueTest, NothingQueuedWhenUnitFilesIsOff) {
  dir_.Write("MYUNIT.PAS", "");
  InDirectory in(dir_.Path);
  Settings().UnitFiles = false;
  queue_.Add("MYUNIT");
  EXPECT_EQ(queue_.Count(), 0);
  String255 name;
  EXPECT_FALSE(queue_.Next(name));
}

TEST_F(UnitQueueTest, LongNamesCountByTheirFirstEightCharacters) {
  dir_.Write("LONGUNIT.PAS", "");
  InDirectory in(dir_.Path);
  // Both names are cut to LONGUNIT, so the second is a repeat of the first and LONGUNIT.PAS is
  // queued once.
  queue_.Add("LONGUNITNAME");
  queue_.Add("LONGUNITX");
  EXPECT_EQ(Queued(), "LONGUNIT ");
}

TEST_F(UnitQueueTest, FiftyFirstUnitIsTurnedAway) {
  // U51 gets a source too, so that only the lack of room can turn it away.
  for (int i = 1; i <= 51; ++i) dir_.Write("U" + std::to_string(i) + ".PAS", "");
  InDirectory in(dir_.Path);
  for (int i = 1; i <= 51; ++i) queue_.Add("U" + std::to_string(i));
  EXPECT_EQ(queue_.Count(), 50);
  EXPECT_EQ(queue_.Name(50), std::string_view("U50"));
  queue_.Add("U51");
  EXPECT_EQ(queue_.Count(), 50);
}

TEST_F(UnitQueueTest, MissingSourceIsLookedForOncePerRun) {
  InDirectory in(dir_.Path);
  queue_.Add("LATE");
  dir_.Write("LATE.PAS", "");
  queue_.Add("LATE");  // known to be missing in this run
  EXPECT_EQ(queue_.Count(), 0);
  // More missing names than are remembered: the ones not remembered are looked for again.
  for (int i = 0; i < 2000; ++i) queue_.Add("M" + std::to_string(i));
  // LATE and M0 to M766 fill the table to its limit of 768 names. M1999 came after that and was
  // not remembered, so its new file is found.
  dir_.Write("M1999.PAS", "");
  queue_.Add("M1999");
  EXPECT_EQ(Queued(), "M1999 ");
  queue_.Reset();  // the next run looks again
  queue_.Add("LATE");
  EXPECT_EQ(Queued(), "LATE ");
}

TEST_F(UnitQueueTest, DirectoryIsNoUnitSource) {
  // The name matches exactly, so this passes only if FileExists refuses directories.
  std::filesystem::create_directory(dir_ / "SUB.PAS");
  InDirectory in(dir_.Path);
  queue_.Add("SUB");
  EXPECT_EQ(queue_.Count(), 0);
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
  static std::string Drain(UnitQueue& queue) {
    std::string s;
    String255 name;
    while (queue.Next(name)) s += std::string(name.View()) + " ";
    return s;
  }
};

// BOTH shows .PAS tried before .PP, TWICE the main file's directory before the current one, and
// ONPATH the first unit path before the second. LONGUNITNAMEX has no source of its own: modern
// names are not cut to eight characters, so it must not pass for LONGUNITNAME.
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
  // One path with a separator at its end and one without: the results must hold exactly one either
  // way.
  Options().UnitPaths[1] = "../lib2/";
  Options().UnitPathCount = 2;
  queue_.SetSearchBase("../src/MAIN.PAS");
  for (const char* name : {"LONGUNITNAME", "LONGUNITNAMEX", "SYSTEM.SYSUTILS", "OLD", "BOTH",
                           "BESIDE", "TWICE", "ONPATH", "SECOND", "MISSING", "LONGUNITNAME"})
    queue_.AddModern(name, "", "MAIN.PAS");
  EXPECT_EQ(Drain(queue_),
            "LONGUNITNAME.PAS SYSTEM.SYSUTILS.PP OLD.P BOTH.PAS ../src/BESIDE.PAS ../src/TWICE.PAS "
            "../lib1/ONPATH.PAS ../lib2/SECOND.PP ");
}

TEST_F(ModernUnitQueueTest, UsesInPathsAreFollowedAsGiven) {
  dir_.Write("lib/x.pas", "");
  dir_.Write("sub/lib/y.pas", "");
  dir_.Write("sub/z.pas/inner", "");  // a directory
  InDirectory in(dir_.Path);
  queue_.AddModern("X", "LIB/X.PAS", "MAIN.PAS");
  queue_.AddModern("Y", "LIB/Y.PAS", "SUB/INC.INC");  // beside the file that names it
  queue_.AddModern("Z", "SUB/Z.PAS", "MAIN.PAS");     // not a file: reported when its turn comes
  queue_.AddModern("X", "OTHER.PAS", "MAIN.PAS");     // a unit is queued once
  EXPECT_EQ(Drain(queue_), "LIB/X.PAS SUB/LIB/Y.PAS SUB/Z.PAS ");
}

TEST_F(ModernUnitQueueTest, RoomForAThousandUnitsThenTheMessage) {
  InDirectory in(dir_.Path);
  std::vector<std::string> messages;
  queue_.SetMessageSink([&](std::string_view text) { messages.emplace_back(text); });
  // Many units past the room, and one of them named twice: the message comes once in the run.
  for (int i = 0; i < MaxModernUnits + 20; ++i) {
    const std::string name = "U" + std::to_string(i);
    // A path given by the clause is queued without its file being there, so no sources need to be
    // written for these units.
    queue_.AddModern(name, name + ".PAS", "MAIN.PAS");
  }
  // U1005 was turned away and so is not among the queued names; it reaches the full queue again,
  // and only the flag keeps the message from coming twice.
  queue_.AddModern("U1005", "U1005.PAS", "MAIN.PAS");
  EXPECT_EQ(messages, std::vector<std::string>{"Too many Units referenced"});
  int count = 0;
  String255 name;
  while (queue_.Next(name)) ++count;
  EXPECT_EQ(count, MaxModernUnits);
  // The last call, which fails, leaves the name from the one before: U0 to U999 are the thousand
  // that fit.
  EXPECT_EQ(name, std::string_view("U999.PAS"));
  // The next run has room again, and says so again when it is full.
  queue_.Reset();
  // 1002 names, two past the room, add just one message to the first run's.
  for (int i = 0; i <= MaxModernUnits + 1; ++i) {
    const std::string next = "V" + std::to_string(i);
    queue_.AddModern(next, next + ".PAS", "MAIN.PAS");
  }
  EXPECT_EQ(messages.size(), 2u);
}

TEST_F(ModernUnitQueueTest, TheTrackerGathersTheClause) {
  dir_.Write("Sys.Tools.pas", "");
  dir_.Write("lib/other.pp", "");
  InDirectory in(dir_.Path);
  StartCapturedRun();
  Settings().Dialect = DialectModern;
  // The spaced name must arrive joined as SYS.TOOLS, and its second mention must add nothing.
  // Missing has no source, and the clause has to go on past the directives and the line's end to
  // reach Other.
  FormatLines({"uses Sys . Tools, {$ifdef x} Missing, {$endif}",
               "Other in 'lib/other.pp', Sys.Tools;", "x"});
  EXPECT_EQ(Drain(Formatter.Units), "SYS.TOOLS.PAS LIB/OTHER.PP ");
  EXPECT_FALSE(Formatter.Track.Structure().InUses);
}

}  // namespace
