// The main window of the program on a fresh grid, and helpers that type keys and read cells
// in window coordinates (the interior starts at screen row 2, column 2).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/keys.h"
#include "screen/screen.h"
#include "screen/windows.h"
#include "settings/printers.h"
#include "settings/settings.h"

inline void Type(std::string_view text) {
  for (char c : text) PushScriptedKey(static_cast<uint8_t>(c));
}
inline void Press(uint8_t code) { PushScriptedKey(code); }
inline void PressExtended(uint8_t code) { PushScriptedKey(code, true); }

// Characters of window row row from column col on.
inline std::string WindowText(int row, int col, int length) {
  std::string s;
  for (int i = 0; i < length; ++i) s += static_cast<char>(CellChar(row + 1, col + 1 + i));
  return s;
}
inline uint8_t WindowAttr(int row, int col) { return CellAttr(row + 1, col + 1); }

// True when every cell of the span carries attr.
inline bool SpanHasAttr(int row, int col, int length, uint8_t attr) {
  for (int i = 0; i < length; ++i)
    if (WindowAttr(row, col + i) != attr) return false;
  return true;
}

struct MainWindowTest : ::testing::Test {
  void SetUp() override {
    ClearScriptedKeys();
    DetectVideo();
    InitWindows(7, true);
    SetWindowOptions(0);
    OpenWindow(1, 1, 25, 80, 0x1F, 0x1E, 3, 26);
    SetDefaultSettings();
    ResetPrinterTable();
  }
  void TearDown() override {
    while (WindowCount() > 0) CloseWindow();
    ClearScriptedKeys();
  }
};
