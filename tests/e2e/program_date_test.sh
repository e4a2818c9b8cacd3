#!/usr/bin/env bash
# SOURCE_DATE_EPOCH gives the interactive program's header date too.
source "$(dirname "$0")/program_lib.sh"
e2e_setup "$1"
E2E_ENV="SOURCE_DATE_EPOCH=1700000000 TZ=UTC-14 "
e2e_dos_file "$WORK/demo.pas" "Program Demo;" "Begin" "  WriteLn('hi');" "End."
e2e_start
e2e_past_title
e2e_answer 3 31 "demo"
e2e_answer 4 32 "demo"
e2e_expect 6 4 "Page Format"
e2e_end
e2e_expect 9 35 "Completed."
e2e_keys Space
e2e_expect 10 28 "Run TZ-Olm Again? [y,N]"
e2e_keys n
e2e_wait_exit
[ "$E2E_STATUS" = 0 ] || e2e_fail "status $E2E_STATUS: $(cat "$E2E_DIR/stderr")"
# 1700000000 is 14 November 2023 in UTC (15 November fourteen hours east of it).
grep -q '^.*11/14/23 .*TZ-OLM Listing For : DEMO.PAS' "$WORK/demo.lst" ||
  e2e_fail "not the date of SOURCE_DATE_EPOCH: $(head -c 200 "$WORK/demo.lst")"
echo PASS
