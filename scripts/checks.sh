# Sourced by the scripts that run a list of checks: check runs one and
# reports it, and checks_done ends the list with the count, failing if any did.
passes=0 failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then
    echo "ok: $what"; passes=$((passes + 1))
  else
    echo "FAILED: $what"; failures=$((failures + 1))
  fi
}
checks_done() {  # checks_done [LABEL]
  echo "${1:+$1: }$passes passed, $failures failed"
  [ "$failures" -eq 0 ]
}
