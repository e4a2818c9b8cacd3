// The terminal that shows the cell grid. Until StartTerminal succeeds the program is headless:
// the grid still exists and is drawn into, key waits return at once and pauses do not sleep.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Where the presenter finds what to show: rows x columns cells of two bytes (a code page 437
// character, then its PC attribute), and the cursor (1-based row and column, and the cursor
// shape word whose bit 0x2000 hides it).
struct ScreenSource {
  const uint8_t* Cells = nullptr;
  int Rows = 0;
  int Columns = 0;
  const uint8_t* CursorRow = nullptr;
  const uint8_t* CursorColumn = nullptr;
  const uint16_t* CursorShape = nullptr;
};
void SetScreenSource(const ScreenSource& source);

// Takes the terminal over. On failure (no terminal, or one smaller than the grid) the terminal
// is left as it was and the result is a message for the user; on success the result is empty.
std::string StartTerminal();
// Puts the terminal back as it was. Safe to call twice, and from every way out.
void StopTerminal();
bool TerminalActive();

// Shows the grid now (only what changed since the last time goes out).
void PresentScreen();
// Shows the grid if the last showing is more than about 50 ms old; cheap enough to call per
// line of a listing run. Also acts on pending signals.
void PresentIfDue();
// Without the terminal, PresentIfDue calls this hook instead, at most about ten times a second
// (the batch entry's progress line). None by default.
using HeadlessProgressHook = std::function<void()>;
void SetHeadlessProgressHook(HeadlessProgressHook hook);

// The terminal bell (nothing when headless).
void TerminalBell();
// Shows the grid and sleeps; headless it returns at once.
void Pause(int milliseconds);

// Acts on a pending terminating signal (restore, exit 128 + signal) or suspend request.
void CheckSignals();

// One key from the terminal, decoded to its PC code. Waits at most timeoutMs (-1: for ever),
// showing the grid first; false when none came or no terminal is attached.
bool TerminalReadKey(uint8_t& code, bool& extended, int timeoutMs);
