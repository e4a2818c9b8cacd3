#!/usr/bin/env bash
# The prompts' refusals and questions: an invalid name, a missing input file, the input file
# given as the output, an existing output answered N and then Y; then a second run with Y.
source "$(dirname "$0")/program_lib.sh"
e2e_setup "$1"
e2e_dos_file "$WORK/demo.pas" "Program Demo;" "Begin" "End."
printf 'old\r\n' > "$WORK/demo.lst"
e2e_start
e2e_past_title

e2e_answer 3 31 "a+b"
e2e_expect 4 4 "A+B.PAS is an invalid file name.  Try again. "
e2e_expect 3 4 "Enter name of input file : "
e2e_answer 3 31 "nope"
e2e_expect 4 4 "NOPE.PAS not found. Try again. "
e2e_keys Enter
e2e_expect 4 4 ".PAS is an invalid file name.  Try again. "
e2e_answer 3 31 "demo"
e2e_expect 3 4 "Input File is  :  DEMO.PAS "
e2e_expect 4 4 "Enter name of output file : "

e2e_answer 4 32 "demo.pas"
e2e_expect 5 4 "DEMO.PAS is the input file.  Try again."
e2e_answer 4 32 "x y"
e2e_expect 5 4 "X Y.LST is an invalid file name.  Try again."

e2e_answer 4 32 "demo"
e2e_expect 4 4 "DEMO.LST already exists. Overwrite? (Y/N) : "
e2e_expect_cursor 4,48
e2e_type "n"
e2e_expect 4 48 "n"
e2e_keys Enter
e2e_expect 4 4 "Enter name of output file : "
[ "$(cat "$WORK/demo.lst")" = $'old\r' ] || e2e_fail "the listing was touched after N"
e2e_answer 4 32 "demo"
e2e_expect 4 4 "DEMO.LST already exists. Overwrite? (Y/N) : "
e2e_type "y"
e2e_expect 4 48 "y"
e2e_keys Enter
e2e_expect 4 4 "Output File is :  DEMO.LST "
e2e_expect 5 4 "$(printf '%76s' '')"

e2e_end
e2e_expect 9 35 "Completed."
e2e_keys Space
e2e_expect 10 28 "Run TZ-Olm Again? [y,N]"
e2e_keys y

# A new pass: both prompts afresh.
e2e_expect 3 4 "Enter name of input file :    "
e2e_expect 4 4 "$(printf '%76s' '')"
e2e_answer 3 31 "demo"
e2e_answer 4 32 "second"
e2e_expect 4 4 "Output File is :  SECOND.LST "
e2e_end
e2e_expect 9 35 "Completed."
e2e_keys Space
e2e_expect 10 28 "Run TZ-Olm Again? [y,N]"
e2e_keys Enter
e2e_wait_exit

[ "$E2E_STATUS" = 0 ] || e2e_fail "status $E2E_STATUS: $(cat "$E2E_DIR/stderr")"
grep -q "TZ-OLM Listing For : DEMO.PAS" "$WORK/demo.lst" || e2e_fail "demo.lst not replaced"
grep -q "TZ-OLM Listing For : DEMO.PAS" "$WORK/second.lst" || e2e_fail "no second listing"
[ "$(cat "$WORK/demo.pas" | head -n 1)" = $'Program Demo;\r' ] || e2e_fail "the source changed"
echo PASS
