/*
 * Reads keys, sounds the bell and shows message boxes that stay open until a key is read. Without
 * an active terminal, message texts go to the reporter kept in the active terminal object, or to
 * standard error if none is set.
 */
#include "ui/basics.h"

#include <cstdio>
#include <ctime>

#include "platform/keys.h"
#include "platform/terminal.h"
#include "screen/windows.h"

namespace {

// Without a terminal nobody sees the box: its texts go to standard error instead.
void Report(std::string_view line) {
  Terminal& terminal = ActiveTerminal();
  if (terminal.Active()) return;
  if (terminal.Reporter) {
    terminal.Reporter(line);
    return;
  }
  std::fprintf(stderr, "%.*s\n", int(line.size()), line.data());
  std::fflush(stderr);
}

}  // namespace

void SetHeadlessReporter(HeadlessReporter r) { ActiveTerminal().Reporter = std::move(r); }

uint8_t ReadKeyCodeEx(bool& extended) { return WaitKey(extended); }

uint8_t ReadKeyCode() {
  bool extended = false;
  return WaitKey(extended);
}

void Beep() {
  TerminalBell();
  Pause(250);
}

void BeepBell() { TerminalBell(); }

// endMs carries the deadline between calls: a negative value starts 250 ms, and later calls wait
// for the remainder. Started at 1000 it becomes 1250, so a call at 1100 passes on 150.
bool BeepPauseKey(long long& endMs, uint8_t& code, bool& extended) {
  if (!TerminalActive()) return false;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long nowMs = now.tv_sec * 1000LL + now.tv_nsec / 1000000;
  if (endMs < 0) endMs = nowMs + 250;
  if (nowMs >= endMs) return false;
  return WaitTypedKeyFor(static_cast<int>(endMs - nowMs), code, extended);
}

void MessageBox(std::string_view text) {
  // Comes before the cut, so the report has the full text.
  Report(text);
  // Wider than 66 the box would leave the screen.
  if (text.size() > 66) text = text.substr(0, 66);
  OpenWindow(5, 5, 10, uint8_t(text.size() + 10), 0x4F, 0x4F, 3, 0);
  WriteWindowTitle(5, 11, WindowFrameAttr(), "[ Press Any Key ]");
  WriteCentred(2, text);
  ReadKeyCode();
  CloseWindow();
}

void MessageWindow(std::string_view line1, std::string_view line2) {
  Beep();
  Report(line1);
  Report(line2);
  SetWindowOptions(WinNoCursor);
  OpenWindow(10, 20, 6, 40, 0x4F, 0x4F, 3, 2);
  WriteWindowTitle(5, 11, 0x4F, " Press Any Key to Continue ");
  WriteCentred(2, line1);
  WriteCentred(3, line2);
  ReadKeyCode();
  CloseWindow();
  // Sets the options to 0, not back to their values before the call.
  SetWindowOptions(0);
}
