#!/usr/bin/env bash
# Builds the kernel benchmark's corpora from this machine's own files, each
# SIZE_MIB long (default 128), into DIR; then
#   TARNWICK_CORPORA=DIR build/tarnwick_bench --benchmark_filter=corpus
# runs every kernel over every chunk of each. Nothing here is committed: the
# files differ from machine to machine, and the figures are for their shapes.
#
#   bench/make-corpora.sh DIR [SIZE_MIB]
#
# random        random bytes
# text          the shared documentation's text files, concatenated
# binaries      the shared libraries, concatenated
# ext4          a sparse ext4 image of part of /usr/share/doc (mostly zeros)
# docs-image    an ext4 image filled with a copy of /usr/share/doc: file
#               data between 1 KiB and 4 KiB stretches of zeros (block tails,
#               free blocks, inode tables)
# fixed-width   text lines padded with spaces to 160 columns, a line of
#               dashes after every 40
# Needs mkfs.ext4 (e2fsprogs) for the images; no mounting, no root.
# No pipefail: several pipelines end early on purpose (head, awk's exit).
set -eu

dir=${1:?usage: $0 DIR [SIZE_MIB]}
size_mib=${2:-128}
bytes=$((size_mib * 1048576))
mkdir -p "$dir"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Reads standard input round and round until BYTES have been written.
fill() {
  local src=$scratch/fill
  cat >"$src"
  [ -s "$src" ] || { echo "$0: no input for $1" >&2; exit 1; }
  while :; do cat "$src"; done 2>/dev/null | head -c "$bytes" >"$1"
}

head -c "$bytes" /dev/urandom >"$dir/random.bin"

find /usr/share/doc /usr/share/common-licenses -type f ! -name '*.gz' -size -1024k 2>/dev/null |
  sort | xargs -d '\n' cat -- | fill "$dir/text.txt"

find /usr/lib /lib -name '*.so*' -type f 2>/dev/null | sort | head -n 400 | xargs -d '\n' cat -- |
  fill "$dir/binaries.bin"

# A copy of the first files of the tree, as many as fit in about BUDGET KiB.
copy_docs() {
  local to=$1 budget=$2
  mkdir -p "$to"
  (cd /usr/share/doc && find . -type f -printf '%k %p\n' | sort -k2 |
    awk -v b="$budget" '{ s += $1 + 1; if (s > b) exit; print $2 }' |
    tar -cf - -T - | tar -C "$to" -xf -)
}

copy_docs "$scratch/part" $((bytes / 1024 / 8))
mkfs.ext4 -q -F -E root_owner=0:0 -d "$scratch/part" "$dir/ext4.img" "${size_mib}M"

copy_docs "$scratch/docs" $((bytes / 1024 * 3 / 4))
mkfs.ext4 -q -F -E root_owner=0:0 -b 4096 -d "$scratch/docs" "$dir/docs-image.img" "${size_mib}M"

find /usr/share/doc /usr/include -type f \( -name '*.h' -o -name 'copyright' -o -name 'README*' \) 2>/dev/null |
  sort | xargs -d '\n' cat -- |
  LC_ALL=C awk '{ gsub(/\t/, "    "); printf "%-160.160s\n", $0 }
       NR % 40 == 0 { s = sprintf("%160s", ""); gsub(/ /, "-", s); print s }' |
  fill "$dir/fixed-width.txt"

ls -l "$dir"
