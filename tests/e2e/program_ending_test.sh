#!/usr/bin/env bash
# Every signal whose default ends the program ends it with 128 + its number, the terminal put
# back as it was (modes, normal screen, keypad mode off) and nothing left behind; so do Ctrl-C
# and SIGTERM while the run sits in the open of, or a write to, a FIFO that nobody reads; flow
# control is off while the program owns the terminal; a size limit on files is run-time error
# 101; a terminal that cannot place its cursor is refused with status 1.
# (Before: QUIT, USR1, ALRM, PIPE, XCPU, ABRT left the terminal raw in the other screen; a FIFO
# output made the program deaf to all but SIGKILL; Ctrl-S stopped a run; ulimit -f ended it by
# a silent SIGXFSZ; TERM=dumb showed nothing and waited for keys.)
source "$(dirname "$0")/program_lib.sh"
e2e_setup "$1"
e2e_dos_file "$WORK/demo.pas" "Program Demo;" "Begin" "  WriteLn('hi');" "End."
e2e_dos_file "$PROGDIR/tz-olm.cfg" 12 100 6 60 4 1 0 0 "IBM Graphics" 1 3 1 1 1 1 1 1
saved=$(od -c "$PROGDIR/tz-olm.cfg")
# A listing far larger than a FIFO holds and than the size limit below.
for i in $(seq 1 3000); do printf 'Begin x := x + %d; End;\r\n' "$i"; done > "$WORK/big.pas"
fmt() { tmux -S "$E2E_SOCK" display-message -p -t e2e "$1"; }

# The terminal and the files as they were before the program started.
expect_restored() {
  local how=$1
  cmp -s "$E2E_DIR/stty.before" "$E2E_DIR/stty.after" || e2e_fail "$how: terminal modes not restored"
  [ "$(fmt '#{alternate_on}')" = 0 ] || e2e_fail "$how: still in the alternate screen"
  [ "$(fmt '#{keypad_flag}#{keypad_cursor_flag}')" = 00 ] || e2e_fail "$how: keypad mode left on"
  [ "$(od -c "$PROGDIR/tz-olm.cfg")" = "$saved" ] || e2e_fail "$how: settings file changed"
  [ "$(ls -A "$PROGDIR")" = "$(printf 'tz-olm\ntz-olm.cfg\ntz-olm.rsv')" ] ||
    e2e_fail "$how: files left behind: $(ls -A "$PROGDIR")"
}

# Into the form, with $1 as the output name and $2 (demo) as the input.
to_form() {
  e2e_start
  e2e_past_title
  e2e_answer 3 31 "${2:-demo}"
  e2e_answer 4 32 "$1"
  e2e_expect 6 51 " 12"
}

for sig in QUIT USR1 USR2 ALRM PIPE XCPU ABRT HUP VTALRM; do
  to_form out
  kill -"$sig" "$(e2e_pid)"
  e2e_wait_exit
  want=$((128 + $(kill -l "$sig")))
  [ "$E2E_STATUS" = "$want" ] || e2e_fail "SIG$sig: status $E2E_STATUS, wanted $want"
  expect_restored "SIG$sig"
  [ ! -e "$WORK/out.lst" ] || e2e_fail "SIG$sig: a listing was made"
done

# Flow control is off in the program's terminal.
to_form out
tty=$(fmt '#{pane_tty}')
stty -F "$tty" -a | grep -q -- '-ixon' || e2e_fail "IXON is on while the program runs"
kill -TERM "$(e2e_pid)"
e2e_wait_exit

# A FIFO as the output: the open blocks (no reader), then a reader that never reads.
mkfifo "$WORK/pipe.lst"
for how in open-C-c open-TERM write-TERM; do
  to_form pipe big
  reader=
  if [ "$how" = write-TERM ]; then
    # Holds the FIFO open and reads nothing, so that the writes fill it and block.
    sleep 600 < "$WORK/pipe.lst" &
    reader=$!
  fi
  e2e_end
  sleep 1
  [ ! -f "$E2E_DIR/status" ] || e2e_fail "$how: the run ended by itself (status $(cat "$E2E_DIR/status"))"
  if [ "$how" = open-C-c ]; then e2e_keys C-c; want=130; else kill -TERM "$(e2e_pid)"; want=143; fi
  e2e_wait_exit
  [ -z "$reader" ] || kill "$reader" 2>/dev/null || true
  [ "$E2E_STATUS" = "$want" ] || e2e_fail "FIFO, $how: status $E2E_STATUS, wanted $want"
  expect_restored "FIFO, $how"
done
rm -f "$WORK/pipe.lst"

# A limit on the size of files: the listing cannot grow, which is error 101.
E2E_PRELUDE="ulimit -f 8"
to_form limited big
e2e_end
e2e_wait_exit
E2E_PRELUDE=
[ "$E2E_STATUS" = 101 ] || e2e_fail "ulimit -f: status $E2E_STATUS, wanted 101"
grep -q "Runtime error 101" "$E2E_DIR/stderr" || e2e_fail "ulimit -f: no report: $(cat "$E2E_DIR/stderr")"
[ ! -e "$WORK/limited.lst" ] || e2e_fail "ulimit -f: a part of a listing was left"

# The terminal goes away while the program waits for a key, and the hang-up's signal reaches the
# shell that started it rather than the program (as under make): the program ends all the same.
# (Before: it read end of file from the dead terminal forever, at full speed.)
tmux -S "$E2E_SOCK" kill-server 2>/dev/null || true
rm -f "$E2E_DIR/pid"
printf 'run:\n\tcd "%s" && sh -c %s\n' "$WORK" \
  "'echo \$\$\$\$ > \"$E2E_DIR/pid\"; exec env -i TERM=xterm-256color LANG=C.UTF-8 HOME=\"$E2E_DIR/home\" \"$PROGDIR/tz-olm\"'" \
  > "$E2E_DIR/hangup.mk"
tmux -S "$E2E_SOCK" -f /dev/null new-session -d -s e2e -x 80 -y 25 "make -s -f '$E2E_DIR/hangup.mk'" \; \
  set-option -g status off
e2e_expect 23 29 "Press Any Key To Continue..."
pid=$(e2e_pid)
tmux -S "$E2E_SOCK" kill-server
deadline=$((SECONDS + E2E_TIMEOUT))
while kill -0 "$pid" 2>/dev/null; do
  if [ $SECONDS -ge $deadline ]; then
    kill -9 "$pid" 2>/dev/null
    e2e_fail "the program lived on after its terminal went away"
  fi
  sleep 0.1
done

# A terminal without cursor addressing.
E2E_TERM=dumb
e2e_start
e2e_wait_exit
E2E_TERM=
[ "$E2E_STATUS" = 1 ] || e2e_fail "TERM=dumb: status $E2E_STATUS, wanted 1"
grep -q "cannot place the cursor" "$E2E_DIR/stderr" || e2e_fail "TERM=dumb: $(cat "$E2E_DIR/stderr")"
cmp -s "$E2E_DIR/stty.before" "$E2E_DIR/stty.after" || e2e_fail "TERM=dumb: terminal modes changed"
echo PASS
