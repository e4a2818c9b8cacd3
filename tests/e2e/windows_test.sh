#!/usr/bin/env bash
# Nested windows in a real 80x25 terminal: frame characters, colours of frame, text and
# shadow, a key that changes one field, a message box, resizing, a too small terminal and
# SIGTERM. Usage: windows_test.sh PATH/TO/tz-olm (window_demo is built beside it).
set -euo pipefail

demo="$(dirname "$1")/window_demo"
[[ -x "$demo" ]] || { echo "window_demo not found beside $1" >&2; exit 1; }
command -v tmux >/dev/null || { echo "tmux is needed" >&2; exit 1; }

# One tmux server per scene: a server that is still going away cannot take a new session.
scene=0
sock="tz-windows-$$-$scene"
tm() { tmux -L "$sock" -f /dev/null "$@"; }
sockdir="${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)"
cleanup() {
  tm kill-server 2>/dev/null || true
  rm -f "$sockdir"/tz-windows-$$-*
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# A pane of exactly WxH (no status line) running the demo in a clean environment; the shell
# around it reports the exit status.
start() {
  tm kill-server 2>/dev/null || true
  scene=$((scene + 1))
  sock="tz-windows-$$-$scene"
  tm new-session -d -x "$1" -y "$2" -s t "sleep 600" \; set -g status off
  tm respawn-pane -k -t t "env -i PATH=/usr/bin:/bin TERM=xterm-256color LANG=C.UTF-8 \
    '$demo'; echo EXIT=\$?; sleep 600"
}
screen() { tm capture-pane -p -t t; }
wait_for() {
  for _ in $(seq 1 100); do
    if screen | grep -qF -- "$1"; then return 0; fi
    sleep 0.05
  done
  fail "timed out waiting for '$1'"; screen >&2; return 1
}
# "CHAR FG BG" of a cell (1-based), from the coloured capture; colours as terminal numbers
# 0-15, "d" for the default.
cell() {
  tm capture-pane -p -e -t t | perl -CS -e '
    my ($want_r, $want_c) = @ARGV; my ($fg, $bg) = ("d", "d"); my $r = 0;
    while (my $line = <STDIN>) {
      chomp $line; $r++; my $c = 0;
      while (length $line) {
        if ($line =~ s/^\e\[([0-9;]*)m//) {
          my @p = split /;/, ($1 eq "" ? "0" : $1);
          while (@p) {
            my $v = shift @p;
            if ($v == 0) { ($fg, $bg) = ("d", "d") }
            elsif ($v >= 30 && $v <= 37) { $fg = $v - 30 } elsif ($v >= 90 && $v <= 97) { $fg = $v - 82 }
            elsif ($v == 39) { $fg = "d" } elsif ($v >= 40 && $v <= 47) { $bg = $v - 40 }
            elsif ($v >= 100 && $v <= 107) { $bg = $v - 92 } elsif ($v == 49) { $bg = "d" }
            elsif ($v == 38 || $v == 48) { shift @p; my $n = shift @p; if ($v == 38) { $fg = $n } else { $bg = $n } }
          }
          next;
        }
        if ($line =~ s/^\e[^m]*m?//) { next }
        my $ch = substr($line, 0, 1, ""); $c++;
        if ($r == $want_r && $c == $want_c) { print "$ch $fg $bg\n"; exit 0 }
      }
    }
    print "none\n";' "$1" "$2"
}
# The expectation is a pattern: "*" stands for the foreground of a blank, which the terminal
# may leave at its default when it erases.
expect_cell() {  # row col "CHAR FG BG" what
  local got; got="$(cell "$1" "$2")"
  # shellcheck disable=SC2053
  [[ "$got" == $3 ]] || fail "$4: cell ($1,$2) is '$got', expected '$3'"
}

start 80 25
wait_for "Nested window"
s="$(screen)"
[[ "$(sed -n 1p <<<"$s")" == "╔"*"═ Window Demo ═"*"╗" ]] || fail "main frame top line: $(sed -n 1p <<<"$s")"
[[ "$(sed -n 25p <<<"$s")" == "╚"*"╝" ]] || fail "main frame bottom line"
sed -n 6p <<<"$s" | grep -qF "╔═ Second ═" || fail "left-aligned title of the nested window"
sed -n 15p <<<"$s" | grep -qF "═ shadowed ═╝" || fail "right-aligned bottom title"

expect_cell 1 1 "╔ 11 4" "frame: yellow on blue"
expect_cell 8 33 "N 15 4" "text: white on blue"
expect_cell 8 13 "  * 0" "left shadow strip: black"
expect_cell 16 13 "  * 0" "shadow row below the window"
expect_cell 16 62 "  * 0" "end of the shadow row"
expect_cell 16 63 "  * 4" "main window beyond the shadow"
expect_cell 10 39 "0 4 7" "value field: blue on light grey"

tm send-keys -t t Up
for _ in $(seq 1 40); do [[ "$(cell 10 39)" == "1 4 7" ]] && break; sleep 0.05; done
expect_cell 10 39 "1 4 7" "Up changes the field"
expect_cell 10 18 "V 11 4" "the rest of the window is left alone"

tm send-keys -t t m
wait_for "A message box over the windows"
expect_cell 5 5 "╔ 15 1" "message box: white on red"
screen | sed -n 14p | grep -qF "[ Press Any Key ]" || fail "message box bottom title"
tm send-keys -t t x
for _ in $(seq 1 40); do screen | grep -qF "A message box" || break; sleep 0.05; done
screen | grep -qF "A message box" && fail "message box still shown after a key"
expect_cell 5 5 "  * 4" "the cell under the box is back"

# Too narrow: a notice; large enough again: everything repainted.
tm resize-window -t t -x 70 -y 25
wait_for "Terminal too small"
tm resize-window -t t -x 80 -y 25
wait_for "Nested window"
expect_cell 1 1 "╔ 11 4" "frame after the repaint"

tm send-keys -t t Escape
sleep 0.2
tm send-keys -t t Escape
wait_for "EXIT=0"

# A terminal below 80x25 is refused before anything is drawn.
start 60 20
wait_for "EXIT=1"
screen | tr -d '\n' | grep -q "60 columns by 20 rows.*80 columns by 25 rows" ||
  fail "the refusal names both sizes: $(screen | tr -d '\n')"

# SIGTERM: the terminal is restored and the status is 128 + 15.
start 80 25
wait_for "Nested window"
pid="$(pgrep -n -f "^$demo\$" || true)"
if [[ -n "$pid" ]]; then
  kill -TERM "$pid"
  wait_for "EXIT=143"
else
  fail "demo process not found"
fi

# Ctrl-Z under a shell with job control: the terminal is given back, and after fg the screen
# is drawn again and keys work at once.
tm kill-server 2>/dev/null || true
scene=$((scene + 1))
sock="tz-windows-$$-$scene"
tm new-session -d -x 80 -y 25 -s t "env -i PATH=/usr/bin:/bin TERM=xterm-256color LANG=C.UTF-8 \
  PS1='$ ' bash --norc --noprofile -i" \; set -g status off
wait_for '$'
tm send-keys -t t "'$demo'" Enter
wait_for "Nested window"
tm send-keys -t t C-z
wait_for "Stopped"
tm send-keys -t t "fg" Enter
wait_for "Nested window"
tm send-keys -t t Up
for _ in $(seq 1 40); do [[ "$(cell 10 39)" == "1 4 7" ]] && break; sleep 0.05; done
expect_cell 10 39 "1 4 7" "the first key after resuming"

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "windows e2e: all checks passed"
