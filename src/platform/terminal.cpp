// The terminal presenter: shows the cell grid through ncurses, reads keys, and owns the
// terminal's state from StartTerminal to StopTerminal, signals included.
#include "platform/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <ncursesw/curses.h>

#include "platform/cp437.h"
#include "platform/files.h"
#include "platform/run_error.h"

namespace {

// The program's terminal, set by its Display for as long as that lives: the code that shows the
// screen, waits and reads keys reaches it through ActiveTerminal(), where giving each call its
// terminal would rewrite the whole screen code, and so do the ways out (the exit handler and the
// run-time error report call StopTerminal, and take no argument).
// Global: the one pointer to the program's terminal (see above).
Terminal* current = nullptr;

// The most cells the presenter keeps of what it shows.
constexpr int MaxCells = 256 * 256;

// The time of the showings: PresentIfDue asks for it once per line of a listing run, and the
// coarse clock (a few milliseconds fine) costs a fraction of the precise one.
constexpr clockid_t PresentClock = CLOCK_MONOTONIC_COARSE;

// The handler of SIGTSTP and SIGWINCH (OnSignal) takes no argument: it writes to the pipe,
// whose read end wakes a wait in poll, and the flags say what came.
struct CaughtSignals {
  int Pipe[2] = {-1, -1};
  volatile sig_atomic_t Suspend = 0;
  volatile sig_atomic_t Resize = 0;
  volatile sig_atomic_t Any = 0;  // either of the two
};
// Global: written by OnSignal, a signal handler, which takes no argument.
CaughtSignals Caught;

// Suspending and resizing wait for the program's next look (CheckSignals). Every signal whose
// default ends the process ends it at once, in the handler: a run may sit in a write or an open
// that does not return (a FIFO nobody reads), with other threads waiting on it.
constexpr int HandledSignals[] = {SIGTSTP, SIGWINCH};
constexpr int EndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGPIPE, SIGALRM, SIGUSR1,
                                 SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,
                                 SIGABRT, SIGBUS,  SIGFPE,    SIGILL,  SIGSEGV};
constexpr std::size_t HandledCount = sizeof(HandledSignals) / sizeof(HandledSignals[0]);
constexpr std::size_t EndingCount = sizeof(EndingSignals) / sizeof(EndingSignals[0]);
static_assert(Terminal::SavedSignals == HandledCount + EndingCount);

// What the handler of an ending signal puts back, without ncurses: the terminal's modes as they
// were before the start, and the control strings endwin would send (attributes off, cursor
// shown, keypad mode off, the normal screen again), after a CAN that cuts off an escape
// sequence the signal may have interrupted.
struct HandlerRestore {
  volatile sig_atomic_t Armed = 0;
  struct termios Modes[2];  // of standard input and output, as they were
  bool HaveModes[2] = {false, false};
  char Bytes[256];
  std::size_t Length = 0;
};
// Global: read by the handler of the ending signals (RestoreInHandler), which takes no argument.
HandlerRestore Restore;

void AddRestoreString(const char* capability) {
  const char* text = tigetstr(capability);
  if (text == nullptr || text == reinterpret_cast<const char*>(-1)) return;
  const std::size_t n = std::strlen(text);
  if (Restore.Length + n > sizeof Restore.Bytes) return;
  std::memcpy(Restore.Bytes + Restore.Length, text, n);
  Restore.Length += n;
}

void PrepareRestore() {
  Restore.Length = 0;
  Restore.Bytes[Restore.Length++] = '\x18';
  for (const char* capability : {"sgr0", "cnorm", "rmkx", "rmcup"}) AddRestoreString(capability);
}

// Async-signal-safe.
void RestoreInHandler() {
  if (!Restore.Armed) return;
  Restore.Armed = 0;
  std::size_t done = 0;
  while (done < Restore.Length) {
    ssize_t n = write(STDOUT_FILENO, Restore.Bytes + done, Restore.Length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  for (int fd : {STDIN_FILENO, STDOUT_FILENO}) {
    if (Restore.HaveModes[fd]) tcsetattr(fd, TCSANOW, &Restore.Modes[fd]);
  }
}

void OnEndingSignal(int sig) {
  AbandonAllReplacements();
  RestoreInHandler();
  if (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL) {
    // A fault comes again from the instruction that made it, now with the default action.
    signal(sig, SIG_DFL);
    return;
  }
  _exit(128 + sig);
}

void OnSignal(int sig) {
  int saved = errno;
  if (sig == SIGTSTP) {
    Caught.Suspend = 1;
  } else if (sig == SIGWINCH) {
    Caught.Resize = 1;
  }
  Caught.Any = 1;
  if (Caught.Pipe[1] >= 0) {
    char b = 0;
    ssize_t n = write(Caught.Pipe[1], &b, 1);
    (void)n;
  }
  errno = saved;
}

}  // namespace

void Terminal::InstallHandlers() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < HandledCount; ++i)
    sigaction(HandledSignals[i], &sa, &savedActions_[i]);
  struct sigaction ending;
  std::memset(&ending, 0, sizeof ending);
  ending.sa_handler = OnEndingSignal;
  sigfillset(&ending.sa_mask);
  for (std::size_t i = 0; i < EndingCount; ++i) {
    sigaction(EndingSignals[i], nullptr, &savedActions_[HandledCount + i]);
    // One ignored by whoever started the program stays ignored.
    if (savedActions_[HandledCount + i].sa_handler != SIG_IGN)
      sigaction(EndingSignals[i], &ending, nullptr);
  }
}

void Terminal::RemoveHandlers() {
  for (std::size_t i = 0; i < HandledCount; ++i)
    sigaction(HandledSignals[i], &savedActions_[i], nullptr);
  for (std::size_t i = 0; i < EndingCount; ++i)
    sigaction(EndingSignals[i], &savedActions_[HandledCount + i], nullptr);
}

namespace {

void DrainPipe() {
  char buf[64];
  while (Caught.Pipe[0] >= 0 && read(Caught.Pipe[0], buf, sizeof buf) > 0) {
  }
}

bool TerminalSize(int& rows, int& cols) {
  struct winsize ws;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) {
    return false;
  }
  rows = ws.ws_row;
  cols = ws.ws_col;
  return true;
}

// PC colours count blue, green, red; terminal colours red, green, blue.
short AnsiColour(int pc) { return short((pc & 8) | ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2)); }

// Pair 0 cannot be defined: it is made light grey on black, and the pairs of the other
// combinations follow it from 1; pairColours of each colour, foreground and background.
short PairOf(int fg, int bg, int pairColours) {
  const int index = bg * pairColours + fg;
  if (index == 7) return 0;
  return short(index < 7 ? index + 1 : index);
}

void MakeCell(uint8_t ch, uint8_t attr, TerminalColours colours, int pairColours, bool utf8,
              cchar_t& cell) {
  attr_t a = A_NORMAL;
  short pair = 0;
  const int fg = attr & 0x0F, bg = attr >> 4;
  switch (colours) {
    case TerminalColours::Sixteen:
      pair = PairOf(fg, bg, pairColours);
      break;
    case TerminalColours::Eight:
      pair = PairOf(fg & 7, bg & 7, pairColours);
      if (fg & 8) a |= A_BOLD;
      break;
    case TerminalColours::Mono:
      if (bg & 7) a |= A_REVERSE;
      if (fg & 8) a |= A_BOLD;
      break;
  }
  wchar_t text[2] = {0, 0};
  if (utf8) {
    text[0] = wchar_t(Cp437ToUnicode[ch]);
  } else {
    Cp437Fallback f = Cp437ToAscii(ch);
    text[0] = wchar_t(f.Ch);
    if (f.Acs) a |= A_ALTCHARSET;
  }
  setcchar(&cell, text, a, pair, nullptr);
}

bool AtLeast(const timespec& now, const timespec& then, long ms) {
  long long d = (now.tv_sec - then.tv_sec) * 1000LL + (now.tv_nsec - then.tv_nsec) / 1000000;
  return d >= ms;
}

}  // namespace

void Terminal::SetUpColours() {
  colours_ = TerminalColours::Mono;
  if (!has_colors() || start_color() == ERR) return;
  if (COLORS >= 16 && COLOR_PAIRS >= 256) {
    colours_ = TerminalColours::Sixteen;
    pairColours_ = 16;
  } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
    colours_ = TerminalColours::Eight;
    pairColours_ = 8;
  } else {
    return;
  }
  assume_default_colors(AnsiColour(7), AnsiColour(0));
  for (int bg = 0; bg < pairColours_; ++bg) {
    for (int fg = 0; fg < pairColours_; ++fg) {
      const short pair = PairOf(fg, bg, pairColours_);
      if (pair != 0) init_pair(pair, AnsiColour(fg), AnsiColour(bg));
    }
  }
}

void Terminal::Draw() {
  if (!source_.Cells) return;
  const int rows = source_.Rows, cols = source_.Columns;
  if (LINES < rows || COLS < cols) {
    if (!tooSmall_) {
      tooSmall_ = true;
      erase();
    }
    char note[96];
    std::snprintf(note, sizeof note, "Terminal too small: %dx%d needed, %dx%d here", cols, rows,
                  COLS, LINES);
    mvaddnstr(0, 0, note, COLS);
    clrtoeol();
    curs_set(0);
    shownCursorVisible_ = 0;
    shownValid_ = false;
    wnoutrefresh(stdscr);
    doupdate();
    return;
  }
  if (tooSmall_) {
    tooSmall_ = false;
    erase();
    shownValid_ = false;
  }
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const int i = (r * cols + c) * 2;
      if (shownValid_ && shown_[i] == source_.Cells[i] && shown_[i + 1] == source_.Cells[i + 1])
        continue;
      cchar_t cell;
      MakeCell(source_.Cells[i], source_.Cells[i + 1], colours_, pairColours_, utf8_, cell);
      mvadd_wch(r, c, &cell);
      shown_[i] = source_.Cells[i];
      shown_[i + 1] = source_.Cells[i + 1];
    }
  }
  shownValid_ = true;
  const bool visible = source_.CursorShape && (*source_.CursorShape & 0x2000) == 0;
  int cr = source_.CursorRow ? *source_.CursorRow - 1 : 0;
  int cc = source_.CursorColumn ? *source_.CursorColumn - 1 : 0;
  if (cr < 0 || cr >= rows) cr = rows - 1;
  if (cc < 0 || cc >= cols) cc = cols - 1;
  if (int(visible) != shownCursorVisible_) {
    curs_set(visible ? 1 : 0);
    shownCursorVisible_ = visible;
  }
  move(cr, cc);
  wnoutrefresh(stdscr);
  doupdate();
}

void Terminal::Repaint() {
  shownValid_ = false;
  clearok(curscr, TRUE);
  Draw();
}

void Terminal::ApplyResize() {
  int rows = 0, cols = 0;
  if (TerminalSize(rows, cols)) resize_term(rows, cols);
  Repaint();
}

void Terminal::Suspend() {
  endwin();
  std::fflush(output_);
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  struct sigaction mine;
  sigaction(SIGTSTP, &dfl, &mine);
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, &old);
  raise(SIGTSTP);
  // Running again.
  sigprocmask(SIG_SETMASK, &old, nullptr);
  sigaction(SIGTSTP, &mine, nullptr);
  // The next update after endwin sets the modes and the screen up again; the keypad mode is
  // sent now, or the first key typed would arrive in the other encoding.
  keypad(stdscr, TRUE);
  ApplyResize();
}

void Terminal::PollFor(int timeoutMs, bool wantInput, bool& inputReady) {
  struct pollfd fds[2];
  fds[0] = {Caught.Pipe[0], POLLIN, 0};
  fds[1] = {STDIN_FILENO, short(wantInput ? POLLIN : 0), 0};
  inputReady = false;
  int n = poll(fds, 2, timeoutMs);
  if (n <= 0) return;
  if (fds[0].revents & POLLIN) DrainPipe();
  // The terminal is gone: end as on a hang-up. A hung-up terminal also reports POLLIN (its reads
  // give end of file at once), so this comes first, or the program would read nothing forever,
  // as it did when the hang-up's signal went to a parent (make) and not to it.
  if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
    Stop();
    EndProgram(128 + SIGHUP);
  }
  if (fds[1].revents & POLLIN) inputReady = true;
}

namespace {

long long NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

bool MapKey(int kind, wint_t wch, uint8_t& code, bool& extended) {
  extended = false;
  if (kind == KEY_CODE_YES) {
    extended = true;
    switch (wch) {
      case KEY_UP:
        code = 72;
        return true;
      case KEY_DOWN:
        code = 80;
        return true;
      case KEY_LEFT:
        code = 75;
        return true;
      case KEY_RIGHT:
        code = 77;
        return true;
      case KEY_HOME:
      case KEY_A1:
        code = 71;
        return true;
      case KEY_END:
      case KEY_C1:
        code = 79;
        return true;
      case KEY_PPAGE:
      case KEY_A3:
        code = 73;
        return true;
      case KEY_NPAGE:
      case KEY_C3:
        code = 81;
        return true;
      case KEY_IC:
        code = 82;
        return true;
      case KEY_DC:
        code = 83;
        return true;
      case KEY_ENTER:
        extended = false;
        code = 13;
        return true;
      case KEY_BACKSPACE:
        extended = false;
        code = 8;
        return true;
      default:
        if (wch >= KEY_F(1) && wch <= KEY_F(10)) {
          code = uint8_t(59 + (wch - KEY_F(1)));
          return true;
        }
        return false;
    }
  }
  if (wch == '\r' || wch == '\n') {
    code = 13;
  } else if (wch == 8 || wch == 127) {
    code = 8;
  } else if (wch < 0x80) {
    code = uint8_t(wch);
  } else {
    int c = UnicodeToCp437(char32_t(wch));
    if (c < 0) return false;
    code = uint8_t(c);
  }
  return true;
}

// Sequences that terminals and multiplexers send whether or not their description lists them
// (tmux sends ESC [4~ for End under TERM=xterm-256color, for one): taught to ncurses so that
// the keys work everywhere.
void DefineCommonKeys() {
  static const struct {
    const char* Seq;
    int Key;
  } keys[] = {
      {"\033[A", KEY_UP},    {"\033[B", KEY_DOWN}, {"\033[C", KEY_RIGHT},  {"\033[D", KEY_LEFT},
      {"\033OA", KEY_UP},    {"\033OB", KEY_DOWN}, {"\033OC", KEY_RIGHT},  {"\033OD", KEY_LEFT},
      {"\033[H", KEY_HOME},  {"\033[F", KEY_END},  {"\033OH", KEY_HOME},   {"\033OF", KEY_END},
      {"\033[1~", KEY_HOME}, {"\033[4~", KEY_END}, {"\033[7~", KEY_HOME},  {"\033[8~", KEY_END},
      {"\033[2~", KEY_IC},   {"\033[3~", KEY_DC},  {"\033[5~", KEY_PPAGE}, {"\033[6~", KEY_NPAGE},
      {"\033OP", KEY_F(1)},  {"\033OQ", KEY_F(2)}, {"\033OR", KEY_F(3)},   {"\033OS", KEY_F(4)},
  };
  for (const auto& k : keys) {
    if (key_defined(k.Seq) == 0) define_key(k.Seq, k.Key);
  }
}

// Decodes what ncurses has ready without waiting; false when nothing usable is there.
// The next character of an escape sequence under way, waiting a little for it (a terminal
// may send a sequence in more than one piece); false when none comes or a key ends it.
bool NextInSequence(wint_t& ch) {
  for (int waited = 0;; ++waited) {
    int kind = wget_wch(stdscr, &ch);
    if (kind == OK) return true;
    if (kind != ERR || waited > 0) return false;
    struct pollfd in = {STDIN_FILENO, POLLIN, 0};
    if (poll(&in, 1, 100) <= 0) return false;
  }
}

// Reads the rest of an escape sequence that the terminal description does not know, to its
// final byte: a CSI's parameter and intermediate bytes and then its final one, or the one byte
// after an SS3. Esc and another key together (Alt and a key) are dropped too.
void SkipUnknownSequence(wint_t second) {
  wint_t ch = 0;
  if (second == '[') {
    for (int n = 0; n < 64 && NextInSequence(ch); ++n) {
      if (ch < 0x20 || ch > 0x3F) break;  // 0x40 to 0x7E is the final byte; others end it too
    }
  } else if (second == 'O') {
    NextInSequence(ch);
  }
}

bool DecodeReady(uint8_t& code, bool& extended) {
  for (;;) {
    wint_t wch = 0;
    int kind = wget_wch(stdscr, &wch);
    if (kind == ERR) return false;
    if (kind == OK && wch == 27) {
      // A lone Esc: nothing follows it (the key layer has waited its escape delay).
      wint_t more = 0;
      int next = wget_wch(stdscr, &more);
      if (next == ERR || (next == OK && more == 27)) {
        if (next == OK) unget_wch(more);  // Esc twice: two keys
        code = 27;
        extended = false;
        return true;
      }
      if (next == OK) SkipUnknownSequence(more);
      continue;
    }
    if (MapKey(kind, wch, code, extended)) return true;
  }
}

}  // namespace

Terminal& ActiveTerminal() { return *current; }

Terminal* BindTerminal(Terminal* terminal) { return std::exchange(current, terminal); }

void StopTerminal() {
  if (current != nullptr) current->Stop();
}

Terminal::~Terminal() { Stop(); }

std::string Terminal::Start() {
  if (active_) return std::string();
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    return "tz-olm: standard input and output_ must be a terminal";
  }
  const int needRows = source_.Rows > 0 ? source_.Rows : 25;
  const int needCols = source_.Columns > 0 ? source_.Columns : 80;
  int rows = 0, cols = 0;
  if (TerminalSize(rows, cols) && (rows < needRows || cols < needCols)) {
    char msg[160];
    std::snprintf(msg, sizeof msg,
                  "tz-olm: the terminal is %d columns by %d rows; it needs at least %d columns "
                  "by %d rows",
                  cols, rows, needCols, needRows);
    return msg;
  }
  std::setlocale(LC_CTYPE, "");
  const char* set = nl_langinfo(CODESET);
  utf8_ = set && (std::strcmp(set, "UTF-8") == 0 || std::strcmp(set, "utf8") == 0);

  if (Caught.Pipe[0] < 0) {
    if (pipe(Caught.Pipe) != 0) return std::string("tz-olm: ") + std::strerror(errno);
    for (int fd : Caught.Pipe) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  output_ = stdout;
  for (int fd : {STDIN_FILENO, STDOUT_FILENO})
    Restore.HaveModes[fd] = tcgetattr(fd, &Restore.Modes[fd]) == 0;
  // Our handlers first, so that ncurses installs none of its own.
  InstallHandlers();
  set_escdelay(25);
  if (!term_) {
    term_ = newterm(nullptr, output_, stdin);
    if (!term_) {
      RemoveHandlers();
      const char* name = std::getenv("TERM");
      return std::string("tz-olm: cannot use the terminal type \"") + (name ? name : "") + "\"";
    }
  } else {
    set_term(term_);
    reset_prog_mode();
  }
  // A terminal that cannot place its cursor (TERM=dumb) cannot show the screen at all.
  const char* address = tigetstr("cup");
  if (address == nullptr || address == reinterpret_cast<const char*>(-1)) {
    endwin();
    RemoveHandlers();
    const char* name = std::getenv("TERM");
    return std::string("tz-olm: the terminal type \"") + (name ? name : "") +
           "\" cannot place the cursor; the full-screen program needs one that can";
  }
  if (LINES < needRows || COLS < needCols) {
    endwin();
    RemoveHandlers();
    char msg[160];
    std::snprintf(msg, sizeof msg,
                  "tz-olm: the terminal is %d columns by %d rows; it needs at least %d columns "
                  "by %d rows",
                  COLS, LINES, needCols, needRows);
    return msg;
  }
  cbreak();
  noecho();
  nonl();
  // Ctrl-S and Ctrl-Q are keys while the program owns the terminal: flow control would stop
  // the screen, and with it the run, until a Ctrl-Q.
  for (int fd : {STDIN_FILENO, STDOUT_FILENO}) {
    struct termios modes;
    if (tcgetattr(fd, &modes) != 0) continue;
    modes.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    tcsetattr(fd, TCSANOW, &modes);
  }
  def_prog_mode();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  DefineCommonKeys();
  nodelay(stdscr, TRUE);
  SetUpColours();
  if (!shown_) shown_ = std::make_unique<uint8_t[]>(MaxCells * 2);
  shownValid_ = false;
  shownCursorVisible_ = -1;
  tooSmall_ = false;
  active_ = true;
  PrepareRestore();
  Restore.Armed = 1;
  SetRestoreHook(StopTerminal);
  if (!atexitDone_) {
    std::atexit(StopTerminal);
    atexitDone_ = true;
  }
  erase();
  Repaint();
  return std::string();
}

void Terminal::Stop() {
  if (!active_) return;
  Restore.Armed = 0;
  active_ = false;
  curs_set(1);
  endwin();
  std::fflush(output_);
  RemoveHandlers();
}

void Terminal::Present() {
  if (!active_) return;
  if (Caught.Any) CheckSignals();
  Draw();
  clock_gettime(PresentClock, &lastPresent_);
}

void Terminal::PresentIfDue() {
  if (!active_) {
    if (!HeadlessProgress) return;
    timespec now;
    clock_gettime(PresentClock, &now);
    if (AtLeast(now, lastHeadlessProgress_, 100)) {
      lastHeadlessProgress_ = now;
      HeadlessProgress();
    }
    return;
  }
  if (Caught.Any) CheckSignals();
  timespec now;
  clock_gettime(PresentClock, &now);
  if (AtLeast(now, lastPresent_, 50)) {
    Draw();
    lastPresent_ = now;
  }
}

void Terminal::Bell() {
  if (!active_) return;
  beep();
}

void Terminal::Pause(int milliseconds) {
  if (!active_) return;
  Present();
  const long long end = NowMs() + milliseconds;
  for (;;) {
    long long left = end - NowMs();
    if (left <= 0) return;
    bool input = false;
    PollFor(int(left), false, input);
    if (Caught.Any) CheckSignals();
  }
}

void Terminal::CheckSignals() {
  if (!Caught.Any) return;
  Caught.Any = 0;
  DrainPipe();
  if (!active_) return;
  if (Caught.Suspend) {
    Caught.Suspend = 0;
    Suspend();
  }
  if (Caught.Resize) {
    Caught.Resize = 0;
    ApplyResize();
  }
}

bool Terminal::ReadKey(uint8_t& code, bool& extended, int timeoutMs) {
  if (!active_) return false;
  if (Caught.Any) CheckSignals();
  if (DecodeReady(code, extended)) return true;
  Draw();
  clock_gettime(PresentClock, &lastPresent_);
  const long long end = timeoutMs < 0 ? 0 : NowMs() + timeoutMs;
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      long long left = end - NowMs();
      wait = left > 0 ? int(left) : 0;
    }
    bool input = false;
    PollFor(wait, true, input);
    if (Caught.Any) CheckSignals();
    if (input && DecodeReady(code, extended)) return true;
    if (timeoutMs >= 0 && NowMs() >= end) return false;
  }
}
