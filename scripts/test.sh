#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite: once in
# a release build with warnings as errors, once more under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

# The kernel's protection of links in sticky, world-writable directories is on
# by default on most systems; some containers start with it off. The tests
# check that tarnwick defers to it.
if [ "$(id -u)" -eq 0 ] && [ -w /proc/sys/fs/protected_symlinks ]; then
  echo 1 > /proc/sys/fs/protected_symlinks || true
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
