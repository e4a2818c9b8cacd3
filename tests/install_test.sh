#!/usr/bin/env bash
# cmake --install into a scratch prefix; the installed program, away from the build, must find
# its data files through ../share/tz-olm and list the example with its reserved words.
#   tests/install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
src=$2
scratch=$(mktemp -d /tmp/tz-olm-install.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log" ||
  { cat "$scratch/install.log"; fail "cmake --install"; }
for f in bin/tz-olm share/tz-olm/tz-olm.rsv share/tz-olm/tz-olm.pdf.sample share/man/man1/tz-olm.1; do
  [ -f "$scratch/prefix/$f" ] || fail "$f not installed"
done

mkdir "$scratch/work"
cp "$src"/examples/* "$scratch/work/"
cd "$scratch/work"
# No data directory of the system may stand in for the installed one.
XDG_DATA_DIRS=$scratch/none "$scratch/prefix/bin/tz-olm" SHAPES 2>"$scratch/err" ||
  fail "status $?: $(cat "$scratch/err")"
[ ! -s "$scratch/err" ] || fail "messages: $(cat "$scratch/err")"
grep -q $'^ *1  0  PROGRAM Shapes;\r$' shapes.lst || fail "reserved words not capitalised"
grep -q 'GEOMETRY.PAS' shapes.lst || fail "the unit was not listed"
[ ! -e "$scratch/prefix/bin/tz-olm.rsv" ] || fail "a word list beside the installed program"
echo PASS
