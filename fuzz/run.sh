#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for TIME seconds (all at once, one core
# each). New inputs and crash artifacts go to a work directory, never into the committed corpus.
#   fuzz/run.sh TIME [TARGET...]
# Environment: BUILD (default build-fuzz beside this folder's parent), WORK (default a new
# temporary directory; kept when something failed).
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
time=${1:?usage: fuzz/run.sh TIME [TARGET...]}
shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(format_line strip_line settings_file printer_definitions reserved_words listing_writer strings text_reader whole_run
    document_run command_line)
fi
build=${BUILD:-$root/build-fuzz}
work=${WORK:-$(mktemp -d /tmp/tz-olm-fuzz-run.XXXXXX)}
mkdir -p "$work"

declare -A maxlen=([format_line]=65536 [strip_line]=300 [settings_file]=4096
  [printer_definitions]=8192 [reserved_words]=16384 [listing_writer]=32768 [strings]=600
  [text_reader]=65536 [whole_run]=16384 [document_run]=16384
  [command_line]=16384)
# Seconds one input may take: a case of the document run may make a web page of thousands of
# parts (each a file of its own, so the bound on a file's size does not stop it), three times
# over under the sanitizers.
declare -A timeout=([document_run]=60 [command_line]=30)
# The targets that run the program in children keep their standard error: the children's go to
# the harness, and the harness says there why a check failed. They fork, so their process has no
# thread but its own (no memory-watching thread: with this compiler's sanitizers a thread inside
# the allocator at the fork leaves the child's allocator locked, and the child hangs).
declare -A fdmask=([whole_run]=1 [document_run]=1 [command_line]=1)
declare -A rsslimit=([whole_run]=0 [document_run]=0 [command_line]=0)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DTZ_FUZZ=ON >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; exit 1; }
cmake --build "$build" --target "${targets[@]/#/fuzz_}" >"$work/build.log" 2>&1 ||
  { tail -50 "$work/build.log"; exit 1; }

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/corpus" "$work/$t/artifacts"
  dict=()
  [ -f "$here/dict/$t.dict" ] && dict=(-dict="$here/dict/$t.dict")
  (
    cd "$work/$t" &&
      "$build/fuzz/fuzz_$t" -max_total_time="$time" -max_len="${maxlen[$t]:-4096}" \
        -timeout="${timeout[$t]:-10}" \
        -rss_limit_mb="${rsslimit[$t]:-2048}" -close_fd_mask="${fdmask[$t]:-3}" -print_final_stats=1 "${dict[@]}" \
        -artifact_prefix="$work/$t/artifacts/" "$work/$t/corpus" "$here/corpus/$t" >"$work/$t/log" 2>&1
  ) &
  pids+=($!)
done

status=0
passed=0
failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    result=ok
    passed=$((passed + 1))
  else
    result=FAILED
    status=1
    failed=$((failed + 1))
  fi
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$t/log" | grep -o '[0-9]*$')
  cov=$(grep -o 'cov: [0-9]*' "$work/$t/log" | tail -1 | grep -o '[0-9]*')
  printf '%-20s %-6s executions %-10s coverage %s\n' "$t" "$result" "${execs:-?}" "${cov:-?}"
  if [ "$result" = FAILED ]; then
    grep -E 'ERROR|SUMMARY|check failed|differ|does not land|was written|stayed behind|Test unit written' \
      "$work/$t/log" | head -10
  fi
done
if [ $status -eq 0 ] && [ -z "${WORK:-}" ]; then rm -rf "$work"; else echo "logs and artifacts: $work"; fi
echo "fuzz: $passed passed, $failed failed"
exit $status
