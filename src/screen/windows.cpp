#include "screen/windows.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/cache_line.h"
#include "platform/memory.h"
#include "platform/run_error.h"
#include "platform/terminal.h"
#include "screen/console.h"
#include "text/strings.h"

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

alignas(CacheLine) WindowRecord CurrentWindow;
uint8_t WindowCount = 0;
uint16_t WindowOptions = 0;
uint16_t ExplodeDelay = 18;

uint16_t& WindowTextAttr = CurrentWindow.TextAttribute;
uint16_t& WindowFrameAttr = CurrentWindow.FrameAttribute;

namespace {

constexpr uint16_t ShadowAttr = 0x0000;
constexpr char ShadowChar = ' ';
constexpr int TitleMargin = 1;

WindowRecord Windows[MaxWindows + 1];
uint8_t HiddenBottom = MaxWindows + 1;
uint8_t CurrentIndex = 0;
uint8_t PermanentCount = 0;
uint8_t CursorOwner = 0;
uint16_t DefaultCursorShape = 0x0607;

ExplodeFrameHook frameHook = nullptr;
SaveBufferAllocator allocator = nullptr;

uint8_t* AllocateSave(std::size_t bytes) {
  if (allocator) return allocator(bytes);
  return new (std::nothrow) uint8_t[bytes];
}

bool IsOverlay(const WindowRecord& w) { return (w.Flags & WinOverlay) != 0; }
bool IsScreenKind(const WindowRecord& w) { return (w.Flags & KindScreen) != 0; }

[[noreturn]] void ReportError(uint8_t code) { WindowError(code); }

void StoreCurrent() {
  if (IsOverlay(CurrentWindow)) return;
  if (IsScreenKind(CurrentWindow) && CursorOwner == CurrentIndex) {
    CurrentWindow.WinCursorRow = uint8_t(CursorRow() - CurrentWindow.InnerTop + 1);
    CurrentWindow.WinCursorCol = uint8_t(CursorColumn() - CurrentWindow.InnerLeft + 1);
    CurrentWindow.WinCursorShape = GetCursorShape();
  }
  CurrentWindow.Screen.WritePos = ActiveScreen().Info.WritePos;
  Windows[CurrentIndex] = CurrentWindow;
}

void MakeCurrent(uint8_t i) {
  CurrentWindow = Windows[i];
  CurrentIndex = i;
  ActiveScreen().Info = CurrentWindow.Screen;
}

void Activate() {
  ActiveScreen().ConsoleTextAttr = uint8_t(WindowTextAttr);
  if (!IsScreenKind(CurrentWindow)) return;
  CursorOwner = CurrentIndex;
  if (ActiveScreen().WritePage == 0) {
    ActiveScreen().ConsoleWindow = {CurrentWindow.InnerLeft, CurrentWindow.InnerTop, CurrentWindow.InnerRight,
                     CurrentWindow.InnerBottom};
  }
  ActiveScreen().Info.WritePos = CurrentWindow.Screen.WritePos;
  SetCursorShape(CurrentWindow.WinCursorShape);
  PlaceCursor(uint8_t(CurrentWindow.InnerTop + CurrentWindow.WinCursorRow - 1),
              uint8_t(CurrentWindow.InnerLeft + CurrentWindow.WinCursorCol - 1));
}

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

void DrawFrame(uint8_t row, uint8_t col, uint8_t height, uint8_t width, bool clear) {
  const WindowRecord& w = CurrentWindow;
  if (w.FrameStyle == 0 || w.FrameStyle > 14) {
    if (clear) ScreenFill(row, col, height, width, w.TextAttribute, ' ');
    return;
  }
  const uint8_t* f = FrameStyles[w.FrameStyle - 1];
  const uint16_t a = w.FrameAttribute;
  const uint8_t inner = width >= 2 ? uint8_t(width - 2) : 0;
  const uint8_t sides = height >= 2 ? uint8_t(height - 2) : 0;
  char c[8];
  for (int i = 0; i < 8; ++i) c[i] = char(f[i]);
  ScreenWrite(row, col, a, std::string_view(&c[0], 1));
  ScreenFillHere(1, inner, a, c[1]);
  ScreenWriteHere(a, std::string_view(&c[2], 1));
  ScreenFill(uint8_t(row + 1), col, sides, 1, a, c[3]);
  ScreenFill(uint8_t(row + 1), uint8_t(col + width - 1), sides, 1, a, c[4]);
  ScreenWrite(uint8_t(row + height - 1), col, a, std::string_view(&c[5], 1));
  ScreenFillHere(1, inner, a, c[6]);
  ScreenWriteHere(a, std::string_view(&c[7], 1));
  if (clear) ScreenFill(uint8_t(row + 1), uint8_t(col + 1), sides, inner, w.TextAttribute, ' ');
}

void DrawShadow() {
  const WindowRecord& w = CurrentWindow;
  if (w.Flags & WinShadowLeft) {
    ScreenFill(uint8_t(w.Top + 1), uint8_t(w.Left - 2), uint8_t(w.Height - 1), 2, ShadowAttr,
               ShadowChar);
    ScreenFill(uint8_t(w.Bottom + 1), uint8_t(w.Left - 2), 1, w.Width, ShadowAttr, ShadowChar);
  } else if (w.Flags & WinShadowRight) {
    ScreenFill(uint8_t(w.Top + 1), uint8_t(w.Right + 1), uint8_t(w.Height - 1), 2, ShadowAttr,
               ShadowChar);
    ScreenFill(uint8_t(w.Bottom + 1), uint8_t(w.Left + 2), 1, w.Width, ShadowAttr, ShadowChar);
  }
}

void ExplodeWindow() {
  const int T = CurrentWindow.Top, L = CurrentWindow.Left;
  const int H = CurrentWindow.Height, W = CurrentWindow.Width;
  if (H == 0 || W == 0) return;
  int y = T + H / 2 - 1, x = L + W / 2 - 1, h = 0, w = 0;
  const int step = std::min(W / H + 1, 4);
  do {
    y = std::max(T, y - 1);
    x = std::max(L, x - step);
    h = std::min(H, h + 2);
    w = std::min(W, w + 2 * step);
    if (!ActiveScreen().Info.SnowCheck) Pause(ExplodeDelay);
    if (frameHook) frameHook(uint8_t(y), uint8_t(x), uint8_t(h), uint8_t(w));
    DrawFrame(uint8_t(y), uint8_t(x), uint8_t(h), uint8_t(w), true);
  } while (!(w == W && h == H));
}

}  // namespace

void SetExplodeFrameHook(ExplodeFrameHook hook) { frameHook = hook; }
void SetSaveBufferAllocator(SaveBufferAllocator a) { allocator = a; }

void RestoreCursorShape() {
  ActiveScreen().StartCursorShape = GetCursorShape();
  if (ActiveScreen().StartCursorShape > ActiveScreen().NormalCursorShape) ActiveScreen().StartCursorShape = ActiveScreen().NormalCursorShape;
}

void InitWindows(uint16_t attr, bool clearScreen) {
  CheckSnowFreeMaker();
  DetectShadowBuffer();
  // A second start (tests) gives back what the first one left open.
  for (int i = 1; i <= MaxWindows; ++i) {
    delete[] Windows[i].SaveBuffer;
    Windows[i].SaveBuffer = nullptr;
  }
  WindowCount = 0;
  CurrentIndex = 0;
  HiddenBottom = MaxWindows + 1;
  PermanentCount = 0;
  CursorOwner = 0;
  CurrentWindow = WindowRecord{};
  CurrentWindow.TextAttribute = CurrentWindow.FrameAttribute = attr;
  CurrentWindow.FrameStyle = 0;
  CurrentWindow.WindowId = 0;
  CurrentWindow.Flags = KindScreen + WinPermanent;
  CurrentWindow.WinCursorShape = DefaultCursorShape = GetCursorShape();
  CurrentWindow.SaveSize = 0;
  SetGeometry(CurrentWindow, 1, 1, ActiveScreen().Info.Rows, ActiveScreen().Info.Columns);
  WindowOptions = 0;
  SetWritePage(0);
  if (clearScreen) {
    ClearWindow();
  } else {
    CurrentWindow.WinCursorRow = CurrentWindow.WinCursorCol = 1;
    SetWritePosition(1, 1);
  }
  CurrentWindow.Screen = ActiveScreen().Info;
  Windows[0] = CurrentWindow;
  ExplodeDelay = ActiveScreen().CpuClass >= 2 ? 18 : 12;
  Activate();
}

void SetWindowOptions(uint16_t options) {
  if ((options & WinShadowLeft) && (options & WinShadowRight)) options &= ~WinShadowLeft;
  if (options & WinOverlay) options &= ~(WinHidden | WinVirtual);
  WindowOptions = options;
}

void OpenWindow(uint8_t row, uint8_t col, uint8_t height, uint8_t width, uint16_t textAttr,
                uint16_t frameAttr, uint8_t style, uint8_t id) {
  if (WindowCount == HiddenBottom - 1) ReportError(WinErrTooMany);
  StoreCurrent();
  const WindowRecord below = CurrentWindow;
  // Hidden and virtual windows are never opened here; their bits are dropped.
  uint16_t flags = uint16_t((below.Flags & 0x7000) + (WindowOptions & 0x8FFF));
  flags &= ~(WinHidden | WinVirtual);
  if (!IsScreenKind(below) || (WindowOptions & WinOverlay)) {
    flags = uint16_t((flags | WinOverlay) & ~(WinPermanent | WinHidden | WinVirtual));
  }
  const bool overlay = (flags & WinOverlay) != 0;
  const bool permanent = (flags & WinPermanent) != 0;
  const int s = (flags & (WinShadowLeft | WinShadowRight)) ? 1 : 0;
  const std::size_t saveSize = std::size_t(height + s) * std::size_t(width + 2 * s) * 2;

  const int spanRows = overlay ? below.InnerHeight : ActiveScreen().Info.Rows;
  const int spanCols = overlay ? below.InnerWidth : ActiveScreen().Info.Columns;
  if (row == 0) row = uint8_t((spanRows - height) / 2 + 1);
  if (col == 0) col = uint8_t((spanCols - width) / 2 + 1);

  // The save buffer is taken at the heap test, so that a failure leaves nothing half-open.
  uint8_t* saveBuffer = nullptr;
  if (!overlay && !permanent) {
    saveBuffer = AllocateSave(saveSize);
    if (saveBuffer == nullptr) ReportError(WinErrNoHeap);
  }
  if (permanent) {
    if (PermanentCount == WindowCount) {
      ++PermanentCount;
    } else {
      ReportError(WinErrPermOrder);
    }
  }
  if (overlay) {
    row = uint8_t(row + below.InnerTop - 1);
    col = uint8_t(col + below.InnerLeft - 1);
  } else {
    ++WindowCount;
  }

  WindowRecord& w = CurrentWindow;
  w.Flags = flags;
  w.SaveLeft = (flags & WinShadowLeft) ? uint8_t(col - 2) : col;
  w.SaveWidth = s ? uint8_t(width + 2) : width;
  w.SaveHeight = s ? uint8_t(height + 1) : height;
  w.SaveSize = uint16_t(saveSize);
  w.TextAttribute = textAttr;
  w.FrameAttribute = frameAttr;
  w.FrameStyle = style;
  w.WinCursorShape = uint16_t(DefaultCursorShape | ((flags & WinNoCursor) ? 0x2000 : 0));
  if (!overlay) {
    w.WindowId = id;
    CurrentIndex = WindowCount;
  }
  SetGeometry(w, row, col, height, width);
  SetWritePosition(w.InnerTop, w.InnerLeft);
  w.Screen = ActiveScreen().Info;
  w.WinCursorRow = w.WinCursorCol = 1;
  w.SaveBuffer = saveBuffer;
  if (saveBuffer) ScreenSave(w.Top, w.SaveLeft, w.SaveHeight, w.SaveWidth, saveBuffer);
  if ((flags & WinExplode) && IsScreenKind(w)) {
    ExplodeWindow();
  } else {
    DrawFrame(w.Top, w.Left, w.Height, w.Width, (flags & WinNoClear) == 0);
  }
  DrawShadow();
  if (!overlay) Windows[WindowCount] = CurrentWindow;
  Activate();
}

void CloseWindow() {
  if (IsOverlay(CurrentWindow)) {
    MakeCurrent(WindowCount);
    Activate();
    return;
  }
  if (WindowCount == 0) ReportError(WinErrNoWindow);
  WindowRecord& w = CurrentWindow;
  if (w.Flags & WinPermanent) {
    --PermanentCount;
  } else if (w.SaveBuffer) {
    ScreenRestore(w.Top, w.SaveLeft, w.SaveHeight, w.SaveWidth, w.SaveBuffer);
    delete[] w.SaveBuffer;
  }
  w.SaveBuffer = nullptr;
  Windows[WindowCount].SaveBuffer = nullptr;
  --WindowCount;
  MakeCurrent(WindowCount);
  Activate();
}

void WriteWindowTitle(uint8_t edge, uint8_t align, uint16_t attr, std::string_view text) {
  const uint16_t saved = ActiveScreen().Info.WritePos;
  const WindowRecord& w = CurrentWindow;
  const int room = int(w.InnerWidth) - 2 * TitleMargin;
  if (room <= 0) {
    text = text.substr(0, 0);
  } else if (text.size() > std::size_t(room)) {
    text = text.substr(0, std::size_t(room));
  }
  const uint8_t row = edge == 5 ? w.Bottom : w.Top;
  if (align == 8) {
    ScreenWrite(row, uint8_t(w.InnerLeft + TitleMargin), attr, text);
  } else if (align == 9) {
    ScreenWrite(row, uint8_t(int(w.InnerRight) - TitleMargin - (int(text.size()) - 1)), attr, text);
  } else {
    ScreenWriteCentred(row, w.InnerLeft, w.InnerRight, attr, text);
  }
  ActiveScreen().Info.WritePos = saved;
}

void WriteAt(uint8_t row, uint8_t col, std::string_view text) {
  ScreenWrite(uint8_t(CurrentWindow.InnerTop + row - 1), uint8_t(CurrentWindow.InnerLeft + col - 1),
              WindowTextAttr, text);
}

void WriteCentred(uint8_t row, std::string_view text) {
  // A text wider than the interior is cut to it.
  if (text.size() > CurrentWindow.InnerWidth) text = text.substr(0, CurrentWindow.InnerWidth);
  ScreenWriteCentred(uint8_t(CurrentWindow.InnerTop + row - 1), CurrentWindow.InnerLeft,
                     CurrentWindow.InnerRight, WindowTextAttr, text);
}

void ClearWindow() {
  const WindowRecord& w = CurrentWindow;
  ScreenFill(w.InnerTop, w.InnerLeft, w.InnerHeight, w.InnerWidth, WindowTextAttr, ' ');
  SetWritePosition(w.InnerTop, w.InnerLeft);
  SetWindowCursor(1, 1);
}

void ClearWindowLine(uint8_t row) {
  const WindowRecord& w = CurrentWindow;
  const uint8_t r = uint8_t(w.InnerTop + row - 1);
  ScreenFill(r, w.InnerLeft, 1, w.InnerWidth, WindowTextAttr, ' ');
  SetWritePosition(r, w.InnerLeft);
}

void ClearToLineEnd(uint8_t row, uint8_t col, uint16_t attr) {
  const WindowRecord& w = CurrentWindow;
  const uint8_t r = uint8_t(w.InnerTop + row - 1);
  const uint8_t c = uint8_t(w.InnerLeft + col - 1);
  const int cells = int(w.InnerWidth) - int(col) + 1;
  if (cells > 0) ScreenFill(r, c, 1, uint8_t(cells), attr, ' ');
  SetWritePosition(r, c);
}

void SetWindowCursor(uint8_t row, uint8_t col) {
  CurrentWindow.WinCursorRow = row;
  CurrentWindow.WinCursorCol = col;
  PlaceCursor(uint8_t(CurrentWindow.InnerTop + row - 1),
              uint8_t(CurrentWindow.InnerLeft + col - 1));
}

void WindowError(uint8_t code) {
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
    line2 += LongToStr(int32_t(freeBytes > 0x7FFFFFFF ? 0x7FFFFFFF : freeBytes)).View();
    line2 += "/Max=";
    line2 += LongToStr(int32_t(largest > 0x7FFFFFFF ? 0x7FFFFFFF : largest)).View();
  }
  const char* line3 = "Program halted.";

  WindowCount = 0;
  CurrentWindow = Windows[0];
  CurrentIndex = 0;
  ActiveScreen().Info = CurrentWindow.Screen;
  SetWritePage(0);
  ShowPage(0);
  WindowOptions = WinOverlay;
  OpenWindow(0, 0, 5, 42, 0x70, 0xF0, 3, 26);
  WriteCentred(1, line1);
  WriteCentred(2, line2.View());
  WriteCentred(3, line3);
  SetCursorShape(ActiveScreen().StartCursorShape);
  // Shown, then the terminal is given back and the lines go where they stay readable.
  PresentScreen();
  StopTerminal();
  std::fprintf(stderr, "%s\n%.*s\n%s\n", line1, int(line2.Length()), line2.Data(), line3);
  EndProgram(1);
}
