#!/usr/bin/env bash
# A paste into a name prompt does not hold the program up: keys typed during a beep's pause
# that would beep too are dropped, one beep for the burst, while Backspace, Enter and Esc act at
# once. (Each refused character beeped with its 250 ms pause: 70 of them and Esc took 10 s.)
# An escape sequence that arrives in two pieces is read to its end: nothing of it reaches the
# field. (ESC [ 9, then 9 ~ a moment later, put "9~" into the name.)
source "$(dirname "$0")/program_lib.sh"
e2e_setup "$1"
e2e_dos_file "$WORK/demo.pas" "Begin End."
long=$(printf 'x%.0s' $(seq 1 100))

# 100 characters pasted, then Esc: the program ends at once.
e2e_start
e2e_past_title
start=$SECONDS
e2e_type "$long"
e2e_keys Escape
e2e_wait_exit
[ $((SECONDS - start)) -le 3 ] || e2e_fail "a paste and Esc took $((SECONDS - start)) s"
[ "$E2E_STATUS" = 0 ] || e2e_fail "Esc after a paste: status $E2E_STATUS"

# A paste that overfills the field, then Backspaces and Enter at once: they all act.
e2e_start
e2e_past_title
start=$SECONDS
e2e_type "demo$long"
e2e_keys $(printf 'BSpace %.0s' $(seq 1 26)) Enter
e2e_expect 4 4 "Enter name of output file : "
[ $((SECONDS - start)) -le 3 ] || e2e_fail "the field's keys waited $((SECONDS - start)) s"
e2e_expect 3 4 "Input File is  :  DEMO.PAS "
e2e_keys Escape
e2e_wait_exit

# An unknown sequence cut in two.
e2e_start
e2e_past_title
e2e_type $'\e[9'
sleep 0.03
e2e_type '9~'
e2e_type "demo"
e2e_expect 3 31 "demo"
e2e_keys Enter
e2e_expect 4 4 "Enter name of output file : "
e2e_expect 3 4 "Input File is  :  DEMO.PAS "
e2e_keys Escape
e2e_wait_exit
echo PASS
