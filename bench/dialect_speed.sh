#!/usr/bin/env bash
# What the modern dialect costs: tz-olm on the million-line corpus with the classic and with the
# modern dialect, cross reference on and off, timed together in one hyperfine run.
#   bench/dialect_speed.sh [BUILD_DIR] [BASELINE_TZ_OLM]
# BUILD_DIR (default build) holds the tz-olm to time; the corpus is made there as bench/run.sh
# makes it (bench-corpus). BASELINE_TZ_OLM, when given, is another build timed with the classic
# dialect beside them (the program before a change, say). Needs hyperfine and python3; the
# corpus is real Pascal with the Free Pascal sources (/usr/share/fpcsrc, Debian package
# fpc-source), generated code of the same shape without them. BENCH_ROUNDS (3) rounds of
# BENCH_RUNS (5) runs each; about a minute, two with a baseline.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
baseline=${2:-}
command -v hyperfine >/dev/null || { echo "dialect_speed: hyperfine is required" >&2; exit 1; }
[ -x "$build/tz-olm" ] || { echo "dialect_speed: no $build/tz-olm (make build)" >&2; exit 1; }

. "$root/bench/corpus.sh"
ensure_corpus "$root" "$build"

work=$build/bench-dialect
out=${BENCH_OUT:-/dev/shm}/tz-olm-dialect.$$
rm -rf "$work" && mkdir -p "$work" "$out"
trap 'rm -rf "$out"' EXIT
# One program directory per dialect and cross reference: the settings file's 12th line is the
# cross reference, the 18th the dialect.
commands=()
names=()
add() {  # add NAME PROGRAM XREF DIALECT
  local dir=$work/$1
  mkdir -p "$dir"
  cp "$2" "$dir/tz-olm"
  cp "$root/data/tz-olm.rsv" "$root/data/tz-olm-modern.rsv" "$dir/"
  local lines=(16 132 8 66 5 1 0 0 'IBM Graphics' 1 5 "$3" 1 1 1 1 1)
  [ "$4" = modern ] && lines+=(1)
  printf '%s\r\n' "${lines[@]}" >"$dir/tz-olm.cfg"
  names+=("$1")
  commands+=("$dir/tz-olm MILLION.PAS $out/$1.lst")
}
add classic "$build/tz-olm" 1 classic
add modern "$build/tz-olm" 1 modern
add classic-noxref "$build/tz-olm" 0 classic
add modern-noxref "$build/tz-olm" 0 modern
if [ -n "$baseline" ]; then
  add baseline-classic "$baseline" 1 classic
  add classic "$build/tz-olm" 1 classic  # its pair
fi

cd "$corpus"
# hyperfine times one command after the other; on a busy machine the load drifts between them.
# So the pair of each cross-reference setting is timed in several rounds, in turn in both orders,
# and the ratio reported is the median of the rounds'.
rounds=${BENCH_ROUNDS:-3}
for ((i = 1; i <= rounds; ++i)); do
  for ((c = 0; c < ${#names[@]}; c += 2)); do
    if ((i % 2)); then first=$c; second=$((c + 1)); else first=$((c + 1)); second=$c; fi
    [ "$second" -ge "${#names[@]}" ] && second=$first
    hyperfine -N -w 1 -r "${BENCH_RUNS:-5}" --export-json "$work/round$i-$c.json" \
      -n "${names[$first]}" "${commands[$first]}" -n "${names[$second]}" "${commands[$second]}" \
      >>"$work/hyperfine.log"
  done
done
python3 - "$work" <<'EOF2'
import glob, json, statistics, sys
rounds = {}
for path in glob.glob(sys.argv[1] + "/round*.json"):
    key = path.rsplit("/", 1)[1].split("-")[0]
    for r in json.load(open(path))["results"]:
        rounds.setdefault(key, {})[r["command"]] = r
def ratios(name, base, field):
    out = []
    for runs in rounds.values():
        if name in runs and base in runs:
            if field == "cpu":
                a = runs[name]["user"] + runs[name]["system"]
                b = runs[base]["user"] + runs[base]["system"]
            else:
                a, b = runs[name]["median"], runs[base]["median"]
            out.append(a / b)
    return out
print("%-18s %-14s %8s %8s   %s" % ("run", "against", "wall", "cpu", "wall ratio of each round"))
for name, base in (("modern", "classic"), ("modern-noxref", "classic-noxref"),
                   ("baseline-classic", "classic")):
    wall, cpu = ratios(name, base, "median"), ratios(name, base, "cpu")
    if not wall:
        continue
    print("%-18s %-14s %8.3f %8.3f   %s" % (name, base, statistics.median(wall), statistics.median(cpu),
                                           " ".join("%.3f" % w for w in sorted(wall))))
EOF2
echo "(median over $rounds rounds of the run's median time, and of its user + system time, over the other's)"
