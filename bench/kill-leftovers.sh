#!/usr/bin/env bash
# Ends in-place runs with SIGKILL (as the OOM killer or a closed terminal
# would) at random moments, and counts the runs that leave FILE.enctmp behind.
#
# usage: bench/kill-leftovers.sh PROGRAM [DIR] [RUNS] [MIB]
#   PROGRAM  the tarnwick binary to try
#   DIR      where the file lies (default $TMPDIR or /tmp); its file system
#            decides whether the temporary file can be made without a name
#   RUNS     runs per operation (default 200), MIB the file's size (256)
#
# Each operation (encrypting, then decrypting) is timed whole three times; the
# kills then fall uniformly within the median run time. A run that finished
# (or was killed after its rename) is undone by the opposite operation, so the
# file is text before each encryption and ciphertext before each decryption.
set -euo pipefail

exe=$(realpath "$1")
dir=${2:-${TMPDIR:-/tmp}}
runs=${3:-200}
mib=${4:-256}
work=$(mktemp -d "$dir/kill-leftovers.XXXXXX")
trap 'rm -rf "$work"' EXIT
file=$work/data
line='tarnwick: a line of text that fills the file'
head -c $((mib << 20)) <(yes "$line") >"$file"

is_plain() { cmp -s -n ${#line} <(printf %s "$line") "$file"; }
run() { "$exe" "$1" -p pw -- "$file" >/dev/null 2>&1; }
now_ms() { date +%s%3N; }

for mode in -e -d; do
  if [ "$mode" = -e ]; then undo=-d; want_plain=1; else undo=-e; want_plain=0; fi
  # The file as this operation expects it.
  if is_plain; then [ $want_plain = 1 ] || run -e; else [ $want_plain = 0 ] || run -d; fi
  times=()
  for _ in 1 2 3; do
    start=$(now_ms)
    run "$mode"
    times+=($(($(now_ms) - start)))
    run "$undo"
  done
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 2p)
  left=0 finished=0
  for ((i = 0; i < runs; i++)); do
    "$exe" "$mode" -p pw -- "$file" >/dev/null 2>&1 &
    pid=$!
    delay=$((RANDOM * 32768 + RANDOM))
    delay=$((delay % (median + 1)))
    sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null && finished=$((finished + 1)) || true
    if [ -e "$file.enctmp" ]; then
      left=$((left + 1))
      rm -f "$file.enctmp"
    fi
    # Undo a run whose rename took place.
    if is_plain; then [ $want_plain = 1 ] || run -e; else [ $want_plain = 0 ] || run -d; fi
  done
  word=$([ "$mode" = -e ] && echo encrypting || echo decrypting)
  echo "$word ${mib} MiB (median run ${median} ms): $left of $runs killed runs left $(basename "$file").enctmp" \
       "($finished finished before the kill)"
done
