#!/usr/bin/env bash
# The full-screen program refuses to write a listing over a source of its run that only the run
# finds (an include file named as the output): the progress window says so, the file is left as
# it was and the program goes on. (The include file became the listing.) Under an address-space
# limit that leaves no room for the run's threads the run goes on in fewer of them and the
# listing is made. (The program ended by an uncaught exception, status 134, the terminal raw.)
source "$(dirname "$0")/program_lib.sh"
e2e_setup "$1"
e2e_dos_file "$WORK/demo.pas" "Program Demo;" "{\$I DEMO.INC}" "Begin" "End."
e2e_dos_file "$WORK/demo.inc" "Procedure Included;" "Begin" "End;"
inc=$(od -c "$WORK/demo.inc")

e2e_start
e2e_past_title
e2e_answer 3 31 "demo"
e2e_answer 4 32 "demo.inc"
e2e_expect 4 4 "DEMO.INC already exists. Overwrite? (Y/N) : "
e2e_type "y"
e2e_keys Enter
e2e_expect 6 4 "Page Format"
e2e_end
e2e_expect 9 19 "Not written: the output is a source file."
[ "$(od -c "$WORK/demo.inc")" = "$inc" ] || e2e_fail "the include file was changed"
e2e_keys Space
e2e_expect 10 28 "Run TZ-Olm Again? [y,N]"
e2e_keys n
e2e_wait_exit
[ "$E2E_STATUS" = 0 ] || e2e_fail "status $E2E_STATUS: $(cat "$E2E_DIR/stderr")"
[ "$(ls -A "$WORK")" = "$(printf 'demo.inc\ndemo.pas')" ] || e2e_fail "files left: $(ls -A "$WORK")"

# A sanitizer build reserves far more address space than the limit allows: the limit is tried
# on the plain build only.
if ldd "$1" 2>/dev/null | grep -q libasan; then
  echo "PASS (the address-space limit is not tried on a sanitizer build)"
  exit 0
fi

E2E_PRELUDE="ulimit -v 51200"
e2e_start
E2E_PRELUDE=
e2e_past_title
e2e_answer 3 31 "demo"
e2e_answer 4 32 "out"
e2e_expect 6 4 "Page Format"
e2e_end
e2e_expect 9 35 "Completed."
e2e_keys Space
e2e_expect 10 28 "Run TZ-Olm Again? [y,N]"
e2e_keys n
e2e_wait_exit
[ "$E2E_STATUS" = 0 ] || e2e_fail "under ulimit -v: status $E2E_STATUS: $(cat "$E2E_DIR/stderr")"
cmp -s "$E2E_DIR/stty.before" "$E2E_DIR/stty.after" || e2e_fail "under ulimit -v: terminal not restored"
grep -q "PROCEDURE Included;" "$WORK/out.lst" || e2e_fail "under ulimit -v: no listing"
echo PASS
