#!/usr/bin/env bash
# Cross-builds tarnwick.exe and its tests with MinGW-w64, for 64-bit and for
# 32-bit Windows, runs the test suite of each under Wine (64-bit and 32-bit),
# and checks that each Windows program and the Linux program read each other's
# files byte for byte, non-ASCII passwords and file names included. Installs
# the cross compilers and Wine when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

# 32-bit Wine comes from Debian's i386 architecture.
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
scripts/install-deps.sh googletest g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
  g++-mingw-w64-i686 g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix libz-mingw-w64-dev wine wine64 wine32:i386

jobs=$(nproc)
[ "$jobs" -gt 2 ] && jobs=2
# Each build: its directory, toolchain file and Wine loader.
builds=(windows windows32)
declare -A toolchain=([windows]=cmake/mingw-w64-x86_64.cmake [windows32]=cmake/mingw-w64-i686.cmake)
declare -A loader=([windows]=/usr/lib/wine/wine64 [windows32]=/usr/lib/wine/wine)

for b in "${builds[@]}"; do
  echo "== Windows cross build: build/$b"
  cmake -S . -B "build/$b" -G Ninja -DTARNWICK_WERROR=ON -DTARNWICK_TESTS=ON -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="${toolchain[$b]}" -DCMAKE_CROSSCOMPILING_EMULATOR="${loader[$b]}" >/dev/null
  cmake --build "build/$b" -j "$jobs"
done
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
"${loader[windows]}" wineboot >/dev/null 2>&1

# Under a UTF-8 locale Wine's ANSI code page is 1252, which the checks of
# non-ASCII passwords below rely on.
export LC_ALL=C.UTF-8
for b in "${builds[@]}"; do
  echo "== test suite of build/$b under ${loader[$b]##*/}"
  # A test that fails is run once more: under load the Wine server now and
  # then drops a starting process ("wine client error"), which says nothing
  # of the program; a real fault fails both times.
  ctest --test-dir "build/$b" --output-on-failure -j "$jobs" --timeout 300 --repeat until-pass:2
  # Wine gives a program a console only on a terminal: the test that types a
  # password into one runs again on a pseudo-terminal, where it must not skip.
  echo "== the console password prompt of build/$b, on a pseudo-terminal"
  TARNWICK_TEST_CONSOLE=1 script -qec "${loader[$b]} build/$b/tests/tarnwick_tests.exe \
    --gtest_filter=WindowsText.TypedPasswordKeyedAsOption" /dev/null </dev/null >"$work/console.log" 2>&1 ||
    { cat "$work/console.log"; echo "FAILED: the console password prompt of build/$b"; exit 1; }
done

root=$PWD
linux=$root/build/release/tarnwick
vector=$root/tests/vectors/two-chunks.kd47mv.enc
cd "$work"
source "$root/scripts/checks.sh"
# --force: random bytes are as good a content as any for these exchanges.
run_linux() { "$linux" --force "$@" >/dev/null; }
run_wine() { "$wine" "$windows" --force "$@" >/dev/null; }
# Runs the Windows program on a file in this directory; its summary line must
# end with CR LF, and show the name and password in code page 1252 (a name
# holds none but ASCII and characters of that code page here).
run_windows() {  # run_windows MODE PASSWORD FILE
  local word=encrypting
  [ "$1" = -d ] && word=decrypting
  "$wine" "$windows" --force "$1" -p "$2" "$3" >out.txt 2>err.txt || return 1
  printf "%s file:'%s' with password:%s\r\n" "$word" "$3" "$2" | iconv -f UTF-8 -t CP1252 | cmp -s - out.txt &&
    [ ! -s err.txt ]
}

exchange() {  # exchange WINDOWS_BUILD: every check of files between it and the Linux program
wine=${loader[$1]}
windows=$root/build/$1/tarnwick.exe
echo "== files exchanged between the Linux program and build/$1"
# The known file: byte i of its plaintext is ((i * 7) XOR (i >> 11)) AND 0xFF.
perl -e 'print pack("C*", map { (($_ * 7) ^ ($_ >> 11)) & 0xFF } 0 .. 1048577)' >plain.bin
cp "$vector" known.bin
check "$1: Windows decrypts the known file" run_windows -d kd47mv known.bin
check "  to its plaintext" cmp -s known.bin plain.bin
check "$1: Windows encrypts it back" run_windows -e kd47mv known.bin
check "  to the known bytes" cmp -s known.bin "$vector"

# Random files around the chunk size, each way round.
for size in 1 5000 1048576 3145729; do
  head -c "$size" /dev/urandom >orig.bin
  cp orig.bin a.bin
  check "$1: $size bytes: Linux encrypts" run_linux -e -p "pass word 42" a.bin
  check "  Windows decrypts" run_windows -d "pass word 42" a.bin
  check "  to the original" cmp -s a.bin orig.bin
  check "  Windows encrypts" run_windows -e "pass word 42" a.bin
  check "  Linux decrypts" run_linux -d -p "pass word 42" a.bin
  check "  to the original" cmp -s a.bin orig.bin
done
check "$1: no temporary file is left" test -z "$(ls ./*.enctmp 2>/dev/null)"


# Non-ASCII passwords: the Windows program keys with their bytes in the ANSI
# code page (1252 here); the Linux program gets the same key with
# --password-charset CP1252, or with those bytes themselves.
head -c 70000 /dev/urandom >orig.bin
cp orig.bin a.bin
check "$1: Linux encrypts with pässword in CP1252" run_linux -e --password-charset CP1252 -p pässword a.bin
check "  Windows decrypts with pässword" run_windows -d pässword a.bin
check "  to the original" cmp -s a.bin orig.bin
check "  Windows encrypts with pässword" run_windows -e pässword a.bin
check "  Linux decrypts with the bytes 70 e4 73 73 77 6f 72 64" run_linux -d -p "$(printf 'p\xe4ssword')" a.bin
check "  to the original" cmp -s a.bin orig.bin

# File names in any script: Cyrillic, CJK and an emoji.
name='файл 文件 🔑.bin'
cp orig.bin "$name"
check "$1: Linux encrypts '$name'" run_linux -e -p pw "$name"
check "  Windows decrypts it" run_wine -d -p pw "$name"
check "  to the original" cmp -s "$name" orig.bin
check "  Windows encrypts it" run_wine -e -p pw "$name"
check "  Linux decrypts it" run_linux -d -p pw "$name"
check "  to the original" cmp -s "$name" orig.bin
check "  nothing else is left" test "$(ls | grep -c enctmp)" -eq 0

# A stream that a Unix shell appends to the file itself reaches the program
# as a handle that does not say its volume; it must still be found, and
# nothing written into the file.
cp orig.bin a.bin
check "$1: -c output appended to the file itself is refused" appended_to_itself 1 a.bin -d -c -p pw
check "  in place, output appended to it" appended_to_itself 1 a.bin -e -p pw
check "  in place, error appended to it" appended_to_itself 2 a.bin -d -p pw
rm -f "$name" a.bin orig.bin before.bin
}

# Runs the Windows program on FILE with its standard output (1) or error (2)
# appended to FILE; it must fail and leave FILE as it was.
appended_to_itself() {  # appended_to_itself STREAM FILE ARGS...
  local stream=$1 file=$2
  shift 2
  cp "$file" before.bin
  if [ "$stream" = 1 ]; then
    "$wine" "$windows" --force "$@" "$file" >>"$file" 2>/dev/null && return 1
  else
    "$wine" "$windows" --force "$@" "$file" 2>>"$file" >/dev/null && return 1
  fi
  cmp -s "$file" before.bin
}

for b in "${builds[@]}"; do exchange "$b"; done

# Past 4 GiB in the 32-bit program (64-bit file offsets): a sparse file with
# marks at both ends. Its first chunk, a chunk of zeros and its 3-byte last
# chunk must come out as the Linux program writes them.
big=$((4 * 1024 * 1024 * 1024 + 3))
truncate -s "$big" big.bin
printf head | dd of=big.bin conv=notrunc status=none
printf xyz | dd of=big.bin bs=1 seek=$((big - 3)) conv=notrunc status=none
{ printf head; head -c $((1048576 - 4)) /dev/zero; } >first.bin
head -c 1048576 /dev/zero >zeros.bin
printf xyz >last.bin
run_linux -e -p pw first.bin && run_linux -e -p pw zeros.bin && run_linux -e -p pw last.bin
wine=${loader[windows32]} windows=$root/build/windows32/tarnwick.exe
check "windows32: a file past 4 GiB" run_wine -e -p pw big.bin
check "  keeps its length" test "$(stat -c %s big.bin)" -eq "$big"
check "  its first chunk" cmp -s <(head -c 1048576 big.bin) first.bin
check "  the chunk before the 4 GiB mark" cmp -s <(tail -c $((1048576 + 3)) big.bin | head -c 1048576) zeros.bin
check "  its last chunk, past the mark" cmp -s <(tail -c 3 big.bin) last.bin
rm -f big.bin first.bin zeros.bin last.bin
wine=${loader[windows]} windows=$root/build/windows/tarnwick.exe

# A full disk: a file system that holds the file but not a second copy of it.
# The write fails; the file keeps its bytes and no temporary file is left.
mkdir small
if mount -t tmpfs -o size=2m tarnwick-full small 2>/dev/null; then
  head -c 1500000 /dev/urandom >small/full.bin
  cp small/full.bin full.orig
  status=0
  (cd small && "$wine" "$windows" --force -e -p pw full.bin >/dev/null 2>../err.txt) || status=$?
  check "a full disk: exit status 1" test "$status" -eq 1
  check "  a message naming the file" grep -q "^tarnwick: full.bin: .*; left unchanged" err.txt
  check "  the file is unchanged" cmp -s small/full.bin full.orig
  check "  no temporary file is left" test ! -e small/full.bin.enctmp
else
  echo "skipped: a full disk (this machine cannot mount a small file system)"
fi

checks_done
