#!/usr/bin/env bash
# The web page's styles as a browser applies them: a listing of every kind of text with lines
# wider than a phone, opened in headless Chromium from file:// at a phone's width, in the light
# and the dark scheme and printed (html_browser.py styles says what it checks).
set -u
program=$1
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -x "$program" ] || fail "no program at $program"
if ! command -v chromium >/dev/null; then
  fail "chromium is not installed, so the page cannot be tested in a browser (apt-get install chromium; it is in setup/test-packages)"
fi
command -v pdfinfo >/dev/null || fail "pdfinfo is not installed (poppler-utils, in setup/test-packages)"
work=$(mktemp -d /tmp/tz-olm-styles-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/prog" "$work/src"
cp "$program" "$work/prog/tz-olm"
rsv=$(dirname "$program")/tz-olm.rsv
[ -f "$rsv" ] || rsv=$here/../../data/tz-olm.rsv
cp "$rsv" "$work/prog/"
cd "$work/src" || fail "no scratch directory"
export HOME=$work LC_ALL=C.UTF-8

# About a dozen listing pages: a directive, comments, strings and numbers on every line.
{
  echo "PROGRAM Wide;"
  echo "{\$R+} { the kinds of text }"
  echo "VAR Total: Integer; S: String;"
  echo "BEGIN"
  for i in $(seq 1 300); do
    echo "  Total := Total + $i; S := 'step $i'; { a remark that runs on past the width of a phone }"
  done
  echo "END."
} > WIDE.PAS
"$work/prog/tz-olm" WIDE.PAS WIDE.HTML || fail "tz-olm WIDE.PAS WIDE.HTML ended with status $?"
[ -f wide.html ] || fail "no wide.html was written"
python3 "$here/html_browser.py" styles "$work/src/wide.html" || fail "the page's styles do not hold"
# Narrow pages of many lines: the printed type is made to fit them too.
"$work/prog/tz-olm" --width=40 --lines=120 WIDE.PAS TALL.HTML || fail "tz-olm --width=40 --lines=120 ended with status $?"
python3 "$here/html_browser.py" styles "$work/src/tall.html" || fail "the narrow, tall page's styles do not hold"
echo "ok: the page's light, dark, narrow and printed styles hold in headless Chromium"
