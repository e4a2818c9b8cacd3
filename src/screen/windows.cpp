/*
 * Keeps a stack of framed text windows on the screen grid. Open stores the state of the current
 * window, saves the cells it is about to cover, draws, and makes the new window current; Close
 * puts the cells back and reloads the window below. Current is a working copy of a record in
 * windows_, and the write position and cursor live in the screen while a window is in use, so
 * StoreCurrent must run before Current is replaced. Overlays are drawn inside the current window
 * and live only in Current. Errors end the program after a last message box.
 */
#include "screen/windows.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <utility>

#include "platform/memory.h"
#include "platform/run_error.h"
#include "platform/terminal.h"
#include "text/strings.h"

// A window's style n uses row n - 1; style 0 means no frame. DrawFrame reads the first eight
// entries in this order: top left corner, top edge, top right corner, left side, right side,
// bottom left corner, bottom edge, bottom right corner.
const uint8_t FrameStyles[14][15] = {
    {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20},
    {0xDA, 0xC4, 0xBF, 0xB3, 0xB3, 0xC0, 0xC4, 0xD9, 0xC3, 0xC4, 0xB4, 0xC2, 0xB3, 0xC1, 0xC5},
    {0xC9, 0xCD, 0xBB, 0xBA, 0xBA, 0xC8, 0xCD, 0xBC, 0xCC, 0xCD, 0xB9, 0xCB, 0xBA, 0xCA, 0xCE},
    {0xD5, 0xCD, 0xB8, 0xB3, 0xB3, 0xD4, 0xCD, 0xBE, 0xC6, 0xCD, 0xB5, 0xD1, 0xB3, 0xCF, 0xD8},
    {0xD6, 0xC4, 0xB7, 0xBA, 0xBA, 0xD3, 0xC4, 0xBD, 0xC7, 0xC4, 0xB6, 0xD2, 0xBA, 0xD0, 0xD7},
    {0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xC4, 0xDB, 0xDB, 0xB3, 0xDB, 0xC5},
    {0xDB, 0xDF, 0xDB, 0xDB, 0xDB, 0xDB, 0xDC, 0xDB, 0xDB, 0xC4, 0xDB, 0xDF, 0xB3, 0xDC, 0xC5},
    {0xDE, 0xDF, 0xDD, 0xDE, 0xDD, 0xDE, 0xDC, 0xDD, 0xDE, 0xC4, 0xDD, 0xDF, 0xB3, 0xDC, 0xC5},
    {0xDC, 0xDC, 0xDC, 0xDD, 0xDE, 0xDF, 0xDF, 0xDF, 0xDD, 0xC4, 0xDE, 0xDC, 0xB3, 0xDF, 0xC5},
    {0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xC4, 0xB0, 0xB0, 0xB3, 0xB0, 0xC5},
    {0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xC4, 0xB1, 0xB1, 0xB3, 0xB1, 0xC5},
    {0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xC4, 0xB2, 0xB2, 0xB3, 0xB2, 0xC5},
    {0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA},
    {0xF9, 0xF9, 0xF9, 0xF9, 0xF9, 0xF9, 0xF9, 0xF9, 0xF9, 0xF9, 0xF9, 0xF9, 0xF9, 0xF9, 0xF9},
};

namespace {

constexpr uint16_t ShadowAttr = 0x0000;
constexpr char ShadowChar = ' ';
// Columns kept free between a title and each end of the interior.
constexpr int TitleMargin = 1;

// An overlay has no entry in windows_, is not counted and has no save buffer.
bool IsOverlay(const WindowRecord& w) { return (w.Flags & WinOverlay) != 0; }
bool IsScreenKind(const WindowRecord& w) { return (w.Flags & KindScreen) != 0; }

// Derives the edges and the interior from position and size; FrameStyle must be set before the
// call, as it decides the inset. A framed 4 x 8 window at (5, 10) ends at (8, 17), with interior
// rows 6-7 and columns 11-16.
void SetGeometry(WindowRecord& w, uint8_t row, uint8_t col, uint8_t height, uint8_t width) {
  w.Top = row;
  w.Left = col;
  w.Height = height;
  w.Width = width;
  w.Bottom = uint8_t(row + height - 1);
  w.Right = uint8_t(col + width - 1);
  const int inset = w.FrameStyle != 0 ? 1 : 0;
  w.InnerTop = uint8_t(row + inset);
  w.InnerLeft = uint8_t(col + inset);
  w.InnerHeight = uint8_t(height - 2 * inset);
  w.InnerWidth = uint8_t(width - 2 * inset);
  w.InnerBottom = uint8_t(w.InnerTop + w.InnerHeight - 1);
  w.InnerRight = uint8_t(w.InnerLeft + w.InnerWidth - 1);
}

}  // namespace


// The records in windows_ own the save buffers; the pointer in Current is a second copy and is not
// freed. Close nulls the entry of a closed window, and delete[] accepts null.
WindowStack::~WindowStack() {
  for (int i = 1; i <= MaxWindows; ++i) delete[] windows_[i].SaveBuffer;
}

// The result is released with delete[], so an allocator set here must return memory from new[].
// Without one, a failed allocation gives null instead of throwing, which lets Open report it
// through Error.
uint8_t* WindowStack::AllocateSave(std::size_t bytes) {
  if (allocator_) return allocator_(bytes);
  return new (std::nothrow) uint8_t[bytes];
}

// Writes the live state back into the current window's record. An overlay is left out, because
// currentIndex_ still names the window beneath it and that record would be overwritten.
void WindowStack::StoreCurrent() {
  if (IsOverlay(Current)) return;
  if (IsScreenKind(Current) && cursorOwner_ == currentIndex_) {
    // Console output can move the cursor without SetCursor, so it is read back from the screen and
    // made relative to the interior: column 13 with InnerLeft 11 becomes 3.
    Current.WinCursorRow = uint8_t(screen_.CursorRow() - Current.InnerTop + 1);
    Current.WinCursorCol = uint8_t(screen_.CursorColumn() - Current.InnerLeft + 1);
    Current.WinCursorShape = screen_.CursorShape();
  }
  Current.Screen.WritePos = screen_.Info.WritePos;
  windows_[currentIndex_] = Current;
}

// Loads a stored record and its screen state but leaves the cursor and console settings alone;
// Activate has to follow for those.
void WindowStack::MakeCurrent(uint8_t i) {
  Current = windows_[i];
  currentIndex_ = i;
  screen_.Info = Current.Screen;
}

// Applies Current to the screen. The write position is set again because drawing the frame and
// shadow has moved it since Open recorded it.
void WindowStack::Activate() {
  screen_.ConsoleTextAttr = uint8_t(Current.TextAttribute);
  if (!IsScreenKind(Current)) return;
  cursorOwner_ = currentIndex_;
  if (screen_.WritePage == 0) {
    screen_.ConsoleWindow = {Current.InnerLeft, Current.InnerTop, Current.InnerRight,
                             Current.InnerBottom};
  }
  screen_.Info.WritePos = Current.Screen.WritePos;
  screen_.SetCursorShape(Current.WinCursorShape);
  // The inverse of the conversion in StoreCurrent: relative row 1 with InnerTop 6 is screen row 6.
  screen_.PlaceCursor(uint8_t(Current.InnerTop + Current.WinCursorRow - 1),
                      uint8_t(Current.InnerLeft + Current.WinCursorCol - 1));
}

// Takes the rectangle as arguments instead of from Current, so that Explode can draw the sizes in
// between; styles and attributes still come from Current.
void WindowStack::DrawFrame(uint8_t row, uint8_t col, uint8_t height, uint8_t width, bool clear) {
  const WindowRecord& w = Current;
  if (w.FrameStyle == 0 || w.FrameStyle > 14) {
    if (clear) screen_.Fill(row, col, height, width, w.TextAttribute, ' ');
    return;
  }
  const uint8_t* f = FrameStyles[w.FrameStyle - 1];
  const uint16_t a = w.FrameAttribute;
  // Clamped at zero, as a width below 2 would wrap around in eight bits.
  const uint8_t inner = width >= 2 ? uint8_t(width - 2) : 0;
  const uint8_t sides = height >= 2 ? uint8_t(height - 2) : 0;
  char c[8];
  for (int i = 0; i < 8; ++i) c[i] = char(f[i]);
  screen_.Write(row, col, a, std::string_view(&c[0], 1));
  // The edge continues at the write position left by the corner. With width 8 at column 10 the
  // corner is on 10, the edge on 11-16 and the other corner on 17; a zero-width edge leaves the
  // position where it is.
  screen_.FillHere(1, inner, a, c[1]);
  screen_.WriteHere(a, std::string_view(&c[2], 1));
  screen_.Fill(uint8_t(row + 1), col, sides, 1, a, c[3]);
  screen_.Fill(uint8_t(row + 1), uint8_t(col + width - 1), sides, 1, a, c[4]);
  screen_.Write(uint8_t(row + height - 1), col, a, std::string_view(&c[5], 1));
  screen_.FillHere(1, inner, a, c[6]);
  screen_.WriteHere(a, std::string_view(&c[7], 1));
  if (clear) screen_.Fill(uint8_t(row + 1), uint8_t(col + 1), sides, inner, w.TextAttribute, ' ');
}

// Draws two columns beside the window and one row below it. For a 4 x 8 window at (5, 10) a right
// shadow covers rows 6-8 in columns 18-19 and row 9 in columns 12-19. This stays within the
// rectangle Open saved, so Close removes it too.
void WindowStack::DrawShadow() {
  const WindowRecord& w = Current;
  if (w.Flags & WinShadowLeft) {
    screen_.Fill(uint8_t(w.Top + 1), uint8_t(w.Left - 2), uint8_t(w.Height - 1), 2, ShadowAttr,
                 ShadowChar);
    screen_.Fill(uint8_t(w.Bottom + 1), uint8_t(w.Left - 2), 1, w.Width, ShadowAttr, ShadowChar);
  } else if (w.Flags & WinShadowRight) {
    screen_.Fill(uint8_t(w.Top + 1), uint8_t(w.Right + 1), uint8_t(w.Height - 1), 2, ShadowAttr,
                 ShadowChar);
    screen_.Fill(uint8_t(w.Bottom + 1), uint8_t(w.Left + 2), 1, w.Width, ShadowAttr, ShadowChar);
  }
}

// Draws the window in growing frames from its middle. A 10 x 40 window at (5, 20) has step 4 and
// takes five rounds: 2 x 8 at (8, 35), 4 x 16, 6 x 24, 8 x 32, then 10 x 40 at (5, 20). Each round
// clears its interior, whatever WinNoClear says.
void WindowStack::Explode() {
  const int T = Current.Top, L = Current.Left;
  const int H = Current.Height, W = Current.Width;
  // Guards the division by H below.
  if (H == 0 || W == 0) return;
  int y = T + H / 2 - 1, x = L + W / 2 - 1, h = 0, w = 0;
  const int step = std::min(W / H + 1, 4);
  do {
    y = std::max(T, y - 1);
    x = std::max(L, x - step);
    h = std::min(H, h + 2);
    w = std::min(W, w + 2 * step);
    if (!screen_.Info.SnowCheck) Pause(ExplodeDelay);
    if (frameHook_) frameHook_(uint8_t(y), uint8_t(x), uint8_t(h), uint8_t(w));
    // Sizes are capped at H and W and positions at T and L, so the last round draws exactly the
    // final window and the loop ends.
    DrawFrame(uint8_t(y), uint8_t(x), uint8_t(h), uint8_t(w), true);
  } while (!(w == W && h == H));
}

// Records the current shape as the start shape, capped at the normal one. A hidden 0x2607 is
// larger than 0x0607, so the hidden bit is not carried over.
void WindowStack::RestoreCursorShape() {
  screen_.StartCursorShape = screen_.CursorShape();
  if (screen_.StartCursorShape > screen_.NormalCursorShape)
    screen_.StartCursorShape = screen_.NormalCursorShape;
}

// Sets up record 0, the frameless base window covering the whole screen. The screen must have been
// detected before, since its size and cursor shape are taken from there.
void WindowStack::Init(uint16_t attr, bool clearScreen) {
  screen_.ShadowBufferFound = false;
  // A second start (tests) gives back what the first one left open.
  for (int i = 1; i <= MaxWindows; ++i) {
    delete[] windows_[i].SaveBuffer;
    windows_[i].SaveBuffer = nullptr;
  }
  Count = 0;
  currentIndex_ = 0;
  // Open refuses a window when Count reaches hiddenBottom_ - 1, here MaxWindows.
  hiddenBottom_ = MaxWindows + 1;
  permanentCount_ = 0;
  cursorOwner_ = 0;
  Current = WindowRecord{};
  Current.TextAttribute = Current.FrameAttribute = attr;
  Current.FrameStyle = 0;
  Current.WindowId = 0;
  Current.Flags = KindScreen + WinPermanent;
  // This shape becomes the default that Open gives each new window.
  Current.WinCursorShape = defaultCursorShape_ = screen_.CursorShape();
  Current.SaveSize = 0;
  SetGeometry(Current, 1, 1, screen_.Info.Rows, screen_.Info.Columns);
  Options = 0;
  screen_.SetWritePage(0);
  if (clearScreen) {
    Clear();
  } else {
    Current.WinCursorRow = Current.WinCursorCol = 1;
    screen_.SetWritePosition(1, 1);
  }
  // Taken after the clearing or positioning above, so that the record holds the write position at
  // the top left; only then is it copied to windows_[0].
  Current.Screen = screen_.Info;
  windows_[0] = Current;
  ExplodeDelay = screen_.CpuClass >= 2 ? 18 : 12;
  Activate();
}

// Sets the options later calls of Open will use; they stay in force until changed. With both
// shadows asked for, the right one wins.
void WindowStack::SetOptions(uint16_t options) {
  if ((options & WinShadowLeft) && (options & WinShadowRight)) options &= ~WinShadowLeft;
  if (options & WinOverlay) options &= ~(WinHidden | WinVirtual);
  Options = options;
}

// Row and column are relative to the interior of the current window for an overlay and absolute
// otherwise; 0 centres the window. The checks come before Current is changed, and they rely on
// Error not coming back.
void WindowStack::Open(uint8_t row, uint8_t col, uint8_t height, uint8_t width, uint16_t textAttr,
                       uint16_t frameAttr, uint8_t style, uint8_t id) {
  if (Count == hiddenBottom_ - 1) Error(WinErrTooMany);
  StoreCurrent();
  // A copy is needed, since the new window is built in Current itself.
  const WindowRecord below = Current;
  // Hidden and virtual windows are never opened here; their bits are dropped.
  uint16_t flags = uint16_t((below.Flags & 0x7000) + (Options & 0x8FFF));
  flags &= ~(WinHidden | WinVirtual);
  // An overlay cannot be permanent: it takes no place in the stack.
  if (!IsScreenKind(below) || (Options & WinOverlay)) {
    flags = uint16_t((flags | WinOverlay) & ~(WinPermanent | WinHidden | WinVirtual));
  }
  const bool overlay = (flags & WinOverlay) != 0;
  const bool permanent = (flags & WinPermanent) != 0;
  const int s = (flags & (WinShadowLeft | WinShadowRight)) ? 1 : 0;
  // A shadow adds one row and two columns: a 4 x 8 window needs 4 * 8 * 2 = 64 bytes without it
  // and 5 * 10 * 2 = 100 with it.
  const std::size_t saveSize = std::size_t(height + s) * std::size_t(width + 2 * s) * 2;

  const int spanRows = overlay ? below.InnerHeight : screen_.Info.Rows;
  const int spanCols = overlay ? below.InnerWidth : screen_.Info.Columns;
  // A height of 5 on 25 rows gives (25 - 5) / 2 + 1 = 11.
  if (row == 0) row = uint8_t((spanRows - height) / 2 + 1);
  if (col == 0) col = uint8_t((spanCols - width) / 2 + 1);

  // The save buffer is taken at the heap test, so that a failure leaves nothing half-open.
  uint8_t* saveBuffer = nullptr;
  // Permanent windows need no buffer, because Close does not restore what they cover.
  if (!overlay && !permanent) {
    saveBuffer = AllocateSave(saveSize);
    if (saveBuffer == nullptr) Error(WinErrNoHeap);
  }
  if (permanent) {
    // Permanent windows must lie below the others: this holds only while each open window is
    // permanent, so one permanent and one ordinary window make the next permanent one fail.
    if (permanentCount_ == Count) {
      ++permanentCount_;
    } else {
      Error(WinErrPermOrder);
    }
  }
  if (overlay) {
    row = uint8_t(row + below.InnerTop - 1);
    col = uint8_t(col + below.InnerLeft - 1);
  } else {
    ++Count;
  }

  WindowRecord& w = Current;
  w.Flags = flags;
  w.SaveLeft = (flags & WinShadowLeft) ? uint8_t(col - 2) : col;
  w.SaveWidth = s ? uint8_t(width + 2) : width;
  w.SaveHeight = s ? uint8_t(height + 1) : height;
  w.SaveSize = uint16_t(saveSize);
  w.TextAttribute = textAttr;
  w.FrameAttribute = frameAttr;
  w.FrameStyle = style;
  w.WinCursorShape = uint16_t(defaultCursorShape_ | ((flags & WinNoCursor) ? 0x2000 : 0));
  // An overlay keeps the id and index of the window it lies in.
  if (!overlay) {
    w.WindowId = id;
    currentIndex_ = Count;
  }
  SetGeometry(w, row, col, height, width);
  // The interior must be known by now, and the position must be set before Info is copied into the
  // record.
  screen_.SetWritePosition(w.InnerTop, w.InnerLeft);
  w.Screen = screen_.Info;
  w.WinCursorRow = w.WinCursorCol = 1;
  w.SaveBuffer = saveBuffer;
  // Must come before any drawing, or the buffer would hold the new frame instead of the cells
  // beneath it.
  if (saveBuffer) screen_.Save(w.Top, w.SaveLeft, w.SaveHeight, w.SaveWidth, saveBuffer);
  if ((flags & WinExplode) && IsScreenKind(w)) {
    Explode();
  } else {
    DrawFrame(w.Top, w.Left, w.Height, w.Width, (flags & WinNoClear) == 0);
  }
  DrawShadow();
  if (!overlay) windows_[Count] = Current;
  Activate();
}

// Closing an overlay only reloads the stored window beneath; its text stays on the grid, and
// nested overlays end together. This is tested before Count, since an overlay may lie on the base
// window, where Count is 0.
void WindowStack::Close() {
  if (IsOverlay(Current)) {
    MakeCurrent(Count);
    Activate();
    return;
  }
  if (Count == 0) Error(WinErrNoWindow);
  WindowRecord& w = Current;
  if (w.Flags & WinPermanent) {
    --permanentCount_;
  } else if (w.SaveBuffer) {
    screen_.Restore(w.Top, w.SaveLeft, w.SaveHeight, w.SaveWidth, w.SaveBuffer);
    delete[] w.SaveBuffer;
  }
  w.SaveBuffer = nullptr;
  // Both copies of the pointer are cleared, or the destructor or a second Init would free the
  // buffer again.
  windows_[Count].SaveBuffer = nullptr;
  --Count;
  MakeCurrent(Count);
  Activate();
}

// Writes a title over the frame: edge 5 is the bottom, others the top; align 8 is left, 9 right,
// others centred. The write position is put back, so a title does not disturb output in the
// window.
void WindowStack::WriteTitle(uint8_t edge, uint8_t align, uint16_t attr, std::string_view text) {
  const uint16_t saved = screen_.Info.WritePos;
  const WindowRecord& w = Current;
  const int room = int(w.InnerWidth) - 2 * TitleMargin;
  if (room <= 0) {
    text = text.substr(0, 0);
  } else if (text.size() > std::size_t(room)) {
    text = text.substr(0, std::size_t(room));
  }
  const uint8_t row = edge == 5 ? w.Bottom : w.Top;
  if (align == 8) {
    screen_.Write(row, uint8_t(w.InnerLeft + TitleMargin), attr, text);
  } else if (align == 9) {
    // With InnerRight 16 and three characters the title starts at 16 - 1 - 2 = 13 and leaves
    // column 16 free.
    screen_.Write(row, uint8_t(int(w.InnerRight) - TitleMargin - (int(text.size()) - 1)), attr,
                  text);
  } else {
    screen_.WriteCentred(row, w.InnerLeft, w.InnerRight, attr, text);
  }
  screen_.Info.WritePos = saved;
}

// Row and column count from 1 inside the interior. The text is not cut, so the caller must keep it
// within InnerWidth, or it runs over the frame.
void WindowStack::WriteAt(uint8_t row, uint8_t col, std::string_view text) {
  screen_.Write(uint8_t(Current.InnerTop + row - 1), uint8_t(Current.InnerLeft + col - 1),
                Current.TextAttribute, text);
}

void WindowStack::WriteCentred(uint8_t row, std::string_view text) {
  // A text wider than the interior is cut to it.
  if (text.size() > Current.InnerWidth) text = text.substr(0, Current.InnerWidth);
  screen_.WriteCentred(uint8_t(Current.InnerTop + row - 1), Current.InnerLeft, Current.InnerRight,
                       Current.TextAttribute, text);
}

void WindowStack::Clear() {
  const WindowRecord& w = Current;
  screen_.Fill(w.InnerTop, w.InnerLeft, w.InnerHeight, w.InnerWidth, Current.TextAttribute, ' ');
  screen_.SetWritePosition(w.InnerTop, w.InnerLeft);
  SetCursor(1, 1);
}

// Moves the write position to the start of the cleared line but leaves the cursor where it is.
void WindowStack::ClearLine(uint8_t row) {
  const WindowRecord& w = Current;
  const uint8_t r = uint8_t(w.InnerTop + row - 1);
  screen_.Fill(r, w.InnerLeft, 1, w.InnerWidth, Current.TextAttribute, ' ');
  screen_.SetWritePosition(r, w.InnerLeft);
}

void WindowStack::ClearToLineEnd(uint8_t row, uint8_t col, uint16_t attr) {
  const WindowRecord& w = Current;
  const uint8_t r = uint8_t(w.InnerTop + row - 1);
  const uint8_t c = uint8_t(w.InnerLeft + col - 1);
  // The cell at col is cleared too: with InnerWidth 6 and col 3, four cells remain. Past the end
  // nothing is filled, but the write position still moves.
  const int cells = int(w.InnerWidth) - int(col) + 1;
  if (cells > 0) screen_.Fill(r, c, 1, uint8_t(cells), attr, ' ');
  screen_.SetWritePosition(r, c);
}

// Updates the record and the screen together, so that a later Activate puts the cursor in the same
// place.
void WindowStack::SetCursor(uint8_t row, uint8_t col) {
  Current.WinCursorRow = row;
  Current.WinCursorCol = col;
  screen_.PlaceCursor(uint8_t(Current.InnerTop + row - 1), uint8_t(Current.InnerLeft + col - 1));
}

// Shows the message in a box, gives the terminal back, repeats the text on stderr and ends the
// program. Callers go on as if it does not return, so EndProgram must not come back.
void WindowStack::Error(uint8_t code) {
  static const char* const messages[] = {
      "",
      "Not enough Heap space!",
      "Too many Windows!",
      "Too many Virtual Windows!",
      "Perm window out of order!",
      "No window to remove!",
      "Hidden window not found!",
      "Virtual screen not found!",
  };
  const char* line1 = code < 8 ? messages[code] : "";
  String255 line2;
  if (code == WinErrNoHeap) {
    std::size_t freeBytes = 0;
    std::size_t largest = 0;
    HeapFigures(freeBytes, largest);
    line2 = "Mem=";
    // Sizes are capped at the largest int32_t, which would otherwise turn negative in the
    // conversion.
    line2 += LongToStr(int32_t(freeBytes > 0x7FFFFFFF ? 0x7FFFFFFF : freeBytes)).View();
    line2 += "/Max=";
    line2 += LongToStr(int32_t(largest > 0x7FFFFFFF ? 0x7FFFFFFF : largest)).View();
  }
  const char* line3 = "Program halted.";

  // Falling back to the base window makes Open pass its window limit, so Error is not entered
  // again when the stack is full.
  Count = 0;
  Current = windows_[0];
  currentIndex_ = 0;
  screen_.Info = Current.Screen;
  screen_.SetWritePage(0);
  // An overlay takes no save buffer, so the box can be opened even when the heap is exhausted.
  Options = WinOverlay;
  // Zero row and column centre the box in the base window: on 25 x 80 it starts at row 11, column
  // 20.
  Open(0, 0, 5, 42, 0x70, 0xF0, 3, 26);
  WriteCentred(1, line1);
  WriteCentred(2, line2.View());
  WriteCentred(3, line3);
  screen_.SetCursorShape(screen_.StartCursorShape);
  // Shown, then the terminal is given back and the lines go where they stay readable.
  PresentScreen();
  StopTerminal();
  std::fprintf(stderr, "%s\n%.*s\n%s\n", line1, int(line2.Length()), line2.Data(), line3);
  EndProgram(1);
}
