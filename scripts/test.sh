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

# As root (as CI runs this) no permission bit stops a process, and the tests
# that act as another user do so from root. The rows whose checks only mean
# something for a user without that power run once more as one: the set-ID
# and permission bits kept by the replace, a read-only file and directory,
# access lists and extended attributes set by the file's owner, the password
# gone from a process list that others read, and the temporary file made
# without a name and named through /proc. Those that need root skip there.
unprivileged_user=tarnwick-test
unprivileged_rows='FaultsOutside.PermissionsAndOwnerAreKept:Cases/Faults.*/ReadOnly:Cases/Faults.*/ReadOnlyDirectory'
unprivileged_rows+=':Cases/Faults.*/PrivateFile:Cases/SharedMachine.*/AccessListKept'
unprivileged_rows+=':Cases/SharedMachine.*/DirectoryDefaultListNotInherited:Cases/SharedMachine.*/ExtendedAttributesKept'
unprivileged_rows+=':PasswordSecrecy.*:FileTransform.*:FileTransformThreads.*:NoFollowModes.*'
as_user() { setpriv --reuid="$unprivileged_user" --regid="$unprivileged_user" --init-groups -- "$@"; }
# Lets the user search every directory down to path, and read path (and run
# it when it is a program), where it may not yet: an access list entry for
# that user alone, so nothing is opened to anyone else.
reach() {  # reach PATH
  local path dir=""
  path=$(realpath "$1")
  local IFS=/
  for part in $path; do
    dir=${dir%/}/$part
    if [ -d "$dir" ]; then
      as_user test -x "$dir" || setfacl -m "u:$unprivileged_user:x" "$dir"
    fi
  done
  as_user test -r "$path" || setfacl -m "u:$unprivileged_user:rX" "$path"
}
if [ "$(id -u)" -eq 0 ]; then
  echo "== permission tests as the unprivileged user $unprivileged_user"
  id -u "$unprivileged_user" >/dev/null 2>&1 ||
    useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
      "$unprivileged_user"
  for path in build/release/tarnwick build/release/tests/tarnwick_tests build/release/tests/libfault_preload.so \
    tests/vectors; do
    reach "$path"
  done
  # Scratch files go to a directory of the user's own, removed however the
  # run ends.
  scratch=$(mktemp -d "$PWD/build/unprivileged.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  chown "$unprivileged_user:" "$scratch"
  # (env --default-signal: as ctest does, the tests get the signals' default
  # actions even where this script was started with some ignored.)
  HOME=$scratch TMPDIR=$scratch as_user env --default-signal build/release/tests/tarnwick_tests \
    --gtest_filter="$unprivileged_rows" --gtest_brief=1
  rm -rf "$scratch"
  trap - EXIT
fi

echo "== address and undefined-behaviour sanitizers"
# The run past 4 GiB is left to the release build: under the sanitizers it
# would take several minutes and cover no code the smaller files do not.
TARNWICK_SKIP_LARGE=1 ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  run_suite build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_SANITIZE=ON
