# Sourced by the bench scripts. ensure_corpus ROOT BUILD_DIR: sets corpus=BUILD_DIR/bench-corpus
# and makes the corpus there with ROOT/bench/make_corpus.py, unless the one there was made by the
# same make_corpus.py (FPC_SOURCE: the Free Pascal sources, /usr/share/fpcsrc).
ensure_corpus() {
  corpus=$2/bench-corpus
  local stamp
  stamp=$(md5sum <"$1/bench/make_corpus.py" | cut -d' ' -f1)
  if [ "$(cat "$corpus/.stamp" 2>/dev/null)" != "$stamp" ]; then
    echo "bench: building the corpus in $corpus" >&2
    rm -rf "$corpus"
    python3 "$1/bench/make_corpus.py" "$corpus" "${FPC_SOURCE:-/usr/share/fpcsrc}"
    echo "$stamp" >"$corpus/.stamp"
  fi
}
