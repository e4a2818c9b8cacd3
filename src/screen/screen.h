// Screen access: the text screen is a grid of 25 x 80 cells of two bytes (a code page 437
// character, then its attribute byte), row after row. Rows and columns count from 1 and are
// absolute. Attribute words: the low byte is the cell attribute; with KeepAttributes set only
// the characters are written. Nothing is ever written outside the grid, whatever the caller
// passes: writes and fills stop at the buffer's end.
#pragma once

#include <cstdint>
#include <string_view>

enum : uint16_t { KeepAttributes = 0x8000 };

constexpr int ScreenRows = 25;
constexpr int ScreenColumns = 80;
constexpr int ScreenBytes = ScreenRows * ScreenColumns * 2;

// The video memory: what the terminal shows.
extern uint8_t VideoMemory[ScreenBytes];

struct ScreenInfoRecord {
  uint8_t Rows;
  uint8_t Columns;
  uint16_t BufferSize;     // Rows x Columns x 2
  bool SnowCheck;          // never on: there is no retrace to wait for
  uint16_t WritePos;       // byte offset of the write position from BufferOffset
  uint16_t BufferOffset;   // byte offset of cell (1, 1) within the buffer
  uint8_t* BufferSegment;  // the buffer being written
};
extern ScreenInfoRecord ScreenInfo;

// Detection results, set by DetectVideo.
extern uint8_t VideoMode;
extern uint8_t WritePage;
extern uint8_t MaxPage;
extern uint8_t* BaseSegment;
extern bool DetectedSnow;
extern int8_t DisplayCode;
extern uint16_t StartCursorShape;
extern uint16_t NormalCursorShape;
extern uint8_t CpuClass;
extern bool ShadowBufferFound;

// 25 rows, 80 columns, one page, no retrace waiting, the grid cleared to blanks in attribute 7,
// write position and cursor on (1, 1) with the normal underline shape.
void DetectVideo();
void DetectShadowBuffer();
void CheckSnowFreeMaker();

void ScreenWrite(uint8_t row, uint8_t col, uint16_t attr, std::string_view text);
// Centred between leftCol and rightCol; an odd spare column falls on the right.
void ScreenWriteCentred(uint8_t row, uint8_t leftCol, uint8_t rightCol, uint16_t attr,
                        std::string_view text);
void ScreenWriteHere(uint16_t attr, std::string_view text);
void ScreenFill(uint8_t row, uint8_t col, uint8_t height, uint8_t width, uint16_t attr, char ch);
void ScreenFillHere(uint8_t height, uint8_t width, uint16_t attr, char ch);
// Copies a rectangle into / out of a buffer of height x width x 2 bytes, row by row. Cells of
// the rectangle outside the grid are skipped (their bytes in the buffer are left alone).
void ScreenSave(uint8_t row, uint8_t col, uint8_t height, uint8_t width, uint8_t* buffer);
void ScreenRestore(uint8_t row, uint8_t col, uint8_t height, uint8_t width, const uint8_t* buffer);
void SetWritePosition(uint8_t row, uint8_t col);
void SetWritePage(uint8_t page);
void ShowPage(uint8_t page);

void PlaceCursor(uint8_t row, uint8_t col);
uint16_t GetCursorShape();
void SetCursorShape(uint16_t shape);
// Replaces bits 13-14 of the shape: 0x2000 hides the cursor, 0 shows it with its shape.
void SetCursorHidden(uint16_t value);
uint8_t CursorRow();
uint8_t CursorColumn();

// The cell at (row, col) of the grid, for tests and readers of the screen.
inline uint8_t CellChar(int row, int col) {
  return VideoMemory[((row - 1) * ScreenColumns + (col - 1)) * 2];
}
inline uint8_t CellAttr(int row, int col) {
  return VideoMemory[((row - 1) * ScreenColumns + (col - 1)) * 2 + 1];
}
