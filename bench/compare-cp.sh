#!/usr/bin/env bash
# Times tarnwick encrypting and decrypting a random file in place against a
# durable copy of the same file (cp to a new file, then sync of that copy),
# with the page cache warm, and prints the medians and the ratios.
#
#   bench/compare-cp.sh SIZE_MIB [RUNS]
#
# TARNWICK: the binary to time (default build/tarnwick beside this script).
# BENCH_DIR: where the test file goes (default: the current directory); put
#   it on the file system you care about, not on a tmpfs.
# TARNWICK_KERNEL=portable (or another kernel name) is passed through, to time
#   one kernel against another.
# Uses hyperfine when it is installed, else a loop of timed runs.
set -euo pipefail

size_mib=${1:?usage: $0 SIZE_MIB [RUNS]}
runs=${2:-7}
here=$(cd "$(dirname "$0")/.." && pwd)
tool=${TARNWICK:-$here/build/tarnwick}
[ -x "$tool" ] || { echo "no tarnwick at $tool (set TARNWICK)" >&2; exit 2; }

dir=$(mktemp -d "${BENCH_DIR:-$PWD}/compare-cp.XXXXXX")
trap 'rm -rf "$dir"' EXIT
file=$dir/data
head -c $((size_mib * 1048576)) "${COMPARE_FILE:-/dev/urandom}" >"$file"
sync "$file"
cat "$file" >/dev/null  # warm the page cache

copy="rm -f '$dir/copy' && cp '$file' '$dir/copy' && sync '$dir/copy'"
# Random bytes are refused as encrypted already unless the content check is
# skipped; a real file given in COMPARE_FILE goes through the check, as a
# user's run does.
force=""
[ -z "${COMPARE_FILE:-}" ] && force="--force"
enc="'$tool' -e $force -p bench '$file'"
dec="'$tool' -d $force -p bench '$file'"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "file: $size_mib MiB of ${COMPARE_FILE:-random bytes} in $dir, $runs runs each, kernel ${TARNWICK_KERNEL:-default}"
# hyperfine runs each command over and over: encryptions would then start from
# bytes already encrypted, which only random data does not mind.
if [ -z "${COMPARE_FILE:-}" ] && command -v hyperfine >/dev/null; then
  hyperfine -N --warmup 1 --runs "$runs" --export-json "$dir/times.json" \
    -n copy "sh -c \"$copy\"" -n encrypt "sh -c \"$enc >/dev/null\"" -n decrypt "sh -c \"$dec >/dev/null\"" >&2
  read -r cp_med enc_med dec_med < <(python3 -c '
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
print(r["copy"], r["encrypt"], r["decrypt"])' "$dir/times.json")
else
  # Runs in turn (copy, encrypt, copy, decrypt, ...), so a machine that
  # drifts in speed affects both sides alike. One warm-up round first.
  seconds() {
    local start=$EPOCHREALTIME
    sh -c "$1" >/dev/null
    awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.4f\n", b - a }'
  }
  : >"$dir/cp"; : >"$dir/enc"; : >"$dir/dec"
  for ((i = 0; i <= runs; i++)); do
    c1=$(seconds "$copy"); e=$(seconds "$enc")
    c2=$(seconds "$copy"); d=$(seconds "$dec")
    [ "$i" -eq 0 ] && continue
    printf '%s\n%s\n' "$c1" "$c2" >>"$dir/cp"
    echo "$e" >>"$dir/enc"
    echo "$d" >>"$dir/dec"
  done
  cp_med=$(median <"$dir/cp"); enc_med=$(median <"$dir/enc"); dec_med=$(median <"$dir/dec")
fi

awk -v c="$cp_med" -v e="$enc_med" -v d="$dec_med" 'BEGIN {
  printf "durable copy  median %.3f s\n", c
  printf "encrypt       median %.3f s  ratio %.2fx\n", e, e / c
  printf "decrypt       median %.3f s  ratio %.2fx\n", d, d / c
}'
