#!/usr/bin/env bash
# 51 units with sources: the 51st brings up "Too many Units referenced" in its box, which goes
# after one key; the first 50 are listed, the 51st is not.
source "$(dirname "$0")/program_lib.sh"
e2e_setup "$1"
lines=("Program Many;")
clause="Uses"
for i in $(seq 1 51); do
  e2e_dos_file "$WORK/u$i.pas" "Unit U$i;" "Interface" "Implementation" "End."
  sep=","
  [ "$i" = 51 ] && sep=";"
  clause="$clause U$i$sep"
  if [ $((i % 10)) = 0 ] || [ "$i" = 51 ]; then
    lines+=("$clause")
    clause=" "
  fi
done
lines+=("Begin" "End.")
e2e_dos_file "$WORK/many.pas" "${lines[@]}"

e2e_start
e2e_past_title
e2e_answer 3 31 "many"
e2e_answer 4 32 "many"
e2e_expect 6 4 "Page Format"
e2e_end
e2e_expect 7 10 "Too many Units referenced"
e2e_expect 14 14 "[ Press Any Key ]"
e2e_expect 5 5 "╔"
e2e_expect 14 39 "╝"
e2e_keys Space
e2e_expect_gone "Too many Units referenced"
e2e_expect 9 35 "Completed."
e2e_keys Space
e2e_expect 10 28 "Run TZ-Olm Again? [y,N]"
e2e_keys n
e2e_wait_exit
[ "$E2E_STATUS" = 0 ] || e2e_fail "status $E2E_STATUS: $(cat "$E2E_DIR/stderr")"
for i in 1 2 49 50; do
  grep -q "U$i\.PAS" "$WORK/many.lst" || e2e_fail "unit $i not listed"
done
! grep -q "U51\.PAS" "$WORK/many.lst" || e2e_fail "the 51st unit was listed"
echo PASS
