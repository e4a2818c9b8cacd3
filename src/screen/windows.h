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
// Replaces the allocator of save buffers (nullptr: new(std::nothrow)); for tests.
using SaveBufferAllocator = uint8_t* (*)(std::size_t bytes);

// The windows open on a screen, the base one (the whole screen) at the bottom: each window's
// record, the save buffers of what the windows cover, which window owns the cursor. The
// program's Display makes it over its Screen; the drawing code reaches it through
// ActiveWindows(), and the free functions below act on it.
class WindowStack {
 public:
  explicit WindowStack(Screen& screen) : screen_(screen) {}
  ~WindowStack();
  WindowStack(const WindowStack&) = delete;
  WindowStack& operator=(const WindowStack&) = delete;

  void RestoreCursorShape();
  void Init(uint16_t attr, bool clearScreen);
  void SetOptions(uint16_t options);
  void Open(uint8_t row, uint8_t col, uint8_t height, uint8_t width, uint16_t textAttr,
            uint16_t frameAttr, uint8_t style, uint8_t id);
  void Close();
  void WriteTitle(uint8_t edge, uint8_t align, uint16_t attr, std::string_view text);
  void WriteAt(uint8_t row, uint8_t col, std::string_view text);
  void WriteCentred(uint8_t row, std::string_view text);
  void Clear();
  void ClearLine(uint8_t row);
  void ClearToLineEnd(uint8_t row, uint8_t col, uint16_t attr);
  void SetCursor(uint8_t row, uint8_t col);
  [[noreturn]] void Error(uint8_t code);

  void SetExplodeFrameHook(ExplodeFrameHook hook) { frameHook_ = hook; }
  void SetSaveBufferAllocator(SaveBufferAllocator allocator) { allocator_ = allocator; }

  // The working copy of the current window; its text and frame attributes the program sets
  // directly.
  alignas(CacheLine) WindowRecord Current{};
  // The number of windows open above the base one.
  uint8_t Count = 0;
  uint16_t Options = 0;
  uint16_t ExplodeDelay = 18;  // milliseconds between the steps of the opening effect

 private:
  uint8_t* AllocateSave(std::size_t bytes);
  void StoreCurrent();
  void MakeCurrent(uint8_t i);
  void Activate();
  void DrawFrame(uint8_t row, uint8_t col, uint8_t height, uint8_t width, bool clear);
  void DrawShadow();
  void Explode();

  Screen& screen_;
  WindowRecord windows_[MaxWindows + 1]{};
  uint8_t hiddenBottom_ = MaxWindows + 1;
  uint8_t currentIndex_ = 0;
  uint8_t permanentCount_ = 0;
  uint8_t cursorOwner_ = 0;
  uint16_t defaultCursorShape_ = 0x0607;
  ExplodeFrameHook frameHook_ = nullptr;
  SaveBufferAllocator allocator_ = nullptr;
};

// The program's windows: the ones of the Display that lives (display.cpp).
WindowStack& ActiveWindows();

inline void SetExplodeFrameHook(ExplodeFrameHook hook) {
  ActiveWindows().SetExplodeFrameHook(hook);
}
inline void SetSaveBufferAllocator(SaveBufferAllocator allocator) {
  ActiveWindows().SetSaveBufferAllocator(allocator);
}

inline uint8_t WindowCount() { return ActiveWindows().Count; }
inline uint16_t WindowTextAttr() { return ActiveWindows().Current.TextAttribute; }
inline void SetWindowTextAttr(uint16_t attr) { ActiveWindows().Current.TextAttribute = attr; }
inline uint16_t WindowFrameAttr() { return ActiveWindows().Current.FrameAttribute; }

inline void RestoreCursorShape() { ActiveWindows().RestoreCursorShape(); }
inline void InitWindows(uint16_t attr, bool clearScreen) {
  ActiveWindows().Init(attr, clearScreen);
}
inline void SetWindowOptions(uint16_t options) { ActiveWindows().SetOptions(options); }
inline void OpenWindow(uint8_t row, uint8_t col, uint8_t height, uint8_t width, uint16_t textAttr,
                       uint16_t frameAttr, uint8_t style, uint8_t id) {
  ActiveWindows().Open(row, col, height, width, textAttr, frameAttr, style, id);
}
inline void CloseWindow() { ActiveWindows().Close(); }
inline void WriteWindowTitle(uint8_t edge, uint8_t align, uint16_t attr, std::string_view text) {
  ActiveWindows().WriteTitle(edge, align, attr, text);
}
inline void WriteAt(uint8_t row, uint8_t col, std::string_view text) {
  ActiveWindows().WriteAt(row, col, text);
}
inline void WriteCentred(uint8_t row, std::string_view text) {
  ActiveWindows().WriteCentred(row, text);
}
inline void ClearWindow() { ActiveWindows().Clear(); }
inline void ClearWindowLine(uint8_t row) { ActiveWindows().ClearLine(row); }
inline void ClearToLineEnd(uint8_t row, uint8_t col, uint16_t attr) {
  ActiveWindows().ClearToLineEnd(row, col, attr);
}
inline void SetWindowCursor(uint8_t row, uint8_t col) { ActiveWindows().SetCursor(row, col); }
[[noreturn]] inline void WindowError(uint8_t code) { ActiveWindows().Error(code); }
