#!/usr/bin/env bash
# Started without a terminal, or in one smaller than 80x25, the program refuses with a message
# that names both sizes, ends with status 1 and touches no file.
source "$(dirname "$0")/program_lib.sh"
e2e_setup "$1"
printf 'keep\r\n' > "$PROGDIR/tz-olm.cfg"
before=$(find "$PROGDIR" "$WORK" -printf '%p %s %T@\n' | sort)

for size in "79 25" "80 24"; do
  set -- $size
  e2e_start "$1" "$2"
  e2e_wait_exit
  [ "$E2E_STATUS" = 1 ] || e2e_fail "status $E2E_STATUS in $1x$2, wanted 1"
  grep -q "$1 columns by $2 rows" "$E2E_DIR/stderr" ||
    e2e_fail "no size in the message: $(cat "$E2E_DIR/stderr")"
  grep -q "80 columns by 25 rows" "$E2E_DIR/stderr" ||
    e2e_fail "no needed size in the message: $(cat "$E2E_DIR/stderr")"
  cmp -s "$E2E_DIR/stty.before" "$E2E_DIR/stty.after" || e2e_fail "terminal modes changed"
done

# Not a terminal at all.
status=0
(cd "$WORK" && env -i TERM=xterm-256color PATH=/usr/bin:/bin "$PROGDIR/tz-olm" \
  < /dev/null > "$E2E_DIR/out" 2> "$E2E_DIR/err") || status=$?
[ "$status" = 1 ] || e2e_fail "status $status without a terminal, wanted 1"
[ -s "$E2E_DIR/err" ] || e2e_fail "no message without a terminal"

after=$(find "$PROGDIR" "$WORK" -printf '%p %s %T@\n' | sort)
[ "$before" = "$after" ] || e2e_fail "files changed: $before / $after"
[ "$(cat "$PROGDIR/tz-olm.cfg")" = $'keep\r' ] || e2e_fail "settings file changed"
echo PASS
