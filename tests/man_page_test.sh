#!/usr/bin/env bash
# The manual page renders without a warning, has the usual sections, and names every option
# that --help lists; so does the README.
#   tests/man_page_test.sh PROGRAM SOURCE_DIR
set -euo pipefail
program=$1
src=$2
page=$src/doc/tz-olm.1
fail() { echo "FAIL: $*" >&2; exit 1; }

warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed: $warnings"
[ -z "$warnings" ] || fail "groff warns: $warnings"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES ENVIRONMENT "EXIT STATUS" EXAMPLES; do
  grep -qx "\.SH \"\?$section\"\?" "$page" || fail "no section $section"
done
options=$("$program" --help | grep -o -- '--[a-z][a-z-]*[a-z]' | sort -u)
[ -n "$options" ] || fail "--help lists no options"
for option in $options; do
  grep -qF -- "${option//-/\\-}" "$page" || fail "the manual page does not name $option"
  grep -qF -- "$option" "$src/README.md" || fail "the README does not name $option"
done
# Every exit status of --help is in the manual page's EXIT STATUS section.
statuses=$(sed -n '/EXIT STATUS/,/^\.SH/p' "$page" | grep -A1 '^\.TP' | grep -o '^\.B [0-9]*' | cut -c4-)
for status in $("$program" --help | sed -n '/^Exit status/,$p' | grep -o '\b[0-9]\{1,3\}\b' | sort -u); do
  echo "$statuses" | grep -qx "$status" || fail "exit status $status is not in the manual page"
done
echo PASS
