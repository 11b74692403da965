#!/usr/bin/env bash
# Cross-builds tarnwick.exe and its tests with MinGW-w64, runs the test suite
# under Wine, and checks that the Windows and Linux programs read each other's
# files byte for byte. Installs the cross compiler and Wine when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh googletest g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
  wine wine64

jobs=$(nproc)
[ "$jobs" -gt 2 ] && jobs=2
wine=/usr/lib/wine/wine64

echo "== Windows cross build"
cmake -S . -B build/windows -G Ninja -DTARNWICK_WERROR=ON -DTARNWICK_TESTS=ON -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_CROSSCOMPILING_EMULATOR=$wine >/dev/null
cmake --build build/windows -j "$jobs"
# The Linux program, for the files the two exchange.
cmake -S . -B build/release -G Ninja -DTARNWICK_WERROR=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs" --target tarnwick

# A Wine prefix of its own, removed afterwards with everything else; the Wine
# server is stopped however the run ends.
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-windows.XXXXXX")
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
mkdir "$WINEPREFIX"
cleanup() {
  wineserver -k 2>/dev/null || true
  umount "$work/small" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
wineserver -p
"$wine" wineboot >/dev/null 2>&1

echo "== test suite under Wine"
ctest --test-dir build/windows --output-on-failure -j "$jobs" --timeout 300

echo "== files exchanged between the Linux and Windows programs"
linux=$PWD/build/release/tarnwick
windows=$PWD/build/windows/tarnwick.exe
vector=$PWD/tests/vectors/two-chunks.kd47mv.enc
cd "$work"
passes=0 failures=0
check() {  # check DESCRIPTION COMMAND...: runs a check, reports and counts it
  local what=$1; shift
  if "$@"; then
    echo "ok: $what"; passes=$((passes + 1))
  else
    echo "FAILED: $what"; failures=$((failures + 1))
  fi
}
run_linux() { "$linux" "$@" >/dev/null; }
# Runs the Windows program on a file in this directory; its summary line must
# end with CR LF.
run_windows() {  # run_windows MODE PASSWORD FILE
  local word=encrypting
  [ "$1" = -d ] && word=decrypting
  "$wine" "$windows" "$1" -p "$2" "$3" >out.txt 2>err.txt || return 1
  printf "%s file:'%s' with password:%s\r\n" "$word" "$3" "$2" | cmp -s - out.txt && [ ! -s err.txt ]
}

# The known file: byte i of its plaintext is ((i * 7) XOR (i >> 11)) AND 0xFF.
perl -e 'print pack("C*", map { (($_ * 7) ^ ($_ >> 11)) & 0xFF } 0 .. 1048577)' >plain.bin
cp "$vector" known.bin
check "Windows decrypts the known file" run_windows -d kd47mv known.bin
check "  to its plaintext" cmp -s known.bin plain.bin
check "Windows encrypts it back" run_windows -e kd47mv known.bin
check "  to the known bytes" cmp -s known.bin "$vector"

# Random files around the chunk size, each way round.
for size in 1 5000 1048576 3145729; do
  head -c "$size" /dev/urandom >orig.bin
  cp orig.bin a.bin
  check "$size bytes: Linux encrypts" run_linux -e -p "pass word 42" a.bin
  check "  Windows decrypts" run_windows -d "pass word 42" a.bin
  check "  to the original" cmp -s a.bin orig.bin
  check "  Windows encrypts" run_windows -e "pass word 42" a.bin
  check "  Linux decrypts" run_linux -d -p "pass word 42" a.bin
  check "  to the original" cmp -s a.bin orig.bin
done
check "no temporary file is left" test -z "$(ls ./*.enctmp 2>/dev/null)"

# A full disk: a file system that holds the file but not a second copy of it.
# The write fails; the file keeps its bytes and no temporary file is left.
mkdir small
if mount -t tmpfs -o size=2m tarnwick-full small 2>/dev/null; then
  head -c 1500000 /dev/urandom >small/full.bin
  cp small/full.bin full.orig
  status=0
  (cd small && "$wine" "$windows" -e -p pw full.bin >/dev/null 2>../err.txt) || status=$?
  check "a full disk: exit status 1" test "$status" -eq 1
  check "  a message naming the file" grep -q "^tarnwick: full.bin: .*; left unchanged" err.txt
  check "  the file is unchanged" cmp -s small/full.bin full.orig
  check "  no temporary file is left" test ! -e small/full.bin.enctmp
else
  echo "skipped: a full disk (this machine cannot mount a small file system)"
fi

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
