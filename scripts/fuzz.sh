#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for a bounded time, starting
# from its seed corpus in fuzz/corpus/. Fails when a target finds a crash, a
# broken check, a leak or a time-out; the input that did it is kept in
# build/fuzz/artifacts/.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET]     (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
scripts/install-deps.sh clang libclang-rt-14-dev

# Warnings are not errors here: scripts/test.sh holds the code to -Werror with
# g++, and a clang-only warning should not stop the fuzzing.
build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARNWICK_FUZZ=ON -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_scan_arguments fuzz_chunk fuzz_chunk_runs

mkdir -p "$build/artifacts"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
status=0
for target in scan_arguments chunk chunk_runs; do
  # New inputs go to a scratch corpus; the checked-in seeds stay as they are.
  work=$(mktemp -d)
  echo "== fuzz_$target for ${seconds}s"
  if ! "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/fuzz_$target-" \
      "$work" "fuzz/corpus/$target" 2>"$build/fuzz_$target.log"; then
    tail -n 60 "$build/fuzz_$target.log"
    echo "fuzz_$target FAILED: see $build/fuzz_$target.log and $build/artifacts/"
    status=1
  else
    grep -E '^(stat::number_of_executed_units|stat::new_units_added|INFO: Loaded|#[0-9]+ *DONE)' \
      "$build/fuzz_$target.log" || true
  fi
  rm -rf "$work"
done
exit $status
