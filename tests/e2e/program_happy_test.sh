#!/usr/bin/env bash
# The whole road: title screen, both prompts, the form, the run, "N" to the question; the
# listing and the settings file are made, the terminal is as it was.
source "$(dirname "$0")/program_lib.sh"
e2e_setup "$1"
e2e_dos_file "$WORK/demo.pas" "Program Demo;" "Begin" "  WriteLn('hi');" "End."
e2e_start

# Title screen: red edge, blue box, the texts, the cursor behind the dots.
e2e_expect 23 29 "Press Any Key To Continue..."
e2e_expect 7 14 "$(printf '█%.0s' {1..50})"
e2e_expect 8 14 "██$(printf '▀%.0s' {1..48})█"
e2e_expect 9 14 "██"
e2e_expect 15 14 "▀█$(printf '▄%.0s' {1..48})█"
e2e_expect 10 22 "TZ-OLM    A Pascal Cross Referencer"
e2e_expect 14 25 "Version 2.1   August 24, 1990"
e2e_expect_cursor 23,57

# An extended key ends it and leaves nothing behind for the prompt.
e2e_keys F1
e2e_expect 3 4 "Enter name of input file : "
e2e_expect 1 3 " TZ-OLM  2.1 "
e2e_expect 1 39 " [End] Execute TZ-Olm [Esc] Exit TZ-Olm "
e2e_expect 25 17 " ←→ Prev/Next Option Value ↑↓ Prev/Next Option "
e2e_expect_cursor 3,31
e2e_type "demo"
e2e_expect 3 31 "demo  "
e2e_keys Enter
e2e_expect 3 4 "Input File is  :  DEMO.PAS "
e2e_expect 4 4 "Enter name of output file : "
e2e_expect_cursor 4,32
e2e_answer 4 32 "demo"
e2e_expect 4 4 "Output File is :  DEMO.LST "

# The form, with the first field's hint; Right changes it, Up wraps to the last field.
e2e_expect 6 4 "Page Format"
e2e_expect 6 28 "CPI                 :   16     (10,12,16)"
e2e_expect 23 6 "Cross Reference : Yes"
e2e_expect 23 41 "Page Breaks & Headers : Yes"
e2e_keys Right
e2e_expect 6 51 " 10"
e2e_keys Up
e2e_expect 23 70 "(Yes,No)"
e2e_expect 6 59 "          "
e2e_keys Down
e2e_expect 6 59 "(10,12,16)"
e2e_expect 23 70 "        "
# Down to Cross Reference: its hint stands in the eight columns before the right block.
e2e_keys Down Down Down Down Down Down Down Down Down Down Down Down Down Down
e2e_expect 23 6 "Cross Reference : Yes  (Yes,No)    Page Breaks & Headers : Yes"
e2e_keys Down
e2e_expect 21 70 "(Yes,No)"
e2e_expect 23 6 "Cross Reference : Yes              Page Breaks & Headers : Yes"

e2e_end
e2e_expect 9 35 "Completed."
e2e_expect 12 32 " Press Any Key "
e2e_keys Space
e2e_expect 10 28 "Run TZ-Olm Again? [y,N]"
e2e_keys n
e2e_wait_exit

[ "$E2E_STATUS" = 0 ] || e2e_fail "status $E2E_STATUS: $(cat "$E2E_DIR/stderr")"
cmp -s "$E2E_DIR/stty.before" "$E2E_DIR/stty.after" || e2e_fail "terminal modes not restored"
[ -f "$WORK/demo.lst" ] || e2e_fail "no listing"
grep -q $'PROGRAM Demo;\r$' "$WORK/demo.lst" || e2e_fail "listing without its first line"
grep -q "TZ-OLM Listing For : DEMO.PAS" "$WORK/demo.lst" || e2e_fail "listing without its header"
[ "$(head -n 1 "$PROGDIR/tz-olm.cfg")" = $'10\r' ] || e2e_fail "settings not saved"
[ "$(wc -l < "$PROGDIR/tz-olm.cfg")" = 17 ] || e2e_fail "settings file is not 17 lines"
echo PASS
