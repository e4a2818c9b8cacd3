#!/usr/bin/env bash
# The web page in a real browser: the bundled example's page, and a listing long enough to be
# split into parts (under a name with '#'), opened in headless Chromium from file://; a click on
# an identifier lands on its entry, a click on the entry's line number lands on that line. Then
# the page's styles as the browser applies them: a listing of every kind of text with lines
# wider than a phone, at a phone's width, in the light and the dark scheme and printed
# (html_browser.py styles says what it checks).
set -u
program=$1
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -x "$program" ] || fail "no program at $program"
if ! command -v chromium >/dev/null; then
  fail "chromium is not installed, so the page cannot be tested in a browser (apt-get install chromium; it is in setup/test-packages)"
fi
work=$(mktemp -d /tmp/tz-olm-html-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/prog" "$work/ex"
cp "$program" "$work/prog/tz-olm"
rsv=$(dirname "$program")/tz-olm.rsv
[ -f "$rsv" ] || rsv=$here/../../data/tz-olm.rsv
cp "$rsv" "$work/prog/"
cp "$here/../../examples/"* "$work/ex/"
cd "$work/ex" || fail "no scratch directory"
export HOME=$work LC_ALL=C.UTF-8

"$work/prog/tz-olm" SHAPES SHAPES.HTML || fail "tz-olm SHAPES SHAPES.HTML ended with status $?"
[ -f shapes.html ] || fail "no shapes.html was written"
[ ! -e shapes_parts ] || fail "the example is small: it should be one file"
python3 "$here/html_browser.py" follow "$work/ex/shapes.html" || fail "the example's links do not land"

# About 12,000 lines: the page and a folder of parts; the links cross the files.
{
  echo "PROGRAM Long;"
  echo "VAR Total, Step: Integer;"
  echo "BEGIN"
  for i in $(seq 1 3000); do
    echo "  Total := Total + Step$((i % 97));"
    echo "  IF Total > $i THEN"
    echo "    Step := Step - 1;"
    echo "  WriteLn(Total, Step);"
  done
  echo "END."
} > LONG.PAS
"$work/prog/tz-olm" LONG.PAS 'LONG#1.HTML' || fail "tz-olm LONG.PAS LONG#1.HTML ended with status $?"
[ -f 'long#1.html' ] && [ -d 'long#1_parts' ] || fail "the long listing was not split into a page and its folder"
python3 "$here/html_browser.py" follow "$work/ex/long#1.html" || fail "the long listing's links do not land"
echo "ok: both pages' links land in headless Chromium"

command -v pdfinfo >/dev/null || fail "pdfinfo is not installed (poppler-utils, in setup/test-packages)"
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
python3 "$here/html_browser.py" styles "$work/ex/wide.html" || fail "the page's styles do not hold"
# Narrow pages of many lines: the printed type is made to fit them too.
"$work/prog/tz-olm" --width=40 --lines=120 WIDE.PAS TALL.HTML || fail "tz-olm --width=40 --lines=120 ended with status $?"
python3 "$here/html_browser.py" styles "$work/ex/tall.html" || fail "the narrow, tall page's styles do not hold"
echo "ok: the page's light, dark, narrow and printed styles hold in headless Chromium"
