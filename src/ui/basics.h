// Small pieces that the whole front end shares: key reading, the warning beep, the one-message
// box and the file test.
#pragma once

#include <cstdint>
#include <string_view>

// Waits for one key and gives its code: the character, or an extended key's second code
// (72 Up, 75 Left, 77 Right, 79 End, 80 Down, ...). Without a terminal it gives the next
// scripted key, or Esc (27) when none is left, at once.
uint8_t ReadKeyCode();
// The same, also telling whether the key was an extended one.
uint8_t ReadKeyCodeEx(bool& extended);

// The terminal bell, then a pause of 250 ms.
void Beep();

// A red box with the text (at most 66 characters) that waits for one key. The text also goes
// to standard error when no terminal is attached.
void MessageBox(std::string_view text);

// The window of the reserved-word loader and of other two-line reports: red, at row 10,
// column 20, 6 by 40, " Press Any Key to Continue " in its bottom edge, the two lines centred
// on rows 2 and 3; it beeps first and waits for one key.
void MessageWindow(std::string_view line1, std::string_view line2);

// Without a terminal, each line of a box goes to this reporter instead of plainly to standard
// error (the batch entry's own form of message). None by default.
using HeadlessReporter = void (*)(std::string_view line);
void SetHeadlessReporter(HeadlessReporter reporter);

void ShowTitleScreen();
