#!/usr/bin/env bash
# The PDF listing against its peer: the million-line corpus (bench/make_corpus.py) as a PDF by
# tz-olm, and by `a2ps | ps2pdf`, with the text listing beside them, timed in one hyperfine run.
#   bench/pdf.sh [BUILD_DIR]       BUILD_DIR defaults to build (as `make build` makes it)
# Environment: PDF_RUNS (runs of each command, 1: the peer takes half a minute and more),
# PDF_INPUT (the corpus file, MILLION.PAS; COMPILER.PAS for the compiler set), BENCH_OUT (where
# the outputs go, /dev/shm), FPC_SOURCE (as for bench/run.sh).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
runs=${PDF_RUNS:-1}
input=${PDF_INPUT:-MILLION.PAS}
out=${BENCH_OUT:-/dev/shm}/tz-olm-pdf-bench
for tool in hyperfine a2ps ps2pdf pdfinfo /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (Debian: hyperfine, a2ps, ghostscript, poppler-utils, time)" >&2; exit 1; }
done
[ -x "$build/tz-olm" ] || make -C "$root" build BUILD="$build" >/dev/null

. "$root/bench/corpus.sh"
ensure_corpus "$root" "$build"

# The program with the factory settings (HP codes off, IBM printer, cross reference on), as the
# text benchmark runs it.
prog=$out/prog
rm -rf "$out" && mkdir -p "$prog"
cp "$build/tz-olm" "$root/data/tz-olm.rsv" "$prog/"
printf '%s\r\n' 16 132 8 66 5 1 0 0 'IBM Graphics' 1 5 1 1 1 1 1 1 >"$prog/tz-olm.cfg"
cd "$corpus"
[ -f "$input" ] || { echo "bench: $corpus/$input is missing (COMPILER.PAS is made only from the Free Pascal sources)" >&2; exit 1; }
export LC_ALL=C
text="$prog/tz-olm -q $input $out/million.lst"
pdf="$prog/tz-olm -q $input $out/million.pdf"
peer="sh -c 'a2ps -q --pretty-print=pascal -o - $input | ps2pdf - $out/peer.pdf'"

memory() { /usr/bin/time -f %M sh -c "$1" 2>&1 >/dev/null | tail -1; }
mem_text=$(memory "$text")
mem_pdf=$(memory "$pdf")
mem_a2ps=$(/usr/bin/time -f %M a2ps -q --pretty-print=pascal -o "$out/peer.ps" "$input" 2>&1 | tail -1)
mem_gs=$(/usr/bin/time -f %M ps2pdf "$out/peer.ps" "$out/peer.pdf" 2>&1 | tail -1)
rm -f "$out/peer.ps"
# The document must open and give its pages. (qpdf --check, which the tests use on their small
# documents, holds every object in memory: over 12 GB for the three million links of the
# compiler set.)
pdfinfo "$out/million.pdf" >/dev/null

load_before=$(cut -d' ' -f1 /proc/loadavg)
hyperfine -N -r "$runs" --style basic --export-json "$out/hyperfine.json" \
  -n "tz-olm text" "$text" -n "tz-olm pdf" "$pdf" -n "a2ps | ps2pdf" "$peer" >"$out/hyperfine.log" 2>&1
load_after=$(cut -d' ' -f1 /proc/loadavg)

python3 - "$out" "$mem_text" "$mem_pdf" "$mem_a2ps" "$mem_gs" "$corpus/$input" "$load_before" "$load_after" <<'PY'
import json, os, sys
out, mem_text, mem_pdf, mem_a2ps, mem_gs, source, load_before, load_after = sys.argv[1:]
runs = {r["command"]: r for r in json.load(open(os.path.join(out, "hyperfine.json")))["results"]}
size = lambda p: os.path.getsize(os.path.join(out, p)) / 1e6
t = {k: v["median"] for k, v in runs.items()}
cpu = {k: v["user"] + v["system"] for k, v in runs.items()}
rows = [("tz-olm text", "million.lst", int(mem_text)), ("tz-olm pdf", "million.pdf", int(mem_pdf)),
        ("a2ps | ps2pdf", "peer.pdf", max(int(mem_a2ps), int(mem_gs)))]
print(f"{os.path.basename(source)}: {os.path.getsize(source) / 1e6:.1f} MB, {sum(1 for _ in open(source, 'rb'))} lines")
print(f"load average (1 min) {load_before} before the timing, {load_after} after, on {os.cpu_count()} processors")
print("| command | time (s) | cpu (s) | peak memory (MB) | output (MB) |")
print("|---|---|---|---|---|")
for name, file, mem in rows:
    print(f"| {name} | {t[name]:.2f} | {cpu[name]:.2f} | {mem / 1024:.0f} | {size(file):.1f} |")
ratio = t["a2ps | ps2pdf"] / t["tz-olm pdf"]
print(f"\na2ps | ps2pdf / tz-olm pdf: {ratio:.1f} (target 10: {'PASS' if ratio >= 10 else 'FAIL'})")
within = t['tz-olm pdf'] / t['tz-olm text']
print(f"tz-olm pdf / tz-olm text: {within:.2f} (target at most 3: {'PASS' if within <= 3 else 'FAIL'})")
print(f"peak memory / input: {int(mem_pdf) * 1024 / os.path.getsize(source):.2f} (target at most 1)")
print(f"pdf / text listing size: {size('million.pdf') / size('million.lst'):.2f} (target at most 1)")
PY
