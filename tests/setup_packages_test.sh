#!/usr/bin/env bash
# setup/ensure-packages: silent with every package there; with one missing and not root, the one
# apt-get line to run and status 1 (no apt-get is run: the user is made not root here). The
# README's install line names every package of the lists.
#   tests/setup_packages_test.sh SOURCE_DIR
set -euo pipefail
src=$1
scratch=$(mktemp -d /tmp/tz-olm-setup.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
install_line=$(sed -n '/apt-get install -y/,/^$/p' "$src/README.md" | tr -d '\\' | tr -s ' \n' ' ')
for name in $(sed -e 's/#.*//' "$src/setup/build-packages" "$src/setup/test-packages"); do
  case " $install_line " in
    *" $name "*) ;;
    *) fail "the README's install line does not name $name" ;;
  esac
done
command -v dpkg-query >/dev/null || { echo "SKIP: not a Debian system"; exit 0; }

mkdir "$scratch/bin"
printf '#!/bin/sh\necho 1000\n' > "$scratch/bin/id"
printf '#!/bin/sh\necho "apt-get was run" >&2\nexit 99\n' > "$scratch/bin/apt-get"
chmod +x "$scratch/bin/id" "$scratch/bin/apt-get"
export PATH=$scratch/bin:$PATH

out=$("$src/setup/ensure-packages" "$src/setup/build-packages" 2>&1) || fail "status $?: $out"
[ -z "$out" ] || fail "says something with every package there: $out"

printf '# a comment\ntz-olm-no-such-package\n\nmake  # installed\nanother-missing-one\n' > "$scratch/list"
set +e
out=$("$src/setup/ensure-packages" "$scratch/list" 2>&1)
status=$?
set -e
[ "$status" = 1 ] || fail "status $status for a missing package: $out"
echo "$out" | grep -qx '  apt-get update && apt-get install -y tz-olm-no-such-package another-missing-one' ||
  fail "not the one apt-get line: $out"
echo "$out" | grep -q "apt-get was run" && fail "apt-get was run without root"
echo PASS
