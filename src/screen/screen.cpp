/*
 * Writes, fills, saves and restores cells of the text grid. Row and column become a byte offset in
 * CellOffset; text and fills then pass through PutCells, which checks each cell against the buffer
 * size, while Save and Restore make the same check themselves. Writes and fills leave
 * Info.WritePos after their last cell, and the "Here" variants start from it. Detect has to run
 * before the grid is shown, since it blanks the cells and publishes them.
 */
#include "screen/screen.h"

#include "platform/terminal.h"

// Before the detection the grid is zeros and hidden: nothing is shown until Detect.
Screen::Screen() : Cells{}, Info{ScreenRows, ScreenColumns, ScreenBytes, false, 0, 0, Cells} {}

// Positions are computed in 32 bits so that nothing wraps around into the grid from outside.
uint32_t Screen::CellOffset(uint8_t row, uint8_t col) const {
  // Row 5, column 10 is cell 4 * 80 + 9 = 329, byte 658. A negative cell, as from (0, 0), gives
  // UINT32_MAX as the mark for "before the grid".
  int32_t cell = (int32_t(row) - 1) * Info.Columns + (int32_t(col) - 1);
  return cell < 0 ? UINT32_MAX : uint32_t(cell) * 2;
}

// Writes count cells from pos (characters from text, or ch repeated when text is null) and
// gives the position after the last one.
uint32_t Screen::PutCells(uint32_t pos, uint16_t attr, const char* text, char ch,
                          std::size_t count) {
  uint8_t* buf = Info.BufferSegment + Info.BufferOffset;
  const bool keep = (attr & KeepAttributes) != 0;
  // The mark has to be caught here: in Inside, pos + 1 would wrap to 0 and pass as a valid offset.
  if (pos == UINT32_MAX) return pos;  // before the first cell: nothing to write
  for (std::size_t i = 0; i < count; ++i, pos += 2) {
    // A skipped cell still advances pos, so the returned position is the same whether or not the
    // text fitted.
    if (!Inside(pos)) continue;
    buf[pos] = uint8_t(text ? text[i] : ch);
    if (!keep) buf[pos + 1] = uint8_t(attr);
  }
  return pos;
}

void Screen::WriteFrom(uint32_t pos, uint16_t attr, std::string_view text) {
  if (text.empty()) {
    Info.WritePos = uint16_t(pos);
    return;
  }
  Info.WritePos = uint16_t(PutCells(pos, attr, text.data(), 0, text.size()));
}

void Screen::FillFrom(uint32_t pos, uint8_t height, uint8_t width, uint16_t attr, char ch) {
  // Without this return a zero width would leave the write position in the last row of the
  // rectangle instead of on its first cell.
  if (height == 0 || width == 0) {
    Info.WritePos = uint16_t(pos);
    return;
  }
  const uint32_t stride = uint32_t(Info.Columns) * 2;
  uint32_t end = pos;
  for (uint8_t r = 0; r < height; ++r) {
    end = PutCells(pos == UINT32_MAX ? pos : pos + r * stride, attr, nullptr, ch, width);
  }
  Info.WritePos = uint16_t(end);
}

void Screen::Publish() {
  ScreenSource source;
  source.Cells = Cells;
  source.Rows = ScreenRows;
  source.Columns = ScreenColumns;
  // The cursor is handed over by address, so later changes need no new Publish; this object must
  // outlive its use by the presenter.
  source.CursorRow = &cursorRow_;
  source.CursorColumn = &cursorColumn_;
  source.CursorShape = &cursorShape_;
  SetScreenSource(source);
}

void Screen::Detect() {
  WritePage = 0;
  MaxPage = 0;
  ShadowBufferFound = false;
  CpuClass = 3;
  Info.Rows = ScreenRows;
  Info.Columns = ScreenColumns;
  Info.BufferSize = ScreenBytes;
  Info.SnowCheck = false;
  Info.WritePos = 0;
  Info.BufferOffset = 0;
  Info.BufferSegment = Cells;
  for (int i = 0; i < ScreenBytes; i += 2) {
    Cells[i] = ' ';
    Cells[i + 1] = 0x07;
  }
  StartCursorShape = 0x0607;
  NormalCursorShape = 0x0607;
  cursorShape_ = StartCursorShape;
  cursorRow_ = 1;
  cursorColumn_ = 1;
  Publish();
}

void Screen::Write(uint8_t row, uint8_t col, uint16_t attr, std::string_view text) {
  WriteFrom(CellOffset(row, col), attr, text);
}

void Screen::WriteCentred(uint8_t row, uint8_t leftCol, uint8_t rightCol, uint16_t attr,
                          std::string_view text) {
  // For columns 2 to 79 and 11 characters: 2 + 79 - 1 - 11 = 69, and 69 / 2 + 1 = 35, which leaves
  // 33 columns free on the left and 34 on the right.
  int32_t spare = int32_t(leftCol) + int32_t(rightCol) - 1 - int32_t(text.size());
  // A text wider than the span starts at the left column.
  int32_t col = spare < 0 ? leftCol : spare / 2 + 1;
  // A text slightly too wide can still give a spare of zero or more: columns 10 to 12 with 10
  // characters give 11 and column 6, which is moved to 10.
  if (col < leftCol) col = leftCol;
  WriteFrom(CellOffset(row, uint8_t(col > 255 ? 255 : col)), attr, text);
}

void Screen::WriteHere(uint16_t attr, std::string_view text) {
  WriteFrom(Info.WritePos, attr, text);
}

void Screen::Fill(uint8_t row, uint8_t col, uint8_t height, uint8_t width, uint16_t attr, char ch) {
  FillFrom(CellOffset(row, col), height, width, attr, ch);
}

void Screen::FillHere(uint8_t height, uint8_t width, uint16_t attr, char ch) {
  FillFrom(Info.WritePos, height, width, attr, ch);
}

void Screen::Save(uint8_t row, uint8_t col, uint8_t height, uint8_t width, uint8_t* buffer) const {
  const uint32_t start = CellOffset(row, col);
  if (start == UINT32_MAX) return;
  const uint8_t* buf = Info.BufferSegment + Info.BufferOffset;
  for (uint32_t r = 0; r < height; ++r) {
    for (uint32_t c = 0; c < width; ++c) {
      uint32_t pos = start + (r * Info.Columns + c) * 2;
      if (!Inside(pos)) continue;
      // The buffer is indexed by the full rectangle, so skipped cells keep their slots and Restore
      // finds the others in the same place.
      uint8_t* out = buffer + (r * width + c) * 2;
      out[0] = buf[pos];
      out[1] = buf[pos + 1];
    }
  }
}

void Screen::Restore(uint8_t row, uint8_t col, uint8_t height, uint8_t width,
                     const uint8_t* buffer) {
  const uint32_t start = CellOffset(row, col);
  if (start == UINT32_MAX) return;
  uint8_t* buf = Info.BufferSegment + Info.BufferOffset;
  for (uint32_t r = 0; r < height; ++r) {
    for (uint32_t c = 0; c < width; ++c) {
      uint32_t pos = start + (r * Info.Columns + c) * 2;
      if (!Inside(pos)) continue;
      const uint8_t* in = buffer + (r * width + c) * 2;
      buf[pos] = in[0];
      buf[pos + 1] = in[1];
    }
  }
}

void Screen::SetWritePosition(uint8_t row, uint8_t col) {
  // Row 10, column 1 gives 9 * 80 * 2 = 1440. A negative offset wraps to 65374 or more, far beyond
  // the grid, so writes from there are skipped.
  Info.WritePos = uint16_t(((int32_t(row) - 1) * Info.Columns + (int32_t(col) - 1)) * 2);
}

void Screen::SetWritePage(uint8_t page) {
  if (page > MaxPage) return;
  WritePage = page;
  Info.BufferSegment = Cells;  // one page: page 0 is the grid
}
