#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite: once in
# a release build with warnings as errors, once more under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

# The tests leave the machine's settings alone: the one that checks that
# tarnwick defers to the kernel's protection of links in sticky directories
# (fs.protected_symlinks, off in some containers) is skipped, with its reason,
# where it is off.
if [ "$(cat /proc/sys/fs/protected_symlinks 2>/dev/null)" != 1 ]; then
  echo "note: fs.protected_symlinks is off here; the test that needs it is skipped"
fi

jobs=$(nproc)
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DTARNWICK_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 900
}

echo "== release build"
run_suite build/release -DCMAKE_BUILD_TYPE=Release

echo "== address and undefined-behaviour sanitizers"
# The run past 4 GiB is left to the release build: under the sanitizers it
# would take several minutes and cover no code the smaller files do not.
TARNWICK_SKIP_LARGE=1 ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  run_suite build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_SANITIZE=ON
