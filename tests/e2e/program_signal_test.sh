#!/usr/bin/env bash
# SIGTERM at a prompt and in the form, and Ctrl-C in the form, end the program at once with
# 128 + the signal: the terminal is restored and the settings file is left as it was.
source "$(dirname "$0")/program_lib.sh"
e2e_setup "$1"
e2e_dos_file "$WORK/demo.pas" "Begin End."
e2e_dos_file "$PROGDIR/tz-olm.cfg" 12 100 6 60 4 1 0 0 "IBM Graphics" 1 3 1 1 1 1 1 1
saved=$(od -c "$PROGDIR/tz-olm.cfg")

for how in term-prompt term-form ctrl-c; do
  e2e_start
  e2e_past_title
  want=143
  case $how in
    term-prompt)
      e2e_type "dem"
      e2e_expect 3 31 "dem"
      kill -TERM "$(e2e_pid)"
      ;;
    term-form | ctrl-c)
      e2e_answer 3 31 "demo"
      e2e_answer 4 32 "out"
      e2e_keys Right
      e2e_expect 6 51 " 16"
      if [ "$how" = ctrl-c ]; then
        e2e_keys C-c
        want=130
      else
        kill -TERM "$(e2e_pid)"
      fi
      ;;
  esac
  e2e_wait_exit
  [ "$E2E_STATUS" = "$want" ] || e2e_fail "$how: status $E2E_STATUS, wanted $want"
  cmp -s "$E2E_DIR/stty.before" "$E2E_DIR/stty.after" || e2e_fail "$how: terminal not restored"
  ! e2e_screen | grep -q "Enter name\|Page Format" || e2e_fail "$how: the program's screen stayed"
  [ "$(od -c "$PROGDIR/tz-olm.cfg")" = "$saved" ] || e2e_fail "$how: settings file changed"
  [ "$(ls "$PROGDIR")" = "$(printf 'tz-olm\ntz-olm.cfg\ntz-olm.rsv')" ] ||
    e2e_fail "$how: files left behind: $(ls "$PROGDIR")"
  [ ! -e "$WORK/out.lst" ] || e2e_fail "$how: a listing was made"
done
echo PASS
