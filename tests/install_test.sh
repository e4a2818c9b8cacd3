#!/usr/bin/env bash
# cmake --install --strip into a scratch prefix; the installed program, away from the build, must
# be stripped, find its data files through ../share/tz-olm, list the example with its reserved
# words, and keep its settings in the user's configuration directory, never beside itself.
#   tests/install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
src=$2
scratch=$(mktemp -d /tmp/tz-olm-install.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$scratch/prefix" --strip >"$scratch/install.log" ||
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
sections=$(readelf -S -W "$scratch/prefix/bin/tz-olm") || fail "readelf"
! grep -qE '\.(symtab|debug_)' <<<"$sections" || fail "the installed program is not stripped"

# Settings saved by the installed program go to $XDG_CONFIG_HOME/tz-olm/, else ~/.config/tz-olm/,
# though its own directory can be written, and are read from there.
unset XDG_CONFIG_HOME
for place in xdg home; do
  rm -f shapes.lst
  if [ $place = xdg ]; then
    env=(XDG_CONFIG_HOME="$scratch/xdg" HOME="$scratch/nohome")
    cfg=$scratch/xdg/tz-olm/tz-olm.cfg
  else
    env=(HOME="$scratch/home")
    cfg=$scratch/home/.config/tz-olm/tz-olm.cfg
  fi
  env "${env[@]}" XDG_DATA_DIRS="$scratch/none" "$scratch/prefix/bin/tz-olm" --no-capitalize \
    --save-settings 2>"$scratch/err" || fail "$place: save: status $?: $(cat "$scratch/err")"
  [ -f "$cfg" ] || fail "$place: no settings file $cfg"
  [ ! -e "$scratch/prefix/bin/tz-olm.cfg" ] || fail "$place: settings beside the installed program"
  [ "$(sed -n 6p "$cfg")" = $'0\r' ] || fail "$place: capitalisation not saved off: $(cat -A "$cfg")"
  env "${env[@]}" XDG_DATA_DIRS="$scratch/none" "$scratch/prefix/bin/tz-olm" SHAPES 2>"$scratch/err" ||
    fail "$place: list: status $?: $(cat "$scratch/err")"
  grep -q $'^ *1  0  program Shapes;\r$' shapes.lst || fail "$place: the saved settings were not read"
  rm -rf "$scratch/xdg" "$scratch/home"
done
echo PASS
