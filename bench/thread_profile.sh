#!/usr/bin/env bash
# Where a run's processor time goes, thread by thread: one run of the listing under
# `perf record` (the cpu-clock event, 4000 samples a second of each thread), then each thread's
# seconds and its three busiest functions, which tell its role (LexTokens: the lexing stage,
# WaitForTurn: waiting for its turn, ...).
#   bench/thread_profile.sh [BUILD_DIR]      after bench/layout.sh has made its program directory
# Environment: PROFILE_LAYOUT (pipeline, one-thread or automatic; pipeline), PROFILE_CPUS (all,
# or a count of processors, held with taskset), PROFILE_FORMATS ("text pdf html"),
# PROFILE_INPUT (COMPILER.PAS), BENCH_OUT (/dev/shm).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
layout=${PROFILE_LAYOUT:-pipeline}
cpus=${PROFILE_CPUS:-all}
formats=${PROFILE_FORMATS:-text pdf html}
input=${PROFILE_INPUT:-COMPILER.PAS}
out=${BENCH_OUT:-/dev/shm}/tz-olm-layout-bench
prog=$out/prog
command -v perf >/dev/null || { echo "bench: perf is missing (Debian: linux-perf)" >&2; exit 1; }
[ -x "$prog/run_layout" ] || { echo "bench: run bench/layout.sh first (it makes $prog)" >&2; exit 1; }
cd "$build/bench-corpus"
[ -f "$input" ] || { echo "bench: $input is missing" >&2; exit 1; }
export LC_ALL=C

pin=()
if [ "$cpus" != all ]; then
  list=$(python3 -c "import os, sys; a = sorted(os.sched_getaffinity(0)); print(','.join(map(str, a[-int(sys.argv[1]):])))" "$cpus")
  pin=(taskset -c "$list")
fi
mkdir -p "$out/profile"
for format in $formats; do
  case $format in text) ext=lst ;; pdf) ext=pdf ;; html) ext=html ;; *) echo "bench: format $format?" >&2; exit 1 ;; esac
  data=$out/profile/$format.data
  perf record -q -e cpu-clock -F 4000 -o "$data" -- "${pin[@]}" "$prog/run_layout" "$layout" -q \
    "$input" "$out/profile/listing.$ext" >/dev/null 2>&1
  echo "== $format, $layout layout, processors: $cpus"
  perf report -i "$data" --sort pid,sym --stdio -F sample,pid,sym 2>/dev/null | python3 -c '
import collections, re, sys
samples = collections.Counter()
top = collections.defaultdict(list)
for line in sys.stdin:
    m = re.match(r"\s*(\d+)\s+(\d+):\S+\s+\[.\]\s+(.*\S)", line)
    if not m:
        continue
    n, tid, sym = int(m.group(1)), m.group(2), m.group(3)
    samples[tid] += n
    top[tid].append((n, re.sub(r"\(anonymous namespace\)::", "", sym)[:40]))
total = sum(samples.values())
print("| thread | cpu s | share | busiest functions (share of the thread) |")
print("|---|---|---|---|")
for tid, n in samples.most_common():
    best = sorted(top[tid], reverse=True)[:3]
    print("| %s | %.3f | %.0f %% | %s |" % (tid, n / 4000, 100 * n / total,
          ", ".join("%s %.0f %%" % (s, 100 * k / n) for k, s in best)))
print("all threads: %.3f cpu s" % (total / 4000))
'
done
