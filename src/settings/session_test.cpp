#include "settings/session.h"

#include <gtest/gtest.h>

#include "platform/test_dir.h"

namespace {

// A session made inside another (a test of its own, a second program state) starts from nothing
// of the outer one's: its settings, options, printer table and words are its own, and when it
// ends the outer one is bound again as it was.
TEST(SessionTest, AnInnerSessionLeavesTheOuterOneAsItWas) {
  TempDir dir;
  dir.Write("tz-olm.rsv", "begin\r\nend\r\n");
  SetDefaultSettings();
  Settings().TabSize = 7;
  Options().ProgramDir = dir.Path + "/";
  PrinterTable()[UserPrinterIndex].PrinterName = "Outer";
  ActiveSession().LoadWords();
  ASSERT_TRUE(IsReservedWord(ReservedWords(), "begin"));
  Session* const outer = &ActiveSession();
  {
    Session inner;
    EXPECT_EQ(&ActiveSession(), &inner);
    EXPECT_EQ(Settings().TabSize, 0);
    EXPECT_TRUE(Options().ProgramDir.Empty());
    EXPECT_EQ(PrinterTable()[UserPrinterIndex].PrinterName,
              PrinterList()[UserPrinterIndex].PrinterName);
    EXPECT_FALSE(IsReservedWord(ReservedWords(), "begin"));
    Settings().TabSize = 3;
  }
  EXPECT_EQ(&ActiveSession(), outer);
  EXPECT_EQ(Settings().TabSize, 7);
  EXPECT_EQ(PrinterTable()[UserPrinterIndex].PrinterName, std::string_view("Outer"));
  EXPECT_TRUE(IsReservedWord(ReservedWords(), "end"));
  ResetPrinterTable();
  Options().ProgramDir.Clear();
  ReservedWords().Count = 0;
  SetDefaultSettings();
}

}  // namespace
