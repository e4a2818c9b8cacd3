/*
 * Keeps the text screen as a byte grid in memory and turns row and column calls into byte offsets
 * within it. CellOffset makes the offset, PutCells writes from there and drops what falls beyond
 * the buffer, and the position reached is stored in ScreenInfo.WritePos, where the Here variants
 * go on. The cursor is separate state that writing does not move. DetectVideo resets all of this
 * and hands the grid and cursor to the terminal, so it comes before any output that is to be kept.
 */
#include "screen/screen.h"

#include <cstring>

#include "platform/cache_line.h"
#include "platform/terminal.h"

alignas(CacheLine) uint8_t VideoMemory[ScreenBytes];

// Starts with the values DetectVideo sets, so offsets lead into VideoMemory even before it has
// run.
alignas(CacheLine) ScreenInfoRecord ScreenInfo = {ScreenRows, ScreenColumns, ScreenBytes, false, 0,
                                                  0,          VideoMemory};

uint8_t VideoMode = 3;
uint8_t WritePage = 0;
uint8_t MaxPage = 0;
alignas(CacheLine) uint8_t* BaseSegment = VideoMemory;
bool DetectedSnow = false;
int8_t DisplayCode = 8;
uint16_t StartCursorShape = 0x0607;
uint16_t NormalCursorShape = 0x0607;
uint8_t CpuClass = 3;
bool ShadowBufferFound = false;

namespace {

alignas(CacheLine) uint8_t cursorRow = 1;
alignas(CacheLine) uint8_t cursorColumn = 1;
uint16_t cursorShape = 0x0607;

// Positions are computed in 32 bits so that nothing wraps around into the grid from outside.
uint32_t CellOffset(uint8_t row, uint8_t col) {
  // Cell (2, 1) gives 80 * 2 = 160. Row 0 or column 0 can give a negative cell, which becomes the
  // marker UINT32_MAX. A column past 80 is not refused: (1, 81) is the same cell as (2, 1).
  int32_t cell = (int32_t(row) - 1) * ScreenInfo.Columns + (int32_t(col) - 1);
  return cell < 0 ? UINT32_MAX : uint32_t(cell) * 2;
}

uint8_t* Buffer() { return ScreenInfo.BufferSegment + ScreenInfo.BufferOffset; }

// Both bytes of a cell must fit: 3998 is the last offset accepted of 4000 bytes. The marker
// UINT32_MAX would wrap to 0 and pass, so callers must sort it out first.
bool Inside(uint32_t pos) { return pos + 1 < ScreenInfo.BufferSize; }

// Writes count cells from pos (characters from text, or ch repeated when text is null) and
// gives the position after the last one.
uint32_t PutCells(uint32_t pos, uint16_t attr, const char* text, char ch, std::size_t count) {
  uint8_t* buf = Buffer();
  const bool keep = (attr & KeepAttributes) != 0;
  if (pos == UINT32_MAX) return pos;  // before the first cell: nothing to write
  for (std::size_t i = 0; i < count; ++i, pos += 2) {
    // Skips rather than stops, so the position returned still counts the cells that were dropped.
    if (!Inside(pos)) continue;
    buf[pos] = uint8_t(text ? text[i] : ch);
    if (!keep) buf[pos + 1] = uint8_t(attr);
  }
  return pos;
}

// The marker becomes 65535 in 16 bits, which Inside refuses, so a following ScreenWriteHere writes
// nothing.
void SetPos(uint32_t pos) { ScreenInfo.WritePos = uint16_t(pos); }

void Write(uint32_t pos, uint16_t attr, std::string_view text) {
  // An empty text still moves the write position.
  if (text.empty()) {
    SetPos(pos);
    return;
  }
  SetPos(PutCells(pos, attr, text.data(), 0, text.size()));
}

void Fill(uint32_t pos, uint8_t height, uint8_t width, uint16_t attr, char ch) {
  if (height == 0 || width == 0) {
    SetPos(pos);
    return;
  }
  const uint32_t stride = uint32_t(ScreenInfo.Columns) * 2;
  uint32_t end = pos;
  for (uint8_t r = 0; r < height; ++r) {
    // The marker is passed on as it is: adding a stride of 160 would wrap it to 159, inside the
    // grid. The position left is the one after the last row's last cell, so 2 rows of 3 cells from
    // (1, 1) end at 160 + 6 = 166.
    end = PutCells(pos == UINT32_MAX ? pos : pos + r * stride, attr, nullptr, ch, width);
  }
  SetPos(end);
}

void Publish() {
  ScreenSource source;
  // Addresses are handed over, not copies, so the cursor variables and the grid must stay where
  // they are.
  source.Cells = VideoMemory;
  source.Rows = ScreenRows;
  source.Columns = ScreenColumns;
  source.CursorRow = &cursorRow;
  source.CursorColumn = &cursorColumn;
  source.CursorShape = &cursorShape;
  SetScreenSource(source);
}

}  // namespace

void DetectVideo() {
  VideoMode = 3;
  WritePage = 0;
  MaxPage = 0;
  DisplayCode = 8;
  DetectedSnow = false;
  ShadowBufferFound = false;
  CpuClass = 3;
  BaseSegment = VideoMemory;
  ScreenInfo.Rows = ScreenRows;
  ScreenInfo.Columns = ScreenColumns;
  ScreenInfo.BufferSize = ScreenBytes;
  ScreenInfo.SnowCheck = DetectedSnow;
  ScreenInfo.WritePos = 0;
  ScreenInfo.BufferOffset = 0;
  ScreenInfo.BufferSegment = BaseSegment;
  for (int i = 0; i < ScreenBytes; i += 2) {
    VideoMemory[i] = ' ';
    VideoMemory[i + 1] = 0x07;
  }
  StartCursorShape = 0x0607;
  NormalCursorShape = 0x0607;
  cursorShape = StartCursorShape;
  cursorRow = 1;
  cursorColumn = 1;
  // Comes last, when the grid is cleared and the cursor set.
  Publish();
}

// Writes always go to the grid itself: there is no host buffer to find.
void DetectShadowBuffer() { ShadowBufferFound = false; }

// There is no retrace waiting to switch off.
void CheckSnowFreeMaker() {}

void ScreenWrite(uint8_t row, uint8_t col, uint16_t attr, std::string_view text) {
  Write(CellOffset(row, col), attr, text);
}

void ScreenWriteCentred(uint8_t row, uint8_t leftCol, uint8_t rightCol, uint16_t attr,
                        std::string_view text) {
  // With columns 1 to 80 and 5 characters, spare is 75 and the text starts at 75 / 2 + 1 = 38,
  // leaving 37 blanks on the left and 38 on the right.
  int32_t spare = int32_t(leftCol) + int32_t(rightCol) - 1 - int32_t(text.size());
  // A text wider than the span starts at the left column.
  int32_t col = spare < 0 ? leftCol : spare / 2 + 1;
  // Spare can be positive for a text that is too wide: columns 10 to 12 with 5 characters give 9,
  // which is moved to 10.
  if (col < leftCol) col = leftCol;
  Write(CellOffset(row, uint8_t(col > 255 ? 255 : col)), attr, text);
}

void ScreenWriteHere(uint16_t attr, std::string_view text) {
  Write(ScreenInfo.WritePos, attr, text);
}

void ScreenFill(uint8_t row, uint8_t col, uint8_t height, uint8_t width, uint16_t attr, char ch) {
  Fill(CellOffset(row, col), height, width, attr, ch);
}

void ScreenFillHere(uint8_t height, uint8_t width, uint16_t attr, char ch) {
  Fill(ScreenInfo.WritePos, height, width, attr, ch);
}

void ScreenSave(uint8_t row, uint8_t col, uint8_t height, uint8_t width, uint8_t* buffer) {
  const uint32_t start = CellOffset(row, col);
  if (start == UINT32_MAX) return;
  const uint8_t* buf = Buffer();
  for (uint32_t r = 0; r < height; ++r) {
    for (uint32_t c = 0; c < width; ++c) {
      uint32_t pos = start + (r * ScreenInfo.Columns + c) * 2;
      if (!Inside(pos)) continue;
      // The place in the buffer depends only on the rectangle, not on skipped cells, so
      // ScreenRestore with the same height and width finds each cell again.
      uint8_t* out = buffer + (r * width + c) * 2;
      out[0] = buf[pos];
      out[1] = buf[pos + 1];
    }
  }
}

void ScreenRestore(uint8_t row, uint8_t col, uint8_t height, uint8_t width, const uint8_t* buffer) {
  const uint32_t start = CellOffset(row, col);
  if (start == UINT32_MAX) return;
  uint8_t* buf = Buffer();
  for (uint32_t r = 0; r < height; ++r) {
    for (uint32_t c = 0; c < width; ++c) {
      uint32_t pos = start + (r * ScreenInfo.Columns + c) * 2;
      if (!Inside(pos)) continue;
      const uint8_t* in = buffer + (r * width + c) * 2;
      buf[pos] = in[0];
      buf[pos + 1] = in[1];
    }
  }
}

void SetWritePosition(uint8_t row, uint8_t col) {
  // Row 0, column 1 gives -160, stored as 65376. That lies beyond the buffer, so writes from there
  // are dropped.
  ScreenInfo.WritePos =
      uint16_t(((int32_t(row) - 1) * ScreenInfo.Columns + (int32_t(col) - 1)) * 2);
}

void SetWritePage(uint8_t page) {
  // MaxPage is 0, so a request for another page changes nothing.
  if (page > MaxPage) return;
  WritePage = page;
  ScreenInfo.BufferSegment = BaseSegment;  // one page: page 0 is the grid
}

// There is one page, and it is always the one shown.
void ShowPage(uint8_t page) { (void)page; }

void PlaceCursor(uint8_t row, uint8_t col) {
  cursorRow = row;
  cursorColumn = col;
}

uint16_t GetCursorShape() { return cursorShape; }
void SetCursorShape(uint16_t shape) { cursorShape = shape; }

void SetCursorHidden(uint16_t value) {
  // The other bits survive: 0x0607 with 0x2000 becomes 0x2607, and a later 0 brings back 0x0607.
  SetCursorShape(uint16_t((cursorShape & ~0x6000u) | (value & 0x6000u)));
}

uint8_t CursorRow() { return cursorRow; }
uint8_t CursorColumn() { return cursorColumn; }
