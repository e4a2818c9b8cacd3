// Overlapping framed text windows over the cell grid. Rows and columns passed to the writing
// operations count from 1 at the current window's interior; OpenWindow takes the absolute outer
// box. Attributes are attribute words: the low byte is the cell attribute, bit 15 keeps the
// attributes already on the screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "screen/screen.h"

enum : uint16_t {
  WinOverlay = 0x0001,
  WinPermanent = 0x0002,
  WinShadowLeft = 0x0004,
  WinShadowRight = 0x0008,
  WinExplode = 0x0010,
  WinHidden = 0x0020,
  WinVirtual = 0x0040,
  WinNoCursor = 0x0080,
  WinNoClear = 0x0100,
  KindScreen = 0x1000,
  KindHidden = 0x2000,
  KindVirtual = 0x4000,
};

struct WindowRecord {
  uint8_t Top, Left, Height, Width, Bottom, Right;
  uint8_t InnerTop, InnerLeft, InnerHeight, InnerWidth, InnerBottom, InnerRight;
  uint16_t TextAttribute;
  uint16_t FrameAttribute;
  uint8_t FrameStyle;  // 0 none, 1 to 14 an entry of FrameStyles
  uint8_t WindowId;
  uint8_t WinCursorRow, WinCursorCol;
  uint16_t Flags;
  uint16_t WinCursorShape;
  uint8_t SaveLeft, SaveWidth, SaveHeight;
  uint16_t SaveSize;
  uint8_t* SaveBuffer;
  ScreenInfoRecord Screen;
};

constexpr int MaxWindows = 25;

// The working copy of the current window, and the number of windows open above the base one.
extern WindowRecord CurrentWindow;
extern uint8_t WindowCount;
extern uint16_t WindowOptions;
extern uint16_t ExplodeDelay;  // milliseconds between the steps of the opening effect

extern const uint8_t FrameStyles[14][15];

// Error codes given to WindowError.
enum : uint8_t {
  WinErrNoHeap = 1,
  WinErrTooMany = 2,
  WinErrTooManyVirtual = 3,
  WinErrPermOrder = 4,
  WinErrNoWindow = 5,
  WinErrHiddenNotFound = 6,
  WinErrVirtualNotFound = 7,
};

// Called with each frame that the opening effect draws (row, col, height, width); for tests.
using ExplodeFrameHook = void (*)(uint8_t row, uint8_t col, uint8_t height, uint8_t width);
void SetExplodeFrameHook(ExplodeFrameHook hook);
// Replaces the allocator of save buffers (nullptr: new(std::nothrow)); for tests.
using SaveBufferAllocator = uint8_t* (*)(std::size_t bytes);
void SetSaveBufferAllocator(SaveBufferAllocator allocator);

// Text and frame attributes of the current window; the program sets them directly.
extern uint16_t& WindowTextAttr;
extern uint16_t& WindowFrameAttr;

void RestoreCursorShape();
void InitWindows(uint16_t attr, bool clearScreen);
void SetWindowOptions(uint16_t options);
void OpenWindow(uint8_t row, uint8_t col, uint8_t height, uint8_t width, uint16_t textAttr,
                uint16_t frameAttr, uint8_t style, uint8_t id);
void CloseWindow();
void WriteWindowTitle(uint8_t edge, uint8_t align, uint16_t attr, std::string_view text);
void WriteAt(uint8_t row, uint8_t col, std::string_view text);
void WriteCentred(uint8_t row, std::string_view text);
void ClearWindow();
void ClearWindowLine(uint8_t row);
void ClearToLineEnd(uint8_t row, uint8_t col, uint16_t attr);
void SetWindowCursor(uint8_t row, uint8_t col);
[[noreturn]] void WindowError(uint8_t code);
