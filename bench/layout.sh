#!/usr/bin/env bash
# What the pipeline's threads buy: the same listing in the pipeline (the line stages each on a
# thread of their own) and in the one-thread layout, as text, PDF and web page, on all the
# processors this process may use and held to 4, 2 and 1 of them (taskset, the last ones).
# Each pair is timed in one hyperfine run; the two layouts' outputs are compared byte for byte
# first, and the threads each run starts are counted (strace, when it is there). Where the
# program has threads help print the cross reference's index (4 processors or more, the text
# listing), the pipeline also runs without them, in the same hyperfine run.
#   bench/layout.sh [BUILD_DIR]       BUILD_DIR defaults to build (as `make build` makes it)
# Environment: LAYOUT_INPUT (the corpus file, COMPILER.PAS; MILLION.PAS when that is missing),
# LAYOUT_CPUS (the processor counts, "all 4 2 1"), LAYOUT_FORMATS ("text pdf html"),
# BENCH_MIN_RUNS / BENCH_MAX_RUNS (hyperfine, 5 / 10), BENCH_OUT (/dev/shm), FPC_SOURCE (as for
# bench/run.sh).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
cpus=${LAYOUT_CPUS:-all 4 2 1}
formats=${LAYOUT_FORMATS:-text pdf html}
min_runs=${BENCH_MIN_RUNS:-5}
max_runs=${BENCH_MAX_RUNS:-10}
out=${BENCH_OUT:-/dev/shm}/tz-olm-layout-bench
for tool in hyperfine taskset python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done
# run_layout is built with the tests (CMakeLists.txt), as make check builds them.
[ -f "$build/build.ninja" ] || make -C "$root" build BUILD="$build" >/dev/null
cmake --build "$build" --target run_layout >/dev/null ||
  { echo "bench: run_layout comes with the tests (GoogleTest): make check BUILD=$build" >&2; exit 1; }

. "$root/bench/corpus.sh"
ensure_corpus "$root" "$build"
input=${LAYOUT_INPUT:-COMPILER.PAS}
[ -f "$corpus/$input" ] || input=MILLION.PAS

# The factory settings, as bench/run.sh runs the program (cross reference on).
prog=$out/prog
rm -rf "$out" && mkdir -p "$prog"
cp "$build/run_layout" "$root/data/tz-olm.rsv" "$prog/"
printf '%s\r\n' 16 132 8 66 5 1 0 0 'IBM Graphics' 1 5 1 1 1 1 1 1 >"$prog/tz-olm.cfg"
cd "$corpus"
export LC_ALL=C
# The same document bytes in every run (the PDF's dates).
export SOURCE_DATE_EPOCH=0

# same_outputs A B: the two directories hold the same files with the same bytes, but for the
# name of a web page's run folder (NAME_parts/run-XXXXXX, a name of each run's own), which is
# set aside where it stands in a path or in the files' bytes.
same_outputs() {
  python3 - "$1" "$2" <<'PY'
import os, re, sys
run = re.compile(rb"run-[A-Za-z0-9]{6}")
def tree(top):
    files = {}
    for d, _, names in os.walk(top):
        for n in names:
            p = os.path.join(d, n)
            key = run.sub(b"run-*", os.path.relpath(p, top).encode())
            with open(p, "rb") as f:
                files[key] = run.sub(b"run-*", f.read())
    return files
a, b = tree(sys.argv[1]), tree(sys.argv[2])
differ = sorted(k for k in a.keys() | b.keys() if a.get(k) != b.get(k))
for k in differ[:5]:
    print("bench: differs:", k.decode(errors="replace"), file=sys.stderr)
sys.exit(1 if differ else 0)
PY
}

allowed=$(python3 -c 'import os; print(" ".join(map(str, sorted(os.sched_getaffinity(0)))))')
read -r -a allowed_list <<<"$allowed"
results=$out/results.tsv
: >"$results"
for format in $formats; do
  case $format in text) ext=lst ;; pdf) ext=pdf ;; html) ext=html ;; *) echo "bench: format $format?" >&2; exit 1 ;; esac
  for n in $cpus; do
    if [ "$n" = all ]; then n=${#allowed_list[@]}; fi
    if [ "$n" -gt "${#allowed_list[@]}" ]; then
      echo "bench: only ${#allowed_list[@]} processors allowed; $n left out" >&2
      continue
    fi
    list=$(IFS=,; echo "${allowed_list[*]: -$n}")
    # Each layout writes into a directory of its own (pipeline:0 into pipeline-0).
    cmd() { echo "taskset -c $list $prog/run_layout $1 -q $input $out/${1/:/-}/listing.$ext"; }
    layouts=(pipeline one-thread)
    if [ "$n" -ge 4 ] && [ "$format" = text ]; then layouts+=(pipeline:0); fi
    for layout in "${layouts[@]}"; do
      rm -rf "${out:?}/${layout/:/-}" && mkdir -p "$out/${layout/:/-}"
      $(cmd $layout) 2>/dev/null
    done
    # The layouts' outputs (a web page's folder of parts too) are the same bytes.
    for layout in "${layouts[@]:1}"; do
      if ! same_outputs "$out/pipeline" "$out/${layout/:/-}"; then
        echo "bench: $format on $n processors: the outputs of pipeline and $layout differ" >&2
        exit 1
      fi
    done
    threads=("-" "-")
    if command -v strace >/dev/null; then
      i=0
      for layout in pipeline one-thread; do
        strace -f -qq -e trace=clone,clone3 -o "$out/strace.txt" $(cmd $layout) 2>/dev/null || true
        threads[i]=$(grep -c CLONE_THREAD "$out/strace.txt" || true)
        i=$((i + 1))
      done
    fi
    load_before=$(cut -d' ' -f1 /proc/loadavg)
    named=()
    for layout in "${layouts[@]}"; do named+=(-n "$layout" "$(cmd "$layout")"); done
    hyperfine -N -m "$min_runs" -M "$max_runs" --style basic \
      --export-json "$out/hyperfine-$format-$n.json" "${named[@]}" >>"$out/hyperfine.log" 2>&1
    load_after=$(cut -d' ' -f1 /proc/loadavg)
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$format" "$n" "$out/hyperfine-$format-$n.json" \
      "${threads[0]}" "${threads[1]}" "$load_before" "$load_after" >>"$results"
    echo "  $format on $n processors: timed" >&2
  done
done

python3 - "$results" "$input" <<'PY'
import json, sys
results, source = sys.argv[1:]
print(f"{source}, cross reference on; the two layouts of each row timed in one hyperfine run")
print("(median wall time; cpu: mean user + system; threads: started by the run, from strace)")
print()
print("| format | processors | pipeline (s) | one thread (s) | one thread / pipeline "
      "| cpu pipeline (s) | cpu one thread (s) | threads pipeline / one "
      "| pipeline, no index helpers (s) | load average |")
print("|---|---|---|---|---|---|---|---|---|---|")
for row in open(results):
    fmt, n, path, tp, to, lb, la = row.rstrip("\n").split("\t")
    r = {x["command"]: x for x in json.load(open(path))["results"]}
    p, o = r["pipeline"], r["one-thread"]
    h = r.get("pipeline:0")
    nohelp = (f"{h['median']:.3f} ({len(h['times'])}), cpu {h['user'] + h['system']:.3f}"
              if h else "-")
    print(f"| {fmt} | {n} | {p['median']:.3f} ({len(p['times'])}) | {o['median']:.3f} "
          f"({len(o['times'])}) | {o['median'] / p['median']:.2f} "
          f"| {p['user'] + p['system']:.3f} | {o['user'] + o['system']:.3f} | {tp} / {to} "
          f"| {nohelp} | {lb}-{la} |")
PY
