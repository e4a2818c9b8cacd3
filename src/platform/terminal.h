// The terminal that shows the cell grid. Until StartTerminal succeeds the program is headless:
// the grid still exists and is drawn into, key waits return at once and pauses do not sleep.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct screen;  // ncurses' terminal, without its header and its macros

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
// Without the terminal, PresentIfDue calls this hook instead, at most about ten times a second
// (the batch entry's progress line). None by default.
using HeadlessProgressHook = std::function<void()>;
// Without a terminal, each line of a message box goes to this reporter instead of plainly to
// standard error (the batch entry's own form of message). None by default.
using HeadlessReporter = std::function<void(std::string_view line)>;

enum class TerminalColours { Mono, Eight, Sixteen };

struct ScriptedKey {
  uint8_t Code;
  bool Extended;
};

// The terminal and what the program shows on it and reads from it: ncurses' screen, the cells
// shown last, the colours, the signal actions it replaced, the keys queued for the next waits
// (platform/keys.h), and what stands in for the terminal while there is none. The program's
// Display owns it; the rest of the program reaches it through ActiveTerminal(), and the free
// functions below act on it. What the signal handlers touch stays outside it, in terminal.cpp.
class Terminal {
 public:
  // The signals whose actions it replaces while it holds the terminal: handled and ending.
  static constexpr std::size_t SavedSignals = 21;

  Terminal() = default;
  // Gives the terminal back if it still holds it.
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  void SetSource(const ScreenSource& source) { source_ = source; }
  std::string Start();
  void Stop();
  bool Active() const { return active_; }
  void Present();
  void PresentIfDue();
  void Bell();
  void Pause(int milliseconds);
  void CheckSignals();
  bool ReadKey(uint8_t& code, bool& extended, int timeoutMs);

  HeadlessProgressHook HeadlessProgress;
  HeadlessReporter Reporter;
  // Oldest first; a key put back goes in front.
  std::deque<ScriptedKey> ScriptedKeys;

 private:
  void InstallHandlers();
  void RemoveHandlers();
  void SetUpColours();
  void Draw();
  void Repaint();
  void ApplyResize();
  void Suspend();
  void PollFor(int timeoutMs, bool wantInput, bool& inputReady);

  ScreenSource source_;
  bool active_ = false;
  struct screen* term_ = nullptr;
  FILE* output_ = nullptr;
  bool utf8_ = false;
  TerminalColours colours_ = TerminalColours::Mono;
  int pairColours_ = 16;
  bool tooSmall_ = false;
  bool atexitDone_ = false;
  // What the terminal shows now, to hand ncurses only the cells that changed.
  std::unique_ptr<uint8_t[]> shown_;
  bool shownValid_ = false;
  int shownCursorVisible_ = -1;
  timespec lastPresent_ = {0, 0};
  timespec lastHeadlessProgress_ = {0, 0};
  // The actions of the handled and the ending signals before the start, given back at the
  // stop.
  struct sigaction savedActions_[SavedSignals];
};

// The program's terminal: the one its Display made, or a test's own. The previous binding is
// given back, for the binder to restore.
Terminal& ActiveTerminal();
Terminal* BindTerminal(Terminal* terminal);

inline void SetScreenSource(const ScreenSource& source) { ActiveTerminal().SetSource(source); }

// Takes the terminal over. On failure (no terminal, or one smaller than the grid) the terminal
// is left as it was and the result is a message for the user; on success the result is empty.
inline std::string StartTerminal() { return ActiveTerminal().Start(); }
// Puts the terminal back as it was. Safe to call twice, and from every way out, also when no
// terminal is bound any more (the exit handlers).
void StopTerminal();
inline bool TerminalActive() { return ActiveTerminal().Active(); }

// Shows the grid now (only what changed since the last time goes out).
inline void PresentScreen() { ActiveTerminal().Present(); }
// Shows the grid if the last showing is more than about 50 ms old; cheap enough to call per
// line of a listing run. Also acts on pending signals.
inline void PresentIfDue() { ActiveTerminal().PresentIfDue(); }
inline void SetHeadlessProgressHook(HeadlessProgressHook hook) {
  ActiveTerminal().HeadlessProgress = std::move(hook);
}

// The terminal bell (nothing when headless).
inline void TerminalBell() { ActiveTerminal().Bell(); }
// Shows the grid and sleeps; headless it returns at once.
inline void Pause(int milliseconds) { ActiveTerminal().Pause(milliseconds); }

// Acts on a pending terminating signal (restore, exit 128 + signal) or suspend request.
inline void CheckSignals() { ActiveTerminal().CheckSignals(); }

// One key from the terminal, decoded to its PC code. Waits at most timeoutMs (-1: for ever),
// showing the grid first; false when none came or no terminal is attached.
inline bool TerminalReadKey(uint8_t& code, bool& extended, int timeoutMs) {
  return ActiveTerminal().ReadKey(code, extended, timeoutMs);
}
