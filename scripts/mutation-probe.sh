#!/usr/bin/env bash
# Whether the rows of tests/replace_rows_test.cc catch faults in the in-place
# replace: makes one small change at a time to filejob/replace.cc (or
# filejob/file_transform.cc) that removes a refusal, a check, a flush or a
# step, or swaps two steps of the commit; rebuilds the test program in
# build/mutation and runs only those rows. A change is caught when a row
# fails. Prints a table and, as its last line, "caught N/M mutations"; exits
# 0 only when every one is caught. The sources are put back however it ends
# (Ctrl-C included). Not part of CI: about a minute per change on two cores.
set -euo pipefail

cd "$(dirname "$0")/.."
build=build/mutation
filter='Table/ReplaceRows*'
files=(filejob/replace.cc filejob/file_transform.cc)

saved=$(mktemp -d)
for f in "${files[@]}"; do cp -p "$f" "$saved/$(basename "$f")"; done
restore() {
  for f in "${files[@]}"; do
    cmp -s "$saved/$(basename "$f")" "$f" || cp "$saved/$(basename "$f")" "$f"
  done
}
finish() {
  restore
  rm -rf "$saved"
}
trap finish EXIT
trap 'exit 130' INT TERM

# Each mutation: a name, the file, and the sed script that makes it.
mutations=(
  "refusal: not a regular file|filejob/replace.cc|s/!info_.regular || //"
  "refusal: hard links|filejob/replace.cc|s/ || info_.links > 1//"
  "refusal: read-only|filejob/replace.cc|/if (info_.read_only)/d"
  "refusal: CheckWritable removed|filejob/replace.cc|/disk_.CheckWritable(/d"
  "refusal: CheckReplaceable removed|filejob/replace.cc|/disk_.CheckReplaceable(/d"
  "refusal: CheckFileFlags removed|filejob/replace.cc|/disk_.CheckFileFlags(/d"
  "refusal: the target's lock removed|filejob/replace.cc|s/disk_.LockFile(in_.Get())/0/"
  "refusal: ClaimTarget removed|filejob/replace.cc|s/disk_.ClaimTarget(in_.Out())/0/"
  "refusal: busy told as a failure|filejob/replace.cc|s/return disk_.IsBusy(err) ? /return false ? /"
  "refusal: in use at open not told|filejob/replace.cc|s/return disk_.IsInUse(err) ? /return false ? /"
  "refusal: in use at claim or rename not told|filejob/replace.cc|s/if (disk_.IsInUse(err)) return/if (false) return/"
  "moved at locate told as a failure|filejob/replace.cc|s/if (moved) return Fail(outcome_, StatusTargetChanged, 0, DetailMoved);/if (false) return false;/"
  "the temporary file's lock removed|filejob/replace.cc|s/return disk_.LockFile(file_.Get());/return 0;/"
  "the flush of the temporary file removed|filejob/replace.cc|/disk_.FlushToDisk(temp)/d"
  "the first CopyAttributes removed|filejob/replace.cc|/const FileHandle in = in_.Get(), temp = temp_.Get();/{n;d}"
  "the second CopyAttributes removed|filejob/replace.cc|/CopyTransformed(disk_/{n;d}"
  "swapped: flush before the second CopyAttributes|filejob/replace.cc|/CopyTransformed(disk_/{n;h;d};/disk_.FlushToDisk(temp)/G"
  "swapped: interrupts held after the last looks|filejob/replace.cc|/hold_.emplace(disk_);/{h;d};/ReleaseBeforeReplace(temp_.Out())/G"
  "identity: SameFile of the target -> true|filejob/replace.cc|s/!platform::SameFile(info_, now)/!true/"
  "identity: Unchanged -> true|filejob/replace.cc|s/!platform::Unchanged(info_, now)/!true/"
  "identity: the temporary file's check removed|filejob/replace.cc|s/ || !platform::SameFile(temp_.info(), now)//"
  "identity: a target replaced at the rename told as a failure|filejob/replace.cc|/if (disk_.IsReplaced(err))/d"
  "a link put on the path told as a failure|filejob/replace.cc|s/links_ == Links::kRefuse \&\& disk_.IsLinkOnPath(err)/false/"
  "name taken at keep told as a failure|filejob/replace.cc|s/disk_.IsAlreadyExists(err) ? StatusTempOpenFailed : StatusIoFailed/StatusIoFailed/"
  "the temporary file left after a failure|filejob/replace.cc|/disk_.RemoveTemporary(file_.Get())/d"
  "a failed read ignored|filejob/file_transform.cc|s/if (int err = disk.ReadFull(in, buffer, size, got))/if (int err = 0 * disk.ReadFull(in, buffer, size, got))/"
  "a failed write ignored|filejob/file_transform.cc|s/if (int err = disk.WriteFull(out, bytes, n))/if (int err = 0 * disk.WriteFull(out, bytes, n))/"
)

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BENCH=OFF >/dev/null
fi
run_rows() {
  cmake --build "$build" -j2 --target tarnwick_tests >"$build/probe-build.log" 2>&1 || return 2
  "$build/tests/tarnwick_tests" --gtest_filter="$filter" >"$build/probe-run.log" 2>&1 || return 1
  return 0
}

echo "unchanged sources: building and running the rows"
if ! run_rows; then
  echo "the rows fail (or do not build) without any change; see $build/probe-*.log" >&2
  exit 2
fi

caught=0 total=0 results=()
for m in "${mutations[@]}"; do
  IFS='|' read -r name file script <<<"$m"
  total=$((total + 1))
  restore
  sed -e "$script" "$saved/$(basename "$file")" >"$file"
  if cmp -s "$saved/$(basename "$file")" "$file"; then
    results+=("$name|NOT APPLIED (the sed matched nothing)")
    continue
  fi
  status=0
  run_rows || status=$?
  case $status in
    0) results+=("$name|survived") ;;
    1) results+=("$name|caught"); caught=$((caught + 1)) ;;
    *) results+=("$name|did not build") ;;
  esac
  echo "  $name: ${results[-1]##*|}"
done
restore

echo
printf '%-52s %s\n' "mutation" "caught?"
for r in "${results[@]}"; do printf '%-52s %s\n' "${r%%|*}" "${r##*|}"; done
echo "caught $caught/$total mutations"
[ "$caught" -eq "$total" ]
