/*
 * Serves key presses from one double-ended queue before turning to the terminal. Scripted keys
 * join at the back; a key peeked by KeyWaiting or put back goes to the front, so the next WaitKey
 * returns it first.
 */
#include "platform/keys.h"

#include <deque>

#include "platform/terminal.h"

// The queue of keys is the terminal's (Terminal::ScriptedKeys).

void PushScriptedKey(uint8_t code, bool extended) {
  ActiveTerminal().ScriptedKeys.push_back({code, extended});
}
void ClearScriptedKeys() { ActiveTerminal().ScriptedKeys.clear(); }
std::size_t ScriptedKeyCount() { return ActiveTerminal().ScriptedKeys.size(); }

uint8_t WaitKey(bool& extended) {
  std::deque<ScriptedKey>& scripted = ActiveTerminal().ScriptedKeys;
  if (!scripted.empty()) {
    ScriptedKey k = scripted.front();
    scripted.pop_front();
    extended = k.Extended;
    return k.Code;
  }
  uint8_t code = 0;
  if (TerminalActive()) {
    // A read that gives no key is simply repeated, so code and extended are set by a successful
    // read.
    while (!TerminalReadKey(code, extended, -1)) {
    }
    return code;
  }
  // Nobody can answer: behave as if the user pressed Esc.
  extended = false;
  return KeyEsc;
}

bool KeyWaiting() {
  std::deque<ScriptedKey>& scripted = ActiveTerminal().ScriptedKeys;
  if (!scripted.empty()) return true;
  uint8_t code = 0;
  bool extended = false;
  if (!TerminalActive() || !TerminalReadKey(code, extended, 0)) return false;
  // Keep it for the next wait.
  scripted.push_front({code, extended});
  return true;
}

bool WaitTypedKeyFor(int timeoutMs, uint8_t& code, bool& extended) {
  // A negative timeout becomes 0, since -1 is what WaitKey passes to wait for a key.
  return TerminalActive() && TerminalReadKey(code, extended, timeoutMs < 0 ? 0 : timeoutMs);
}

void UngetKey(uint8_t code, bool extended) {
  // Several keys put back come out in reverse: after 65 then 66, the next wait gives 66.
  ActiveTerminal().ScriptedKeys.push_front({code, extended});
}
