// One code per key press: the character, or for an extended key (cursor and function keys)
// its PC second code. Up 72, Down 80, Left 75, Right 77, Home 71, End 79, PgUp 73, PgDn 81,
// Ins 82, Del 83, F1-F10 59-68 are extended; Enter 13, Backspace 8 and Esc 27 are not.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint8_t {
  KeyBackspace = 8,
  KeyEnter = 13,
  KeyEsc = 27,
  KeyF1 = 59,
  KeyF10 = 68,
  KeyHome = 71,
  KeyUp = 72,
  KeyPgUp = 73,
  KeyLeft = 75,
  KeyRight = 77,
  KeyEnd = 79,
  KeyDown = 80,
  KeyPgDn = 81,
  KeyIns = 82,
  KeyDel = 83,
};

// Keys queued for the next waits, oldest first. Tests and the headless program use them; with a
// terminal they are still taken before anything typed.
void PushScriptedKey(uint8_t code, bool extended = false);
void ClearScriptedKeys();
std::size_t ScriptedKeyCount();

// Waits for one key. The grid is shown first when a terminal is attached. Without a terminal:
// the next scripted key, else Esc at once.
uint8_t WaitKey(bool& extended);
// True when a key can be read without waiting (a scripted one or one typed ahead).
bool KeyWaiting();
// Waits at most timeoutMs for a key typed at the terminal (scripted keys are not looked at);
// false when none came, or without a terminal.
bool WaitTypedKeyFor(int timeoutMs, uint8_t& code, bool& extended);
// Puts a key back: the next wait gives it first.
void UngetKey(uint8_t code, bool extended);
