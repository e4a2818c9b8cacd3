#!/usr/bin/env bash
# The benchmark: builds the corpus, then times tz-olm and the peers installed here side by side.
#   bench/run.sh [BUILD_DIR]        BUILD_DIR defaults to build (as `make build` makes it)
# Environment: BENCH_ONLY="million sorted ..." runs only those sets; BENCH_TIMEOUT (seconds per
# run, 600); BENCH_MIN_RUNS / BENCH_MAX_RUNS (hyperfine, 5 / 10); FPC_SOURCE (real Pascal,
# /usr/share/fpcsrc; a generated corpus of the same shape when absent); BENCH_OUT (where the
# tools write, /dev/shm); BENCH_BASELINE (another tz-olm, e.g. one built from an earlier commit:
# the compiler set times it beside this one, with the same settings).
# Missing tools come from Debian with apt-get when that is possible; a peer that cannot be had
# is reported as not installed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build=$root/$build ;; esac

apt_updated=
install_pkg() {
  local apt=()
  if [ "$(id -u)" = 0 ]; then apt=(apt-get)
  elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then apt=(sudo apt-get)
  else return 1; fi
  command -v apt-get >/dev/null || return 1
  if [ -z "$apt_updated" ]; then "${apt[@]}" update -qq >/dev/null 2>&1 || true; apt_updated=1; fi
  DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y -qq --no-install-recommends "$@" \
    >/dev/null 2>&1
}
# want COMMAND PACKAGE: the command, installed from PACKAGE when it is missing.
want() {
  command -v "$1" >/dev/null 2>&1 && return 0
  echo "bench: $1 missing, installing Debian package $2" >&2
  if install_pkg "$2" && command -v "$1" >/dev/null 2>&1; then return 0; fi
  echo "bench: $1 cannot be had; it is left out" >&2
  return 1
}

want python3 python3-minimal || { echo "bench: python3 is required" >&2; exit 1; }
want hyperfine hyperfine || { echo "bench: hyperfine is required" >&2; exit 1; }
[ -x /usr/bin/time ] || install_pkg time || { echo "bench: /usr/bin/time is required" >&2; exit 1; }
want enscript enscript || true
want a2ps a2ps || true
want ptop fp-utils || true
want ctags universal-ctags || true

mkdir -p "$build"
if ! make -C "$root" build BUILD="$build" >"$build/bench-make.log" 2>&1; then
  if [ -x "$build/tz-olm" ]; then
    echo "bench: make build failed (see $build/bench-make.log); using the tz-olm already built" >&2
  else
    cat "$build/bench-make.log" >&2; exit 1
  fi
fi

work=$build/bench-work
. "$root/bench/corpus.sh"
ensure_corpus "$root" "$build"

# The program reads its settings and reserved words from its own directory: one directory with
# the default options, one with cross reference off (line 12 of the settings file).
rm -rf "$work" && mkdir -p "$work"
variants="xref noxref"
if [ -n "${BENCH_BASELINE:-}" ]; then
  [ -x "$BENCH_BASELINE" ] || { echo "bench: BENCH_BASELINE=$BENCH_BASELINE is no program" >&2; exit 1; }
  variants="$variants baseline"
fi
for variant in $variants; do
  dir=$work/prog-$variant
  mkdir -p "$dir"
  if [ $variant = baseline ]; then cp "$BENCH_BASELINE" "$dir/tz-olm"; else cp "$build/tz-olm" "$dir/"; fi
  cp "$root/data/tz-olm.rsv" "$dir/"
  xref=1; [ $variant = noxref ] && xref=0
  printf '%s\r\n' 16 132 8 66 5 1 0 0 'IBM Graphics' 1 5 $xref 1 1 1 1 1 >"$dir/tz-olm.cfg"
done

BENCH_BASELINE_DIR=${BENCH_BASELINE:+$work/prog-baseline} \
  python3 "$root/bench/bench.py" "$corpus" "$work" "$work/prog-xref" "$work/prog-noxref" \
  | tee "$work/table.txt"
echo "(table saved in $work/table.txt, hyperfine output in $work/hyperfine.log)"
