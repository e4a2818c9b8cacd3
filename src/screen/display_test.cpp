#include "screen/display.h"

#include <gtest/gtest.h>

#include "platform/keys.h"

namespace {

// A display made inside another (a test of its own, a second program state) draws on its own
// grid, queues its own keys, and when it ends the outer one is bound again as it was, its open
// windows included; the inner one's open windows are given back with it (the sanitizers' leak
// check sees any that is not).
TEST(DisplayTest, AnInnerDisplayLeavesTheOuterOneAsItWas) {
  DetectVideo();
  InitWindows(7, true);
  OpenWindow(2, 2, 5, 20, 0x1F, 0x1E, 3, 1);
  WriteAt(1, 1, "outer");
  ClearScriptedKeys();
  PushScriptedKey('o');
  Screen* const outerScreen = &ActiveScreen();
  WindowStack* const outerWindows = &ActiveWindows();
  Terminal* const outerTerminal = &ActiveTerminal();
  {
    Display inner;
    EXPECT_NE(&ActiveScreen(), outerScreen);
    EXPECT_NE(&ActiveWindows(), outerWindows);
    EXPECT_NE(&ActiveTerminal(), outerTerminal);
    EXPECT_EQ(ScriptedKeyCount(), 0u);
    DetectVideo();
    InitWindows(7, true);
    OpenWindow(2, 2, 5, 20, 0x4F, 0x4F, 3, 1);
    OpenWindow(4, 4, 5, 20, 0x4F, 0x4F, 3, 2);
    WriteAt(1, 1, "inner");
    EXPECT_EQ(CellChar(5, 5), 'i');
    EXPECT_EQ(WindowCount(), 2);
  }
  EXPECT_EQ(&ActiveScreen(), outerScreen);
  EXPECT_EQ(&ActiveWindows(), outerWindows);
  EXPECT_EQ(&ActiveTerminal(), outerTerminal);
  EXPECT_EQ(WindowCount(), 1);
  EXPECT_EQ(WindowTextAttr(), 0x1F);
  EXPECT_EQ(CellChar(3, 3), 'o');
  EXPECT_EQ(CellChar(5, 5), ' ');
  EXPECT_EQ(ScriptedKeyCount(), 1u);
  ClearScriptedKeys();
  CloseWindow();
}

}  // namespace
