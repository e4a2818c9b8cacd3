// Screen access: the text screen is a grid of 25 x 80 cells of two bytes (a code page 437
// character, then its attribute byte), row after row. Rows and columns count from 1 and are
// absolute. Attribute words: the low byte is the cell attribute; with KeepAttributes set only
// the characters are written. Nothing is ever written outside the grid, whatever the caller
// passes: writes and fills stop at the buffer's end.
//
// The grid, its write position and the cursor are one `Screen` object, which the program owns
// (a `Display`, screen/display.h, made in main); the drawing code reaches it through
// ActiveScreen(), and the free functions below act on it.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/cache_line.h"

enum : uint16_t { KeepAttributes = 0x8000 };

constexpr int ScreenRows = 25;
constexpr int ScreenColumns = 80;
constexpr int ScreenBytes = ScreenRows * ScreenColumns * 2;

struct ScreenInfoRecord {
  uint8_t Rows;
  uint8_t Columns;
  uint16_t BufferSize;     // Rows x Columns x 2
  bool SnowCheck;          // never on: there is no retrace to wait for
  uint16_t WritePos;       // byte offset of the write position from BufferOffset
  uint16_t BufferOffset;   // byte offset of cell (1, 1) within the buffer
  uint8_t* BufferSegment;  // the buffer being written
};

// The rectangle plain console output stays in (screen/console.h), absolute and inclusive.
struct ConsoleWindowRect {
  uint8_t Left, Top, Right, Bottom;
};

class Screen {
 public:
  // Detected at once (Detect); the grid is not shown until it is published (Publish).
  Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // 25 rows, 80 columns, one page, no retrace waiting, the grid cleared to blanks in attribute
  // 7, write position and cursor on (1, 1) with the normal underline shape; then published.
  void Detect();
  // Hands the grid and the cursor to the terminal presenter, which shows them from then on.
  void Publish();

  void Write(uint8_t row, uint8_t col, uint16_t attr, std::string_view text);
  void WriteCentred(uint8_t row, uint8_t leftCol, uint8_t rightCol, uint16_t attr,
                    std::string_view text);
  void WriteHere(uint16_t attr, std::string_view text);
  void Fill(uint8_t row, uint8_t col, uint8_t height, uint8_t width, uint16_t attr, char ch);
  void FillHere(uint8_t height, uint8_t width, uint16_t attr, char ch);
  void Save(uint8_t row, uint8_t col, uint8_t height, uint8_t width, uint8_t* buffer) const;
  void Restore(uint8_t row, uint8_t col, uint8_t height, uint8_t width, const uint8_t* buffer);
  void SetWritePosition(uint8_t row, uint8_t col);
  void SetWritePage(uint8_t page);

  void PlaceCursor(uint8_t row, uint8_t col) {
    cursorRow_ = row;
    cursorColumn_ = col;
  }
  uint16_t CursorShape() const { return cursorShape_; }
  void SetCursorShape(uint16_t shape) { cursorShape_ = shape; }
  uint8_t CursorRow() const { return cursorRow_; }
  uint8_t CursorColumn() const { return cursorColumn_; }

  // The grid itself (what the terminal shows), and where writes go now.
  alignas(CacheLine) uint8_t Cells[ScreenBytes];
  alignas(CacheLine) ScreenInfoRecord Info;
  // What the detection found.
  uint8_t WritePage = 0;
  uint8_t MaxPage = 0;
  uint16_t StartCursorShape = 0x0607;
  uint16_t NormalCursorShape = 0x0607;
  uint8_t CpuClass = 3;
  bool ShadowBufferFound = false;
  // Where console output goes, kept in step with the current window by the window manager.
  ConsoleWindowRect ConsoleWindow = {1, 1, ScreenColumns, ScreenRows};
  uint8_t ConsoleTextAttr = 0x07;

 private:
  uint32_t PutCells(uint32_t pos, uint16_t attr, const char* text, char ch, std::size_t count);
  void WriteFrom(uint32_t pos, uint16_t attr, std::string_view text);
  void FillFrom(uint32_t pos, uint8_t height, uint8_t width, uint16_t attr, char ch);
  uint32_t CellOffset(uint8_t row, uint8_t col) const;
  bool Inside(uint32_t pos) const { return pos + 1 < Info.BufferSize; }

  alignas(CacheLine) uint8_t cursorRow_ = 1;
  uint8_t cursorColumn_ = 1;
  uint16_t cursorShape_ = 0x0607;
};

// The program's screen: the one of the Display that lives (display.cpp).
Screen& ActiveScreen();

inline void DetectVideo() { ActiveScreen().Detect(); }
// Writes always go to the grid itself: there is no host buffer to find.
inline void DetectShadowBuffer() { ActiveScreen().ShadowBufferFound = false; }
// There is no retrace waiting to switch off.
inline void CheckSnowFreeMaker() {}

inline void ScreenWrite(uint8_t row, uint8_t col, uint16_t attr, std::string_view text) {
  ActiveScreen().Write(row, col, attr, text);
}
// Centred between leftCol and rightCol; an odd spare column falls on the right.
inline void ScreenWriteCentred(uint8_t row, uint8_t leftCol, uint8_t rightCol, uint16_t attr,
                               std::string_view text) {
  ActiveScreen().WriteCentred(row, leftCol, rightCol, attr, text);
}
inline void ScreenWriteHere(uint16_t attr, std::string_view text) {
  ActiveScreen().WriteHere(attr, text);
}
inline void ScreenFill(uint8_t row, uint8_t col, uint8_t height, uint8_t width, uint16_t attr,
                       char ch) {
  ActiveScreen().Fill(row, col, height, width, attr, ch);
}
inline void ScreenFillHere(uint8_t height, uint8_t width, uint16_t attr, char ch) {
  ActiveScreen().FillHere(height, width, attr, ch);
}
// Copies a rectangle into / out of a buffer of height x width x 2 bytes, row by row. Cells of
// the rectangle outside the grid are skipped (their bytes in the buffer are left alone).
inline void ScreenSave(uint8_t row, uint8_t col, uint8_t height, uint8_t width, uint8_t* buffer) {
  ActiveScreen().Save(row, col, height, width, buffer);
}
inline void ScreenRestore(uint8_t row, uint8_t col, uint8_t height, uint8_t width,
                          const uint8_t* buffer) {
  ActiveScreen().Restore(row, col, height, width, buffer);
}
inline void SetWritePosition(uint8_t row, uint8_t col) {
  ActiveScreen().SetWritePosition(row, col);
}
inline void SetWritePage(uint8_t page) { ActiveScreen().SetWritePage(page); }
// There is one page, and it is always the one shown.
inline void ShowPage(uint8_t) {}

inline void PlaceCursor(uint8_t row, uint8_t col) { ActiveScreen().PlaceCursor(row, col); }
inline uint16_t GetCursorShape() { return ActiveScreen().CursorShape(); }
inline void SetCursorShape(uint16_t shape) { ActiveScreen().SetCursorShape(shape); }
// Replaces bits 13-14 of the shape: 0x2000 hides the cursor, 0 shows it with its shape.
inline void SetCursorHidden(uint16_t value) {
  SetCursorShape(uint16_t((GetCursorShape() & ~0x6000u) | (value & 0x6000u)));
}
inline uint8_t CursorRow() { return ActiveScreen().CursorRow(); }
inline uint8_t CursorColumn() { return ActiveScreen().CursorColumn(); }

// The cell at (row, col) of the grid, for tests and readers of the screen.
inline uint8_t CellChar(int row, int col) {
  return ActiveScreen().Cells[((row - 1) * ScreenColumns + (col - 1)) * 2];
}
inline uint8_t CellAttr(int row, int col) {
  return ActiveScreen().Cells[((row - 1) * ScreenColumns + (col - 1)) * 2 + 1];
}
