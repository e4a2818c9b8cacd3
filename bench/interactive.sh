#!/usr/bin/env bash
# The interactive run against the batch entry: the same listing of MILLION.PAS, once typed in
# through the program's screens in an 80x25 tmux pane and once given on the command line,
# alternately, RUNS times each. The options are the defaults except that include files are not
# followed: the Free Pascal sources name include files that are not there, and on the screen
# each of those is a message that waits for a key. Prints the median wall-clock times and their ratio,
# checks that both listings are the same bytes and shows the last line number that the
# progress window was seen with while the run was going.
#   bench/interactive.sh [BUILD_DIR]      after bench/run.sh has built the corpus there
# Interactive time: from the key that starts the run to "Completed." on the screen, the screen
# read every 10 ms. Batch time: the whole process.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
runs=${RUNS:-5}
corpus=$build/bench-corpus/MILLION.PAS
[ -f "$corpus" ] || { echo "interactive: no corpus; run bench/run.sh $1 first" >&2; exit 1; }
command -v tmux >/dev/null || { echo "interactive: tmux is required" >&2; exit 1; }

dir=$(mktemp -d /tmp/tz-olm-interactive-XXXXXX)
sock=$dir/tmux.sock
trap 'tmux -S "$sock" kill-server 2>/dev/null || true; rm -rf "$dir"' EXIT
mkdir -p "$dir/prog" "$dir/work" "$dir/home"
cp "$build/tz-olm" "$build/tz-olm.rsv" "$dir/prog/"
# The settings file (as bench/run.sh writes it), line 17 (include files) off.
printf '%s\r\n' 16 132 8 66 5 1 0 0 'IBM Graphics' 1 5 1 1 1 1 1 0 >"$dir/prog/tz-olm.cfg"
cp "$corpus" "$dir/work/MILLION.PAS"
out=/dev/shm
[ -w "$out" ] || out=$dir
run_env=(env -i TERM=xterm-256color LANG=C.UTF-8 HOME="$dir/home" XDG_CONFIG_HOME="$dir/config"
         PATH=/usr/bin:/bin)

screen() { tmux -S "$sock" capture-pane -p; }
wait_for() {  # TEXT: waits up to 60 s for it on the screen
  local i
  for ((i = 0; i < 6000; i++)); do
    screen | grep -q -- "$1" && return 0
    sleep 0.01
  done
  echo "interactive: timed out waiting for '$1'" >&2; screen >&2; exit 1
}

interactive_once() {  # prints seconds and the progress text seen
  tmux -S "$sock" kill-server 2>/dev/null || true
  tmux -S "$sock" -f /dev/null new -d -x 80 -y 25 "cd '$dir/work' && ${run_env[*]} '$dir/prog/tz-olm'"
  tmux -S "$sock" set -g status off >/dev/null
  sleep 0.5
  tmux -S "$sock" send-keys x; sleep 0.3
  tmux -S "$sock" send-keys -l MILLION.PAS; tmux -S "$sock" send-keys Enter; sleep 0.3
  tmux -S "$sock" send-keys -l "$out/interactive-$$.lst"; tmux -S "$sock" send-keys Enter
  sleep 0.3
  if screen | grep -q Overwrite; then
    tmux -S "$sock" send-keys -l y; tmux -S "$sock" send-keys Enter; sleep 0.3
  fi
  local seen="" t0 t1
  t0=$(date +%s.%N)
  tmux -S "$sock" send-keys End
  while ! screen | grep -q 'Completed\.'; do
    seen=$(screen | grep -o 'Formatting Line  : [0-9]*' || echo "$seen")
    sleep 0.01
  done
  t1=$(date +%s.%N)
  tmux -S "$sock" kill-server 2>/dev/null || true
  echo "$(echo "$t1 - $t0" | bc) ${seen:-none}"
}

batch_once() {
  local t0 t1
  t0=$(date +%s.%N)
  (cd "$dir/work" && "${run_env[@]}" "$dir/prog/tz-olm" MILLION.PAS "$out/batch-$$.lst" >/dev/null 2>&1)
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc
}

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

inter=() batch=() seen_all=()
for ((i = 1; i <= runs; i++)); do
  read -r t seen_text <<<"$(interactive_once)"
  inter+=("$t"); seen_all+=("$seen_text")
  batch+=("$(batch_once)")
done
mi=$(printf '%s\n' "${inter[@]}" | median)
mb=$(printf '%s\n' "${batch[@]}" | median)
echo "interactive (s): ${inter[*]}"
echo "batch (s):       ${batch[*]}"
echo "progress seen:   ${seen_all[*]}" | sed "s/Formatting Line  : /line /g"
printf 'median interactive %.3f s, batch %.3f s, interactive / batch %.3f (target <= 1.10)\n' \
  "$mi" "$mb" "$(echo "$mi / $mb" | bc -l)"
if cmp -s "$out/interactive-$$.lst" "$out/batch-$$.lst"; then
  echo "the two listings are the same bytes"
else
  echo "interactive: the listings differ" >&2
  rm -f "$out/interactive-$$.lst" "$out/batch-$$.lst"
  exit 1
fi
rm -f "$out/interactive-$$.lst" "$out/batch-$$.lst"
