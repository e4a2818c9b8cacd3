// Small pieces that the whole front end shares: key reading, the warning beep, the one-message
// box and the file test.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/keys.h"
#include "platform/terminal.h"

// Waits for one key and gives its code: the character, or an extended key's second code
// (72 Up, 75 Left, 77 Right, 79 End, 80 Down, ...). Without a terminal it gives the next
// scripted key, or Esc (27) when none is left, at once.
uint8_t ReadKeyCode();
// The same, also telling whether the key was an extended one.
uint8_t ReadKeyCodeEx(bool& extended);

// The terminal bell, then a pause of 250 ms.
void Beep();
// Beep for a key that was refused, in a pause that keys cut short: a key typed meanwhile that
// would be refused too (wouldBeep(code, extended)) is dropped, so that a burst of them (a paste
// into a full field) beeps once; any other key ends the pause at once and is the next one read.
template <typename WouldBeep>
void BeepDropping(WouldBeep wouldBeep);
// The bell alone; the pause, until a key or until it is over: false at the end of the pause,
// true with the key that came first.
void BeepBell();
bool BeepPauseKey(long long& endMs, uint8_t& code, bool& extended);

// A red box with the text (at most 66 characters) that waits for one key. The text also goes
// to standard error when no terminal is attached.
void MessageBox(std::string_view text);

// The window of the reserved-word loader and of other two-line reports: red, at row 10,
// column 20, 6 by 40, " Press Any Key to Continue " in its bottom edge, the two lines centred
// on rows 2 and 3; it beeps first and waits for one key.
void MessageWindow(std::string_view line1, std::string_view line2);

// Without a terminal, each line of a box goes to this reporter (platform/terminal.h) instead of
// plainly to standard error (the batch entry's own form of message). None by default.
void SetHeadlessReporter(HeadlessReporter reporter);

void ShowTitleScreen();

template <typename WouldBeep>
void BeepDropping(WouldBeep wouldBeep) {
  BeepBell();
  long long endMs = -1;
  uint8_t code = 0;
  bool extended = false;
  while (BeepPauseKey(endMs, code, extended)) {
    if (!wouldBeep(code, extended)) {
      UngetKey(code, extended);
      return;
    }
  }
}
