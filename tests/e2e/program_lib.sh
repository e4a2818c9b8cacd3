# Shared by the program_*_test.sh scripts: the real tz-olm in a detached 80x25 tmux pane of its
# own server, run from a scratch copy of its program directory with a clean environment.
#
#   e2e_setup "$1"              scratch dirs: $PROGDIR (binary + data), $WORK (current dir)
#   e2e_start [COLS ROWS]       starts the program in a fresh pane (80x25 unless told)
#   e2e_expect ROW COL TEXT     waits until the screen shows TEXT at ROW, COL (1-based)
#   e2e_keys KEY...             tmux key names (Enter, Escape, End, Right, F1, ...)
#   e2e_type TEXT               literal characters
#   e2e_wait_exit               waits for the program to end; its status in $E2E_STATUS
set -u
export LC_ALL=C.UTF-8

E2E_TIMEOUT=${E2E_TIMEOUT:-30}

e2e_fail() {
  echo "FAIL: $*" >&2
  if [ -n "${E2E_SOCK:-}" ] && tmux -S "$E2E_SOCK" has-session 2>/dev/null; then
    echo "---- screen ----" >&2
    tmux -S "$E2E_SOCK" capture-pane -p -t e2e >&2 || true
    echo "----------------" >&2
  fi
  exit 1
}

e2e_cleanup() {
  if [ -n "${E2E_SOCK:-}" ]; then tmux -S "$E2E_SOCK" kill-server 2>/dev/null || true; fi
  if [ -n "${E2E_DIR:-}" ] && [ -z "${E2E_KEEP:-}" ]; then rm -rf "$E2E_DIR"; fi
}

e2e_setup() {
  local program=$1
  [ -x "$program" ] || e2e_fail "no program at $program"
  command -v tmux >/dev/null || e2e_fail "tmux is not installed"
  E2E_DIR=$(mktemp -d /tmp/tz-olm-e2e-XXXXXX)
  trap e2e_cleanup EXIT
  PROGDIR=$E2E_DIR/prog
  WORK=$E2E_DIR/work
  mkdir -p "$PROGDIR" "$WORK" "$E2E_DIR/home"
  cp "$program" "$PROGDIR/tz-olm"
  local here rsv
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  rsv=$(dirname "$program")/tz-olm.rsv
  [ -f "$rsv" ] || rsv=$here/../../data/tz-olm.rsv
  cp "$rsv" "$PROGDIR/tz-olm.rsv"
  E2E_SOCK=$E2E_DIR/tmux.sock
}

# The script that the pane runs: the program with a clean environment; its exit status, its
# standard error, and the terminal modes before and after are kept for the checks.
e2e_write_runner() {
  local d=$E2E_DIR
  {
    echo "cd '$WORK' || exit 99"
    # A pane started without a shell has no line settings yet: give it those of a login.
    echo "stty sane 2>/dev/null"
    echo "stty -g > '$d/stty.before' 2>/dev/null"
    # Ctrl-C reaches the whole process group of the pane; this shell must live to tell.
    echo "trap : INT"
    # A case's own limits (ulimit) for the program; its own variables are in E2E_ENV
    # ("NAME=value " each).
    [ -z "${E2E_PRELUDE:-}" ] || echo "$E2E_PRELUDE"
    echo "sh -c 'echo \$\$ > \"$d/pid\"; exec env -i TERM=${E2E_TERM:-xterm-256color} LANG=C.UTF-8 \
HOME=\"$d/home\" XDG_CONFIG_HOME=\"$d/config\" XDG_DATA_DIRS=\"$d/data\" ${E2E_ENV:-}PATH=/usr/bin:/bin \"$PROGDIR/tz-olm\" \
2> \"$d/stderr\"'"
    echo "echo \$? > '$d/status.tmp'"
    echo "stty -g > '$d/stty.after' 2>/dev/null"
    echo "mv '$d/status.tmp' '$d/status'"
  } > "$d/run.sh"
}

e2e_start() {
  local cols=${1:-80} rows=${2:-25}
  rm -f "$E2E_DIR/status" "$E2E_DIR/pid"
  tmux -S "$E2E_SOCK" kill-server 2>/dev/null || true
  # The pane must have its size before the program starts: a placeholder first, then the
  # status line off, then the program in its place.
  # A server that was just killed may still hold the socket for a moment ("server exited
  # unexpectedly"): try again a few times before giving up.
  local try
  for try in 1 2 3 4 5; do
    tmux -S "$E2E_SOCK" -f /dev/null new-session -d -s e2e -x "$cols" -y "$rows" "sleep 600" \; \
      set-option -g status off \; set-option -g remain-on-exit on 2>/dev/null && break
    [ "$try" = 5 ] && e2e_fail "tmux would not start"
    tmux -S "$E2E_SOCK" kill-server 2>/dev/null || true
    sleep 0.3
  done
  tmux -S "$E2E_SOCK" resize-window -t e2e -x "$cols" -y "$rows" 2>/dev/null || true
  local size
  size=$(tmux -S "$E2E_SOCK" display-message -p -t e2e '#{pane_width}x#{pane_height}')
  [ "$size" = "${cols}x${rows}" ] || e2e_fail "pane is $size, wanted ${cols}x${rows}"
  e2e_write_runner
  tmux -S "$E2E_SOCK" respawn-pane -k -t e2e "sh '$E2E_DIR/run.sh'" ||
    e2e_fail "could not start the program"
}

e2e_screen() { tmux -S "$E2E_SOCK" capture-pane -p -t e2e; }

# The text of screen row ROW from column COL, LEN characters long.
e2e_text_at() {
  local row=$1 col=$2 len=$3 line
  line=$(e2e_screen | sed -n "${row}p")
  printf '%s' "${line:$((col - 1)):$len}"
}

e2e_expect() {
  local row=$1 col=$2 text=$3
  local deadline=$((SECONDS + E2E_TIMEOUT))
  while [ "$(e2e_text_at "$row" "$col" "${#text}")" != "$text" ]; do
    [ $SECONDS -lt $deadline ] || e2e_fail "expected \"$text\" at row $row, column $col"
    sleep 0.1
  done
}

# Waits until TEXT stands on a line of its own on the screen or in the pane's history (what the
# program prints after the terminal is restored may scroll up).
e2e_expect_line() {
  local text=$1
  local deadline=$((SECONDS + E2E_TIMEOUT))
  until tmux -S "$E2E_SOCK" capture-pane -p -S - -t e2e | grep -qxF -- "$text"; do
    [ $SECONDS -lt $deadline ] || e2e_fail "expected a line \"$text\""
    sleep 0.1
  done
}

# Waits until TEXT is nowhere on the screen.
e2e_expect_gone() {
  local text=$1
  local deadline=$((SECONDS + E2E_TIMEOUT))
  while e2e_screen | grep -qF -- "$text"; do
    [ $SECONDS -lt $deadline ] || e2e_fail "\"$text\" did not go away"
    sleep 0.1
  done
}

e2e_keys() { tmux -S "$E2E_SOCK" send-keys -t e2e "$@"; }
e2e_type() { tmux -S "$E2E_SOCK" send-keys -t e2e -l -- "$1"; }
# The End key as tmux sends it (ESC [4~, a sequence the xterm description does not list).
e2e_end() { e2e_keys End; }

# The cursor as "row,col", 1-based.
e2e_cursor() {
  local xy
  xy=$(tmux -S "$E2E_SOCK" display-message -p -t e2e '#{cursor_y} #{cursor_x}')
  set -- $xy
  echo "$(($1 + 1)),$(($2 + 1))"
}

e2e_expect_cursor() {
  local want=$1
  local deadline=$((SECONDS + E2E_TIMEOUT))
  while [ "$(e2e_cursor)" != "$want" ]; do
    [ $SECONDS -lt $deadline ] || e2e_fail "cursor at $(e2e_cursor), expected $want"
    sleep 0.1
  done
}

e2e_wait_exit() {
  local deadline=$((SECONDS + E2E_TIMEOUT))
  while [ ! -f "$E2E_DIR/status" ]; do
    [ $SECONDS -lt $deadline ] || e2e_fail "the program did not end"
    sleep 0.1
  done
  E2E_STATUS=$(cat "$E2E_DIR/status")
}

e2e_pid() {
  local deadline=$((SECONDS + E2E_TIMEOUT))
  while [ ! -s "$E2E_DIR/pid" ]; do
    [ $SECONDS -lt $deadline ] || e2e_fail "the program did not start"
    sleep 0.1
  done
  cat "$E2E_DIR/pid"
}

# Title screen to the first prompt.
e2e_past_title() {
  e2e_expect 23 29 "Press Any Key To Continue..."
  e2e_keys Space
  e2e_expect 3 4 "Enter name of input file : "
}

# Types a name at a prompt and waits for the field to show it (in capitals only later).
e2e_answer() {
  local row=$1 col=$2 text=$3
  e2e_type "$text"
  e2e_expect "$row" "$col" "$text"
  e2e_keys Enter
}

# A DOS text file from lines given as arguments.
e2e_dos_file() {
  local file=$1
  shift
  : > "$file"
  local line
  for line in "$@"; do printf '%s\r\n' "$line" >> "$file"; done
}
