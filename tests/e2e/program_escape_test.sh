#!/usr/bin/env bash
# Esc at the input prompt, at the output prompt and in the form (after a change) ends the
# program with status 0, without a listing and without touching the settings file.
source "$(dirname "$0")/program_lib.sh"
e2e_setup "$1"
e2e_dos_file "$WORK/demo.pas" "Begin End."
e2e_dos_file "$PROGDIR/tz-olm.cfg" 12 100 6 60 4 1 0 0 "IBM Graphics" 1 3 1 1 1 1 1 1
saved=$(od -c "$PROGDIR/tz-olm.cfg")

for where in input output form; do
  e2e_start
  e2e_past_title
  case $where in
    input)
      e2e_type "dem"
      e2e_expect 3 31 "dem"
      ;;
    output)
      e2e_answer 3 31 "demo"
      e2e_expect 4 4 "Enter name of output file : "
      e2e_type "out"
      e2e_expect 4 32 "out"
      ;;
    form)
      e2e_answer 3 31 "demo"
      e2e_answer 4 32 "out"
      e2e_expect 6 28 "CPI                 :   12     (10,12,16)"  # read from the file
      e2e_keys Right
      e2e_expect 6 51 " 16"
      ;;
  esac
  e2e_keys Escape
  e2e_wait_exit
  [ "$E2E_STATUS" = 0 ] || e2e_fail "Esc at the $where: status $E2E_STATUS"
  e2e_expect_line "Escape Pressed - Program Aborting"
  cmp -s "$E2E_DIR/stty.before" "$E2E_DIR/stty.after" || e2e_fail "terminal modes not restored"
  [ "$(od -c "$PROGDIR/tz-olm.cfg")" = "$saved" ] || e2e_fail "Esc at the $where: settings saved"
  [ ! -e "$WORK/out.lst" ] || e2e_fail "Esc at the $where: a listing was made"
done
echo PASS
