#!/usr/bin/env bash
# Cross-builds tarnwick for 64-bit ARM Linux, runs its key table, kernel, chunk
# and file transform tests under user-mode QEMU (the NEON kernel against the
# portable one among them), and checks that the ARM program and the x86-64
# program read each other's files byte for byte. Also checks, by emulating an
# x86-64 processor without AVX2, that a kernel the processor lacks is refused.
# Installs the cross compiler and QEMU when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

# zlib for arm64 comes from Debian's arm64 architecture, added before the
# package lists are read (install-deps.sh updates them when anything is missing).
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
dpkg --print-foreign-architectures | grep -qx arm64 || $sudo dpkg --add-architecture arm64
scripts/install-deps.sh googletest g++-aarch64-linux-gnu qemu-user-static zlib1g-dev:arm64

jobs=$(nproc)
[ "$jobs" -gt 2 ] && jobs=2
echo "== aarch64 cross build: build/aarch64"
# The tests that do not depend on the processor (the command line, the
# platform layer) are left to the native builds.
cmake -S . -B build/aarch64 -G Ninja -DTARNWICK_WERROR=ON -DCMAKE_BUILD_TYPE=Release -DTARNWICK_CORE_TESTS_ONLY=ON \
  -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake >/dev/null
cmake --build build/aarch64 -j "$jobs"
# The x86-64 program, for the files the two exchange.
cmake -S . -B build/release -G Ninja -DTARNWICK_WERROR=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs" --target tarnwick

# The ARM programs find their C library here, ahead of the arm64 one that
# Debian's arm64 zlib brings into /lib/aarch64-linux-gnu (threads hang under
# the emulator with that one).
export QEMU_LD_PREFIX=/usr/aarch64-linux-gnu
export QEMU_SET_ENV=LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib
echo "== tests of build/aarch64 under qemu-aarch64-static"
# The threaded pipeline's tests take minutes under the emulator and check
# nothing that depends on the processor (QEMU runs an ARM program's threads
# with the host's memory ordering anyway).
ctest --test-dir build/aarch64 --output-on-failure -j "$jobs" --timeout 300 -E '^(FileTransformThreads|TransformToOutput)\.'

root=$PWD
arm_program=$root/build/aarch64/tarnwick
x86_program=$root/build/release/tarnwick
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-aarch64.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
source "$root/scripts/checks.sh"
# --force: random bytes are as good a content as any here.
arm() { qemu-aarch64-static "$arm_program" "$@"; }
x86() { "$x86_program" "$@"; }
run() {  # run PROGRAM ARGS...: a quiet run of arm or x86 that must succeed
  local program=$1; shift
  "$program" --force "$@" >/dev/null 2>&1
}
# The second line of --version, and an exit status 2 with the message given.
kernel_is() {  # kernel_is PROGRAM NAME
  [ "$("$1" --version | sed -n 2p)" = "chunk kernel: $2" ]
}
refused() {  # refused PROGRAM KERNEL MESSAGE
  local status=0
  TARNWICK_KERNEL=$2 "$1" --version >/dev/null 2>err.txt || status=$?
  [ "$status" -eq 2 ] && [ "$(cat err.txt)" = "tarnwick: TARNWICK_KERNEL=$2: $3" ]
}
# An emulated Nehalem has SSE 4.2 but no AVX: the fastest kernel it can run is
# the scalar one, and a vector kernel is refused.
x86_without_avx() { qemu-x86_64-static -cpu Nehalem "$x86_program" "$@"; }

check "the ARM program runs the neon kernel" kernel_is arm neon
check "an x86 kernel is no choice on ARM" \
  refused arm avx2 "no such chunk kernel (the choices: portable, scalar, neon)"
check "an x86-64 processor without AVX runs the scalar kernel" kernel_is x86_without_avx scalar
check "a kernel the processor lacks is refused" refused x86_without_avx avx2 \
  "this processor cannot run that kernel (it can run: portable, scalar)"

# Files made by one program, read by the other: text and random bytes, of
# lengths around the chunk size, under an ASCII and a non-ASCII password.
decrypts_to_plain() {  # decrypts_to_plain PROGRAM PASSWORD FILE
  run "$1" -d -p "$2" "$3" && cmp -s "$3" plain
}
cat "$root"/man/tarnwick.1 "$root"/cipher/*.cc "$root"/cipher/kernels/*.h > text.src
: > text.long
while [ "$(stat -c %s text.long)" -lt 3158529 ]; do cat text.src >> text.long; done
head -c 3158529 /dev/urandom > random.long
for source in text random; do
  for n in 1 2 4097 1048575 1048577 3158529; do
    for pw in kd47mv "pässwörd"; do
      name="$source, $n bytes, password $pw"
      head -c "$n" "$source.long" > plain
      cp plain by-arm
      cp plain by-x86
      if ! run arm -e -p "$pw" by-arm || ! run x86 -e -p "$pw" by-x86; then
        check "$name: encrypted" false
        continue
      fi
      check "$name: the same bytes from both" cmp -s by-arm by-x86
      check "$name: ARM's file decrypted on x86-64" decrypts_to_plain x86 "$pw" by-arm
      check "$name: x86-64's file decrypted on ARM" decrypts_to_plain arm "$pw" by-x86
    done
  done
done
# The other kernels on ARM give the same bytes too.
head -c 1048577 text.long > plain
cp plain by-x86
run x86 -e -p kd47mv by-x86
for kernel in scalar portable; do
  cp plain "by-$kernel"
  TARNWICK_KERNEL=$kernel run arm -e -p kd47mv "by-$kernel"
  check "the $kernel kernel on ARM agrees with x86-64" cmp -s "by-$kernel" by-x86
done

checks_done aarch64
