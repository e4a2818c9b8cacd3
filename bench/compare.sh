#!/usr/bin/env bash
# A change held to "at most 1.05 times the program before it": BASELINE_TZ_OLM (built from the
# commit before the change) and BUILD_DIR/tz-olm list COMPILER.PAS (MILLION.PAS without it) as
# text, PDF and web page, on all processors and held to one core, with the factory settings.
#   bench/compare.sh BASELINE_TZ_OLM [BUILD_DIR]
# hyperfine times one command after the other, and on a busy machine the load drifts in
# between; so each pair is timed in BENCH_ROUNDS (5) rounds of BENCH_RUNS (3) runs each, the
# order turned round every round, and the ratio given is the median of the rounds'. Give the
# program itself as its baseline to see what the machine's noise alone makes of the ratios.
# COMPARE_INSTRUCTIONS="text pdf html" (or some of them) also counts each program's instructions
# once for those listings, every thread's (valgrind --tool=callgrind: the text listing takes
# about 20 s), which the load does not change: the work, though not what the threads make of it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] || { echo "usage: bench/compare.sh BASELINE_TZ_OLM [BUILD_DIR]" >&2; exit 2; }
baseline=$(realpath "$1")
build=${2:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
[ -x "$baseline" ] || { echo "bench: $baseline is no program" >&2; exit 1; }
[ -x "$build/tz-olm" ] || { echo "bench: no $build/tz-olm (make build)" >&2; exit 1; }
for tool in hyperfine taskset python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done
. "$root/bench/corpus.sh"
ensure_corpus "$root" "$build"
input=COMPILER.PAS
[ -f "$corpus/$input" ] || input=MILLION.PAS

out=${BENCH_OUT:-/dev/shm}/tz-olm-compare.$$
work=$build/bench-compare
rm -rf "$work" && mkdir -p "$work" "$out"
trap 'rm -rf "$out"' EXIT
# Each program in a directory of its own, beside the settings file it reads (the factory
# settings, cross reference on) and the reserved words.
for side in new old; do
  mkdir -p "$work/$side"
  if [ $side = new ]; then cp "$build/tz-olm" "$work/$side/"; else cp "$baseline" "$work/$side/tz-olm"; fi
  cp "$root/data/tz-olm.rsv" "$work/$side/"
  printf '%s\r\n' 16 132 8 66 5 1 0 0 'IBM Graphics' 1 5 1 1 1 1 1 1 >"$work/$side/tz-olm.cfg"
done
last=$(python3 -c 'import os; print(sorted(os.sched_getaffinity(0))[-1])')

cd "$corpus"
export LC_ALL=C
rounds=${BENCH_ROUNDS:-5}
load_before=$(cut -d' ' -f1 /proc/loadavg)
for ((i = 1; i <= rounds; ++i)); do
  for format in text pdf html; do
    case $format in text) ext=lst ;; pdf) ext=pdf ;; html) ext=html ;; esac
    for cores in all 1; do
      pin=""
      [ $cores = 1 ] && pin="taskset -c $last "
      order=(new old)
      ((i % 2)) || order=(old new)
      named=()
      for side in "${order[@]}"; do
        named+=(-n "$side" "$pin$work/$side/tz-olm -q $input $out/$side.$ext")
      done
      hyperfine -N -i -w 1 -r "${BENCH_RUNS:-3}" --style basic \
        --export-json "$work/$format-$cores-$i.json" "${named[@]}" >>"$work/hyperfine.log" 2>&1
    done
  done
done
load_after=$(cut -d' ' -f1 /proc/loadavg)

instructions=$work/instructions.tsv
: >"$instructions"
for format in ${COMPARE_INSTRUCTIONS:-}; do
  command -v valgrind >/dev/null || { echo "bench: valgrind is missing (Debian: valgrind)" >&2; break; }
  case $format in text) ext=lst ;; pdf) ext=pdf ;; html) ext=html ;; *) echo "bench: format $format?" >&2; exit 1 ;; esac
  counts=()
  for side in new old; do
    valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.$side" \
      "$work/$side/tz-olm" -q "$input" "$out/$side.$ext" >/dev/null 2>&1
    counts+=("$(sed -n 's/^summary: //p' "$out/callgrind.$side")")
  done
  printf '%s\t%s\t%s\n' "$format" "${counts[0]}" "${counts[1]}" >>"$instructions"
done

python3 - "$work" "$input" "$rounds" "$load_before" "$load_after" "$instructions" <<'PY'
import glob, json, os, statistics, sys
work, source, rounds, before, after, instructions = sys.argv[1:]
print(f"{source}: this tz-olm over the baseline, median of {rounds} rounds (each round's median "
      f"time); load average {before} before, {after} after, on {os.cpu_count()} processors")
print("| listing | processors | wall | cpu | wall ratio of each round |")
print("|---|---|---|---|---|")
for fmt in ["text", "pdf", "html"]:
    for cores in ["all", "1"]:
        wall, cpu = [], []
        for path in glob.glob(f"{work}/{fmt}-{cores}-*.json"):
            r = {x["command"]: x for x in json.load(open(path))["results"]}
            wall.append(r["new"]["median"] / r["old"]["median"])
            cpu.append((r["new"]["user"] + r["new"]["system"]) /
                       (r["old"]["user"] + r["old"]["system"]))
        print(f"| {fmt} | {cores} | {statistics.median(wall):.3f} | {statistics.median(cpu):.3f} "
              f"| {' '.join('%.3f' % w for w in sorted(wall))} |")
for line in open(instructions):
    fmt, new, old = line.split()
    print(f"{fmt}: {int(new):,} instructions against {int(old):,}: {int(new) / int(old):.4f}")
PY
