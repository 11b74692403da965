#!/usr/bin/env bash
# The bash completion for tarnwick: what it offers after each kind of word.
# Usage: completion_test.sh COMPLETION_FILE
set -uo pipefail
source "$1" || exit 1

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" && touch notes.txt "with space.bin" -- -odd

failures=0
# check EXPECTED WORD...: completes the last WORD of "tarnwick WORD..." and
# compares the sorted replies, one per line, with EXPECTED.
check() {
  local expected=$1
  shift
  COMP_WORDS=(tarnwick "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _tarnwick
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | sed '/^$/d')
  if [ "$got" != "$(printf '%s' "$expected" | sed '/^$/d')" ]; then
    echo "FAIL: tarnwick $*<TAB>: expected [${expected//$'\n'/, }], got [${got//$'\n'/, }]"
    failures=$((failures + 1))
  fi
}

all_options='--
--ask-password
--force
--help
--password-charset
--password-file
--stdout
--test
--version
-c
-d
-e
-f
-h
-p
-t'
all_files='-odd
notes.txt
with space.bin'

check "$all_options" -
check $'--password-charset\n--password-file' --pa
check $'--test' --te
check $'--force' --f
check "$all_files" ''
check "$all_files" -e ''
check 'notes.txt' -d no
check 'with space.bin' wi
# -p's value is the password: nothing is offered for it, whatever it starts with.
check '' -p ''
check '' -p -
check '' -e -p no
# ... and a password that looks like an option is no option.
check "$all_files" -p -d ''
check "$all_options" -p -- -
# --password-file takes a file name, even one that starts with "-".
check 'notes.txt' --password-file no
check '-odd' --password-file -
# After "--" every word is a file name.
check '-odd' -- -
check 'notes.txt' -- -e no

# --password-charset offers iconv's names, without iconv's trailing slashes.
COMP_WORDS=(tarnwick --password-charset UTF-)
COMP_CWORD=2
_tarnwick
printf '%s\n' "${COMPREPLY[@]}" | grep -qx 'UTF-8' || { echo "FAIL: UTF-8 not offered"; failures=$((failures + 1)); }
printf '%s\n' "${COMPREPLY[@]}" | grep -v '^UTF-' | grep -q . && { echo "FAIL: offers names not starting UTF-"; failures=$((failures + 1)); }
printf '%s\n' "${COMPREPLY[@]}" | grep -q '/$' && { echo "FAIL: names end with /"; failures=$((failures + 1)); }

complete -p tarnwick | grep -q -- '-F _tarnwick' || { echo "FAIL: not registered for tarnwick"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ] && echo "completion: all cases passed"
exit "$failures"
