#!/usr/bin/env bash
# Without the reserved-word file the run says so in its red window, goes on after a key and
# lists the source with its words in the case they were written.
source "$(dirname "$0")/program_lib.sh"
e2e_setup "$1"
rm "$PROGDIR/tz-olm.rsv"
e2e_dos_file "$WORK/demo.pas" "Program Demo;" "Begin" "  WriteLn('hi');" "End."
e2e_start
e2e_past_title
e2e_answer 3 31 "demo"
e2e_answer 4 32 "demo"
e2e_expect 6 4 "Page Format"
e2e_end
e2e_expect 12 23 "ERROR: No Reserved Word File Found"
e2e_expect 13 27 "Reserved Words Not Defined"
e2e_expect 15 26 " Press Any Key to Continue "
e2e_expect 10 20 "╔"
e2e_expect 15 59 "╝"
e2e_keys Space
e2e_expect 9 35 "Completed."
e2e_keys Space
e2e_expect 10 28 "Run TZ-Olm Again? [y,N]"
e2e_keys n
e2e_wait_exit
[ "$E2E_STATUS" = 0 ] || e2e_fail "status $E2E_STATUS: $(cat "$E2E_DIR/stderr")"
grep -q $'Program Demo;\r$' "$WORK/demo.lst" || e2e_fail "the case of the words was changed"
grep -q $'Begin\r$' "$WORK/demo.lst" || e2e_fail "Begin not listed as written"
[ ! -e "$PROGDIR/tz-olm.rsv" ] || e2e_fail "a reserved-word file appeared"
echo PASS
